/*
 * Checks an image cache with two levels: decoded pictures in memory, limited by count and by
 * bytes, and JPEG files on disk named by a digest of the key. A stored picture can be read from
 * memory at once, while its file is written as separate disk work, so the tests call
 * waitForDiskWork() before they look at files. A lookup that misses in memory reads the file and
 * keeps the result in memory again. Constructing a cache also prunes old files, so a second cache
 * over the same folder stands for a restart of the program. Further tests cover how object keys
 * are built and which folder is used.
 */
#include "app/preview/ImageCache.h"
#include "app/model/Sha256Hex.h"
#include "app/services/UITestEnvironment.h"
#include "preview/PreviewSamples.h"
#include "support/TempHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace ferrowyn::test {
namespace {

class ImageCacheTest : public ::testing::Test {
protected:
    // A folder inside the temporary root. Each cache from make() uses it, so a later cache finds
    // the files of an earlier one.
    QString folder() const { return root.path() + QStringLiteral("/FerrowynImageCache"); }
    std::unique_ptr<ImageCache> make() { return std::make_unique<ImageCache>(folder()); }
    // Removes the files with the fixture. The caches are locals of the tests and are gone by then.
    QTemporaryDir root;
};

TEST_F(ImageCacheTest, AStoredImageSurvivesARestart) {
    const QImage image = samples::picture(120, 80);
    {
        // The inner scope ends this cache before the second one starts, so that nothing but the
        // files can carry the picture over.
        auto cache = make();
        cache->store(image, QStringLiteral("holiday_photos/beach.png"));
        ASSERT_TRUE(cache->image(QStringLiteral("holiday_photos/beach.png"))); // memory level
        EXPECT_EQ(cache->memoryCost(), image.sizeInBytes()); // its pixels, not its JPEG form
        cache->waitForDiskWork();
    }
    // The name is worked out here and not asked of filePath(): a change of the digest would leave
    // the files of earlier runs unfound, and this test would fail. The slash in the key makes no
    // subfolder.
    const QString file =
        folder() + QLatin1Char('/') + QString::fromStdString(sha256Hex("holiday_photos/beach.png"));
    ASSERT_TRUE(QFile::exists(file));
    auto restarted = make();
    restarted->waitForDiskWork(); // the prune leaves a fresh file alone
    // Nothing is loaded ahead of time, so the lookup that follows has to read the file.
    EXPECT_EQ(restarted->memoryCount(), 0);
    const auto found = restarted->image(QStringLiteral("holiday_photos/beach.png"));
    ASSERT_TRUE(found);
    // Only the dimensions are compared, because JPEG does not keep the exact pixels.
    EXPECT_EQ(found->size(), image.size());
    EXPECT_EQ(restarted->memoryCost(), found->sizeInBytes()); // kept in memory at its decoded size
    // The digest is of the exact key: another case is another entry.
    EXPECT_FALSE(restarted->image(QStringLiteral("holiday_photos/BEACH.png")));
}

TEST_F(ImageCacheTest, ATruncatedFileIsIgnored) {
    auto cache = make();
    const QString key = QStringLiteral("b_cut.jpg");
    cache->store(samples::picture(200, 200), key);
    cache->waitForDiskWork();
    // Without this the lookup would be answered from memory and the damaged file would never be
    // read.
    cache->dropMemory();
    QFile file(cache->filePath(key));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray whole = file.readAll();
    // The first half keeps the start of the JPEG, so the file still looks like a picture until its
    // data runs out.
    ASSERT_TRUE(file.resize(whole.size() / 2));
    file.close();
    EXPECT_FALSE(cache->image(key)); // the caller fetches again
    // A partly decoded picture must not have been kept in memory either.
    EXPECT_EQ(cache->memoryCount(), 0);
}

TEST_F(ImageCacheTest, MemoryIsBoundedAndFilesStay) {
    auto cache = make();
    // Each picture has 16 by 16 pixels, about 1 KB, so the count limit takes effect and not the
    // cost limit. The five oldest, b_0 to b_4, drop out of memory.
    for (int i = 0; i < ImageCache::countLimit + 5; ++i)
        cache->store(samples::picture(16, 16), QStringLiteral("b_%1.png").arg(i));
    EXPECT_EQ(cache->memoryCount(), ImageCache::countLimit);
    // The file of b_0 has to be written before the lookup below can find it.
    cache->waitForDiskWork();
    EXPECT_TRUE(cache->image(QStringLiteral("b_0.png"))); // evicted from memory, read back from disk

    // An image too large for the cost limit on its own is not kept in memory.
    QImage noise(3000, 3000, QImage::Format_RGB32);
    // Noise compresses badly, so this picture is large as a JPEG too. Its pixels alone take 3000 x
    // 3000 x 4 = 36,000,000 bytes.
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) & 0xFF, (x * y) & 0xFF, (x ^ y) & 0xFF));
    cache->store(noise, QStringLiteral("b_noise.png"));
    EXPECT_LE(cache->memoryCost(), ImageCache::totalCostLimit);

    // An image that cannot be encoded is not cached at all.
    cache->store(QImage(), QStringLiteral("b_null.png"));
    // The missing file proves something only when no disk work is left that could still write it.
    cache->waitForDiskWork();
    EXPECT_FALSE(QFile::exists(cache->filePath(QStringLiteral("b_null.png"))));
}

