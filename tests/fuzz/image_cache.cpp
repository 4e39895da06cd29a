// Fuzz target: the image cache's file reader: whatever bytes lie in a cache file (a torn write, another
// program's file, a picture bomb) are read as an image or as none, never more.
#include "app/preview/ImageCache.h"
#include "app/preview/PreviewDecoding.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

using namespace ferrowyn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_image_cache";
    static char* argv[] = {name, nullptr};
    static ImageCache* const cache = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(argc, argv); // kept for the process
        return new ImageCache(QDir::tempPath() + QStringLiteral("/ferrowyn-fuzz-image-cache-%1").arg(getpid()));
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString key = QStringLiteral("bucket/picture.jpg");
    {
        QFile file(cache->filePath(key));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(bytes);
    }
    cache->dropMemory();
    if (const auto image = cache->image(key); image && image->isNull())
        std::abort();
    if (cache->memoryCount() > ImageCache::countLimit)
        std::abort();
    return 0;
}
