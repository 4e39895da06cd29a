#pragma once

#include "app/model/S3ObjectSummary.h"
#include "core/Uuid.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace ferrowyn {

// Decoded preview images, so that showing an image object again needs no request: a bounded memory
// level (30 images, 15 MiB of decoded pixels) over a folder of JPEG files under the user's cache
// folder that survives restarts. Files are named by the SHA-256 of the key and written through a
// temporary file and a rename, so a lookup never decodes half a file; files older than seven days are
// pruned when the cache is made. Disk writes, the prune and the emptying run one at a time off the
// caller's thread, in the order asked.
class ImageCache {
public:
    static constexpr std::int64_t totalCostLimit = 15728640;
    static constexpr int countLimit = 30;
    static constexpr int maximumAgeSeconds = 604800;
    static constexpr const char* folderName = "FerrowynImageCache";

    // The process's one cache, in defaultFolder().
    static ImageCache& shared();
    // "<XDG cache home>/Ferrowyn/FerrowynImageCache"; in interface-test mode a folder in the test's
    // own cache folder, so that nothing the mode does (a reset empties the cache's folder) reaches the
    // user's cache.
    static QString defaultFolder();
    // Earlier versions kept the cache one level deeper ("Ferrowyn/Ferrowyn/FerrowynImageCache"). Its
    // files were named by keys no longer made, so it is removed rather than carried up, and the
    // doubled folder with it when nothing else is in it. Never in interface-test mode.
    static void removeLegacyFolder();

    // The key of an object's picture: the connection, the bucket, the object's key and its version
    // (the ETag, else its size and date), each part preceded by its length, so that no two objects
    // share a key and a replaced object is another entry.
    static QString objectKey(const std::optional<core::Uuid>& connection, const std::string& bucket,
                             const S3ObjectSummary& object);

    explicit ImageCache(QString folder);
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // From memory, else from the disk copy (then kept in memory); none when neither holds a whole
    // image. Never fails.
    std::optional<QImage> image(const QString& key);
    // Keeps the image in memory at once and writes the JPEG copy later. An image that cannot be
    // encoded is not cached at all. The memory level counts an image's decoded bytes: one larger than
    // the whole level is kept on disk only.
    void store(const QImage& image, const QString& key);
    // The same with the JPEG form made already (off the GUI thread); an empty form stores nothing.
    void storeEncoded(const QImage& image, const QByteArray& jpeg, const QString& key);
    // The image as JPEG at quality 80; empty when it cannot be encoded.
    static QByteArray encodeJpeg(const QImage& image);
    // Empties the memory level at once and the folder later.
    void clear();
    // Empties the memory level only (memory pressure); the files stay.
    void dropMemory();

    // Waits for the queued disk work (tests and benchmarks).
    void waitForDiskWork();
    QString folder() const { return folder_; }
    QString filePath(const QString& key) const;
    int memoryCount() const;
    std::int64_t memoryCost() const;

private:
    struct Entry {
        QImage image;
        std::int64_t cost;
    };
    void insert(const QString& key, const QImage& image, std::int64_t cost);
    void prune();

    const QString folder_;
    mutable std::mutex mutex_;
    std::list<QString> order_; // least recently used first
    std::unordered_map<QString, std::pair<Entry, std::list<QString>::iterator>> entries_;
    std::int64_t totalCost_ = 0;
    QThreadPool diskQueue_; // one thread: writes, prune and clear run in order
};

} // namespace ferrowyn