// A picture of few JPEG bytes and many pixels is counted by its pixels: the level holds what fits in
// its limit, whether the image was stored or read back from its file.
TEST_F(ImageCacheTest, TheMemoryLevelCountsDecodedPixels) {
    auto cache = make();
    const QImage plain = samples::picture(1000, 1000); // two colours: a small JPEG, 4 MB of pixels
    // Makes sure that the two measures lie far apart: under 100,000 bytes encoded against
    // 4,000,000 decoded. Counted by its JPEG size, all five copies would fit.
    ASSERT_LT(ImageCache::encodeJpeg(plain).size(), 100000);
    for (int i = 0; i < 5; ++i)
        cache->store(plain, QStringLiteral("plain-%1").arg(i));
    // The division rounds down to whole pictures. The check on the larger picture below requires a
    // limit under 17,640,000 bytes, so at most four of these fit and at least one of the five is
    // evicted.
    EXPECT_EQ(cache->memoryCount(), int(ImageCache::totalCostLimit / plain.sizeInBytes()));
    EXPECT_EQ(cache->memoryCost(), cache->memoryCount() * plain.sizeInBytes());
    EXPECT_TRUE(cache->image(QStringLiteral("plain-4")));

    cache->waitForDiskWork();
    cache->dropMemory();
    const auto readBack = cache->image(QStringLiteral("plain-0"));
    ASSERT_TRUE(readBack);
    // Compared with the picture that was read back, whose pixel format may differ from the stored
    // one.
    EXPECT_EQ(cache->memoryCost(), readBack->sizeInBytes());

    // Larger than the whole level: on disk only.
    const QImage huge = samples::picture(2100, 2100);
    // 2100 x 2100 x 4 is 17,640,000 bytes. If the limit were raised above that, the picture would
    // fit and the case below would no longer be tested, so the test stops here.
    ASSERT_GT(huge.sizeInBytes(), ImageCache::totalCostLimit);
    cache->store(huge, QStringLiteral("huge"));
    EXPECT_LE(cache->memoryCost(), ImageCache::totalCostLimit);
    cache->waitForDiskWork();
    EXPECT_TRUE(QFile::exists(cache->filePath(QStringLiteral("huge"))));
}

// Compares variants with one reference key. Each changes one part of an object's identity, and a
// collision would show one object's picture for another.
TEST(ImageCacheKeys, ConnectionBucketKeyAndVersionNeverRunTogether) {
    const core::Uuid one = core::Uuid::random();
    const core::Uuid two = core::Uuid::random();
    const auto at = [](std::int64_t seconds) {
        return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    };
    S3ObjectSummary base;
    base.key = "c";
    base.size = 10;
    base.eTag = "\"e1\"";
    // Returns a changed copy; the base stays as it is for the next variant.
    const auto with = [&](auto change) {
        S3ObjectSummary object = base;
        change(object);
        return object;
    };
    const QString reference = ImageCache::objectKey(one, "a_b", base);
    EXPECT_EQ(reference, ImageCache::objectKey(one, "a_b", base)) << "the same object, the same key";
    // In the first case a plain join would fail: bucket "a_b" with key "c" and bucket "a" with key
    // "b_c" both give "a_b_c".
    const struct {
        const char* what;
        QString key;
    } others[] = {
        {"bucket and key split elsewhere", ImageCache::objectKey(one, "a", with([](auto& o) { o.key = "b_c"; }))},
        {"another connection", ImageCache::objectKey(two, "a_b", base)},
        {"no connection", ImageCache::objectKey(std::nullopt, "a_b", base)},
        {"another ETag", ImageCache::objectKey(one, "a_b", with([](auto& o) { o.eTag = "\"e2\""; }))},
        {"no ETag", ImageCache::objectKey(one, "a_b", with([](auto& o) { o.eTag.reset(); }))},
    };
    for (const auto& other : others)
        EXPECT_NE(other.key, reference) << other.what;

    // Without an ETag, the size and the date tell versions apart.
    S3ObjectSummary unlisted;
    unlisted.key = "photo.png";
    unlisted.size = 100;
    unlisted.lastModified = at(1000);
    const QString first = ImageCache::objectKey(one, "b", unlisted);
    unlisted.lastModified = at(2000);
    EXPECT_NE(ImageCache::objectKey(one, "b", unlisted), first);
    // The date goes back to its first value, so that only the size differs from the first key.
    unlisted.lastModified = at(1000);
    unlisted.size = 101;
    EXPECT_NE(ImageCache::objectKey(one, "b", unlisted), first);
    // Keys that are not valid UTF-8 stay apart.
    unlisted.key = "\xff";
    const QString invalid = ImageCache::objectKey(one, "b", unlisted);
    // Neither byte is valid UTF-8. Decoded to a QString, both would become the same replacement
    // character, so the key must be made from the raw bytes or from an encoding that keeps them
    // apart.
    unlisted.key = "\xfe";
    EXPECT_NE(ImageCache::objectKey(one, "b", unlisted), invalid);
}

