#pragma once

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
// level (30 images, 15 MiB counted as their JPEG size) over a folder of JPEG files under the user's
// cache folder that survives restarts. Files are named by the SHA-256 of the key and written through a
// temporary file and a rename, so a lookup never decodes half a file; files older than seven days are
// pruned when the cache is made. Disk writes, the prune and the emptying run one at a time off the
// caller's thread, in the order asked.
class ImageCache {
public:
    static constexpr std::int64_t totalCostLimit = 15728640;
    static constexpr int countLimit = 30;
    static constexpr int maximumAgeSeconds = 604800;

    // The process's one cache, in <cache folder>/FerrowynImageCache.
    static ImageCache& shared();

    explicit ImageCache(QString folder);
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // From memory, else from the disk copy (then kept in memory with the file's size as cost); none
    // when neither holds a whole image. Never fails.
    std::optional<QImage> image(const QString& key);
    // Keeps the image in memory at once (cost: its JPEG size) and writes the JPEG copy later. An image
    // that cannot be encoded is not cached at all.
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
