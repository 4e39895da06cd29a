/*
 * Keeps decoded preview pictures in two levels, a map in memory and JPEG files in one folder. A
 * lookup tries memory, then reads and decodes the file on the caller's thread and puts the result
 * back in memory; a store fills memory at once and queues the file write. mutex_ guards the map,
 * the use order and the running cost, which must change together, while the single-threaded disk
 * queue orders the changes to files.
 */
#include "app/preview/ImageCache.h"

#include "app/model/Sha256Hex.h"
#include "app/preview/PreviewDecoding.h"
#include "app/services/ApplicationFolders.h"
#include "app/services/MemoryPressureSource.h"
#include "app/services/UITestEnvironment.h"
#include "app/transfers/PrivateCopies.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <string_view>

namespace ferrowyn {

namespace {

// The cache's folder, the user's alone like the files in it; a folder that cannot be made leaves the
// cache in memory only.
void makeCacheFolder(const QString& folder) {
    try {
        makePrivateFolders(folder.toStdString(), folder.toStdString());
    } catch (const std::exception&) {
        // The cache then lives in memory only.
    }
}

// A JPEG file ends with its end-of-image marker; one without it was cut short.
bool isWholeJpeg(const QByteArray& bytes) {
    // Just the two ends are looked at, so FF D8 FF D9 alone passes; whether a picture lies between
    // them is left to the decoder.
    return bytes.size() >= 4 && bytes.startsWith("\xFF\xD8") && bytes.endsWith("\xFF\xD9");
}

} // namespace

ImageCache& ImageCache::shared() {
    // Set once even when several threads make the first call, and not deleted here, so the cache
    // stays usable during exit.
    static ImageCache* cache = [] {
        auto* made = new ImageCache(defaultFolder());
        if (!UITestEnvironment::isUITesting())
            made->diskQueue_.start([] { removeLegacyFolder(); });
        // Short of memory: the decoded images go, their files stay.
        static const std::shared_ptr<MemoryPressureSource> pressure = MemoryPressureSource::system();
        if (pressure)
            QObject::connect(pressure.get(), &MemoryPressureSource::memoryPressure, pressure.get(),
                             [made] { made->dropMemory(); });
        return made;
    }();
    return *cache;
}

QString ImageCache::defaultFolder() {
    if (UITestEnvironment::isUITesting())
        return QDir(UITestEnvironment::uiTestCacheDirectory()).filePath(QLatin1String(folderName));
    return ApplicationFolders::imageCacheFolder();
}

void ImageCache::removeLegacyFolder() {
    if (UITestEnvironment::isUITesting())
        return;
    const QString legacy = ApplicationFolders::legacyImageCacheFolder();
    if (QFileInfo(legacy).isDir())
        QDir(legacy).removeRecursively();
    QDir().rmdir(QFileInfo(legacy).path()); // the doubled folder, only when empty
}

QString ImageCache::objectKey(const std::optional<core::Uuid>& connection, const std::string& bucket,
                              const S3ObjectSummary& object) {
    std::string version;
    // An empty ETag counts as none, since it could not tell two versions apart.
    if (object.eTag && !object.eTag->empty()) {
        version = "etag:" + *object.eTag;
    } else {
        version = "size:" + std::to_string(object.size);
        if (object.lastModified)
            version += ",date:" + std::to_string(object.lastModified->time_since_epoch().count());
    }
    std::string joined;
    // The lengths keep part borders visible: bucket "ab" with key "c" gives "2:ab1:c", bucket "a"
    // with key "bc" gives "1:a2:bc", where plain joining gives "abc" for both. No connection adds
    // "0:".
    for (const std::string& part : {connection ? connection->toString() : std::string(), bucket, object.key, version})
        joined += std::to_string(part.size()) + ':' + part;
    // A digest of the bytes as they are: keys that are not valid UTF-8 stay apart too.
    return QString::fromStdString(sha256Hex(joined));
}

ImageCache::ImageCache(QString folder) : folder_(std::move(folder)) {
    diskQueue_.setMaxThreadCount(1);
    diskQueue_.setExpiryTimeout(-1);
    makeCacheFolder(folder_);
    diskQueue_.start([this] { prune(); });
}

ImageCache::~ImageCache() {
    // The queued prune uses this object, so it must finish before the members go.
    diskQueue_.waitForDone();
}

QString ImageCache::filePath(const QString& key) const {
    // Hashing turns any key, even one with slashes, into a name of fixed length directly inside
    // the folder.
    return folder_ + QLatin1Char('/') + QString::fromStdString(sha256Hex(key.toStdString()));
}

std::optional<QImage> ImageCache::image(const QString& key) {
    {
        std::lock_guard lock(mutex_);
        if (auto found = entries_.find(key); found != entries_.end()) {
            // Moves the entry to the recently used end. A splice keeps list iterators valid, so
            // the one stored in the map needs no update.
            order_.splice(order_.end(), order_, found->second.second);
            return found->second.first.image;
        }
    }
    // The lock is released by now, so a slow read does not block other threads. Two threads
    // missing the same key may both decode it; the later insert then replaces the earlier entry.
    QFile file(filePath(key));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (!isWholeJpeg(bytes))
        return std::nullopt;
    std::optional<QImage> decoded = decodePreviewImage(bytes);
    if (!decoded)
        return std::nullopt;
    insert(key, *decoded, decoded->sizeInBytes());
    return decoded;
}

QByteArray ImageCache::encodeJpeg(const QImage& image) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "JPG", 80))
        return {};
    return jpeg;
}