TEST(ImageCacheFolders, OneLevelUnderTheUsersCacheTheOldDoubledFolderGoesAndTestModeStaysInItsOwn) {
    const QString cacheHome = QString::fromStdString(TempHome::current()->cacheHome());
    const QString legacy = cacheHome + QStringLiteral("/Ferrowyn/Ferrowyn/FerrowynImageCache");
    // The assertions inside leave only the lambda, not the test.
    const auto makeFile = [](const QString& path) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    };
    makeFile(legacy + QStringLiteral("/0123abcd"));
    // This file lies in the folder in use and must survive the removal of the doubled one next to
    // it.
    makeFile(cacheHome + QStringLiteral("/Ferrowyn/FerrowynImageCache/kept"));

    // Interface-test mode: a folder of the test's own, and the user's folders untouched.
    QTemporaryDir testRoot;
    ASSERT_TRUE(testRoot.isValid());
    // Environment variables hold for the whole process, so both are unset again before the
    // ordinary folder is checked.
    qputenv(UITestEnvironment::testingVariable, "1");
    qputenv(UITestEnvironment::cacheDirVariable, (testRoot.path() + QStringLiteral("/Cache")).toLocal8Bit());
    EXPECT_EQ(ImageCache::defaultFolder(), testRoot.path() + QStringLiteral("/Cache/FerrowynImageCache"));
    ImageCache::removeLegacyFolder();
    // The old file must outlive the call in test mode; it is also what the second call then has to
    // remove.
    EXPECT_TRUE(QFile::exists(legacy + QStringLiteral("/0123abcd")));
    qunsetenv(UITestEnvironment::testingVariable);
    qunsetenv(UITestEnvironment::cacheDirVariable);

    EXPECT_EQ(ImageCache::defaultFolder(), cacheHome + QStringLiteral("/Ferrowyn/FerrowynImageCache"));
    ImageCache::removeLegacyFolder();
    // The whole inner Ferrowyn folder goes, not just the image cache in it.
    EXPECT_FALSE(QFileInfo::exists(cacheHome + QStringLiteral("/Ferrowyn/Ferrowyn")));
    EXPECT_TRUE(QFile::exists(cacheHome + QStringLiteral("/Ferrowyn/FerrowynImageCache/kept")));
}

TEST_F(ImageCacheTest, ClearEmptiesBothLevelsAndPruneRemovesOldFiles) {
    {
        auto cache = make();
        cache->store(samples::picture(20, 20), QStringLiteral("old"));
        cache->store(samples::picture(20, 20), QStringLiteral("recent"));
        // The files have to be written before their times are changed, or a late write would make
        // them new again.
        cache->waitForDiskWork();
        const auto age = [&](const QString& key, int days) {
            QFile file(cache->filePath(key));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-days),
                                         QFileDevice::FileModificationTime));
        };
        // Eight and six days lie on either side of the age at which files are pruned.
        age(QStringLiteral("old"), 8);
        age(QStringLiteral("recent"), 6);
    }
    auto cache = make();
    // Pruning runs as disk work of the new cache, so the files are checked only after it has
    // finished.
    cache->waitForDiskWork();
    EXPECT_FALSE(QFile::exists(cache->filePath(QStringLiteral("old"))));
    EXPECT_TRUE(QFile::exists(cache->filePath(QStringLiteral("recent"))));

    cache->store(samples::picture(20, 20), QStringLiteral("shown"));
    // Called right after the store, whose file may not be written yet. After the wait neither
    // level may still have the picture.
    cache->clear();
    EXPECT_EQ(cache->memoryCount(), 0);
    cache->waitForDiskWork();
    EXPECT_FALSE(cache->image(QStringLiteral("shown")));
    EXPECT_TRUE(QDir(folder()).exists());
    // The file named "recent", which survived the pruning, must be gone as well; the folder itself
    // stays.
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty());
}

} // namespace
} // namespace ferrowyn::test
