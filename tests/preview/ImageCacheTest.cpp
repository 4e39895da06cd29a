#include "app/preview/ImageCache.h"
#include "app/model/Sha256Hex.h"
#include "preview/PreviewSamples.h"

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
    QString folder() const { return root.path() + QStringLiteral("/FerrowynImageCache"); }
    std::unique_ptr<ImageCache> make() { return std::make_unique<ImageCache>(folder()); }
    QTemporaryDir root;
};

TEST_F(ImageCacheTest, AStoredImageSurvivesARestart) {
    const QImage image = samples::picture(120, 80);
    {
        auto cache = make();
        cache->store(image, QStringLiteral("holiday_photos/beach.png"));
        ASSERT_TRUE(cache->image(QStringLiteral("holiday_photos/beach.png"))); // memory level
        EXPECT_EQ(cache->memoryCost(), ImageCache::encodeJpeg(image).size());
        cache->waitForDiskWork();
    }
    const QString file =
        folder() + QLatin1Char('/') + QString::fromStdString(sha256Hex("holiday_photos/beach.png"));
    ASSERT_TRUE(QFile::exists(file));
    auto restarted = make();
    restarted->waitForDiskWork(); // the prune leaves a fresh file alone
    EXPECT_EQ(restarted->memoryCount(), 0);
    const auto found = restarted->image(QStringLiteral("holiday_photos/beach.png"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), image.size());
    EXPECT_EQ(restarted->memoryCost(), QFileInfo(file).size()); // kept in memory at the file's size
    // The digest is of the exact key: another case is another entry.
    EXPECT_FALSE(restarted->image(QStringLiteral("holiday_photos/BEACH.png")));
}

TEST_F(ImageCacheTest, ATruncatedFileIsIgnored) {
    auto cache = make();
    const QString key = QStringLiteral("b_cut.jpg");
    cache->store(samples::picture(200, 200), key);
    cache->waitForDiskWork();
    cache->dropMemory();
    QFile file(cache->filePath(key));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray whole = file.readAll();
    ASSERT_TRUE(file.resize(whole.size() / 2));
    file.close();
    EXPECT_FALSE(cache->image(key)); // the caller fetches again
    EXPECT_EQ(cache->memoryCount(), 0);
}

TEST_F(ImageCacheTest, MemoryIsBoundedAndFilesStay) {
    auto cache = make();
    for (int i = 0; i < ImageCache::countLimit + 5; ++i)
        cache->store(samples::picture(16, 16), QStringLiteral("b_%1.png").arg(i));
    EXPECT_EQ(cache->memoryCount(), ImageCache::countLimit);
    cache->waitForDiskWork();
    EXPECT_TRUE(cache->image(QStringLiteral("b_0.png"))); // evicted from memory, read back from disk

    // An image too large for the cost limit on its own is not kept in memory.
    QImage noise(3000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) & 0xFF, (x * y) & 0xFF, (x ^ y) & 0xFF));
    cache->store(noise, QStringLiteral("b_noise.png"));
    EXPECT_LE(cache->memoryCost(), ImageCache::totalCostLimit);

    // An image that cannot be encoded is not cached at all.
    cache->store(QImage(), QStringLiteral("b_null.png"));
    cache->waitForDiskWork();
    EXPECT_FALSE(QFile::exists(cache->filePath(QStringLiteral("b_null.png"))));
}

TEST_F(ImageCacheTest, ClearEmptiesBothLevelsAndPruneRemovesOldFiles) {
    {
        auto cache = make();
        cache->store(samples::picture(20, 20), QStringLiteral("old"));
        cache->store(samples::picture(20, 20), QStringLiteral("recent"));
        cache->waitForDiskWork();
        const auto age = [&](const QString& key, int days) {
            QFile file(cache->filePath(key));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-days),
                                         QFileDevice::FileModificationTime));
        };
        age(QStringLiteral("old"), 8);
        age(QStringLiteral("recent"), 6);
    }
    auto cache = make();
    cache->waitForDiskWork();
    EXPECT_FALSE(QFile::exists(cache->filePath(QStringLiteral("old"))));
    EXPECT_TRUE(QFile::exists(cache->filePath(QStringLiteral("recent"))));

    cache->store(samples::picture(20, 20), QStringLiteral("shown"));
    cache->clear();
    EXPECT_EQ(cache->memoryCount(), 0);
    cache->waitForDiskWork();
    EXPECT_FALSE(cache->image(QStringLiteral("shown")));
    EXPECT_TRUE(QDir(folder()).exists());
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files).isEmpty());
}

} // namespace
} // namespace ferrowyn::test