void ImageCache::store(const QImage& image, const QString& key) {
    storeEncoded(image, encodeJpeg(image), key);
}

void ImageCache::storeEncoded(const QImage& image, const QByteArray& jpeg, const QString& key) {
    if (image.isNull() || jpeg.isEmpty())
        return;
    insert(key, image, image.sizeInBytes());
    const QString path = filePath(key);
    // The job owns copies of the path and the bytes, so it needs neither this object nor the lock.
    diskQueue_.start([path, jpeg] {
        // Previews show the objects' contents: the user's alone.
        try {
            writePrivateFile(path.toStdString(),
                             std::string_view(jpeg.constData(), std::size_t(jpeg.size())));
        } catch (const std::exception&) {
            // not cached on disk; the next preview decodes the object again
        }
    });
}

void ImageCache::insert(const QString& key, const QImage& image, std::int64_t cost) {
    std::lock_guard lock(mutex_);
    // The old entry's cost leaves the total first, or a key stored twice would be counted twice.
    if (auto found = entries_.find(key); found != entries_.end()) {
        totalCost_ -= found->second.first.cost;
        order_.erase(found->second.second);
        entries_.erase(found);
    }
    order_.push_back(key);
    entries_.emplace(key, std::make_pair(Entry{image, cost}, std::prev(order_.end())));
    totalCost_ += cost;
    // Evicts from the least recently used end, so the new entry goes last. A 2048 by 2048 image at
    // 4 bytes a pixel costs 16777216, above the 15728640 limit: the older entries go, then the
    // image itself, and the total returns to 0.
    while (!order_.empty() && (int(entries_.size()) > countLimit || totalCost_ > totalCostLimit)) {
        auto oldest = entries_.find(order_.front());
        totalCost_ -= oldest->second.first.cost;
        entries_.erase(oldest);
        order_.pop_front();
    }
}

void ImageCache::clear() {
    dropMemory();
    const QString folder = folder_;
    // Queued behind earlier writes, so their files are removed too, while images stored afterwards
    // are written into the remade folder.
    diskQueue_.start([folder] {
        QDir(folder).removeRecursively();
        makeCacheFolder(folder);
    });
}

void ImageCache::dropMemory() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    order_.clear();
    totalCost_ = 0;
}

void ImageCache::prune() {
    // Age counts from the last write, not the last view, because a lookup does not touch the file.
    const QDateTime cutOff = QDateTime::currentDateTimeUtc().addSecs(-maximumAgeSeconds);
    const QFileInfoList files = QDir(folder_).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : files) {
        const QDateTime modified = info.lastModified();
        if (modified.isValid() && modified < cutOff)
            QFile::remove(info.absoluteFilePath());
    }
}

void ImageCache::waitForDiskWork() {
    diskQueue_.waitForDone();
}

int ImageCache::memoryCount() const {
    std::lock_guard lock(mutex_);
    return int(entries_.size());
}

std::int64_t ImageCache::memoryCost() const {
    std::lock_guard lock(mutex_);
    return totalCost_;
}

} // namespace ferrowyn
