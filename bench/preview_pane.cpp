// The preview pane on the local S3 server: from selecting a 5 MB JPEG to its painted preview, and
// from selecting a 10 MB text to its shown text (only its first 200 KB are read), in a pane over the
// real view model. Targets: < 300 ms and < 200 ms (median). Then the pane's memory over 100 previews
// of distinct images and texts: it returns to its level, bounded by the image cache.
// Runs headless (offscreen) unless a display is given.
#include "ViewModelBenchSupport.h"

#include "app/browser/S3ViewModel.h"
#include "app/model/DataSourceSecretStore.h"
#include "app/preview/ImageCache.h"
#include "app/preview/views/FilePreviewContent.h"
#include "app/preview/views/PreviewHosts.h"
#include "app/preview/views/QuickLookPreview.h"
#include "app/services/UserDefaults.h"
#include "app/shell/BackgroundWork.h"
#include "app/storage/S3Service.h"
#include "browser/ViewModelTestSupport.h"
#include "support/S3TestCredentials.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

using namespace ferrowyn;
using ferrowyn::bench::runUntil;

namespace {

// Reads the second field of statm, the resident set in pages, and turns it into MiB with a page
// taken as 4,096 bytes: 25,600 pages give 100 MiB. If the file cannot be read, both counts stay 0
// and so does the result.
double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * 4096.0 / (1024.0 * 1024.0);
}

// A photo-like picture whose JPEG at quality 92 is about `targetBytes`.
QByteArray jpegOfAbout(qint64 targetBytes) {
    // Tries growing 4:3 pictures until one encodes large enough: 1600 x 1200, then 1800 x 1350,
    // and so on. The loop ends only by its return, and the result is at least the target rather
    // than exactly that size.
    for (int side = 1600;; side += 200) {
        QImage image(side, side * 3 / 4, QImage::Format_RGB32);
        // Seeded anew for each size with the same number, so every run of the bench gets the same
        // picture. The random grain is what keeps the smooth gradients from compressing to a small
        // file.
        QRandomGenerator random(7);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int grain = int(random.bounded(64));
                line[x] = qRgb((x / 7 + grain) & 0xFF, (y / 5 + grain) & 0xFF, ((x + y) / 9 + grain) & 0xFF);
            }
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG", 92);
        if (bytes.size() >= targetBytes)
            return bytes;
    }
}

// Stamps the first paint of a widget once `ready` holds.
class PaintWatch : public QObject {
public:
    // An installed filter sees the event before the widget does, so the stamp marks the start of
    // the first paint that shows the awaited state. Returning false lets the widget go on and
    // paint.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && paintedAt < 0 && ready && ready())
            paintedAt = clock.nsecsElapsed();
        return false;
    }
    std::function<bool()> ready;
    QElapsedTimer clock;
    qint64 paintedAt = -1;
};

// Sorts its own copy, so the caller's run order survives. The list must not be empty; of 15 values
// it takes index 7, the eighth smallest, and of an even count the upper of the two middle ones.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    test::TempHome home;
    if (!qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Every way out of main ends the background work first (declared after the application object).
    const BackgroundWorkScope backgroundWork;
    auto server = test::S3TestServer::start(test::S3TestServer::Mode::open);
    const core::S3Credentials credentials = test::credentialsFor(*server);
    const std::string bucket = "preview-bench";
    server->aws({"s3api", "create-bucket", "--bucket", bucket});

    UserDefaults defaults(QString::fromStdString(home.path()) + QStringLiteral("/bench.conf"));
    auto secrets = test::memorySecretStore();
    S3ViewModel viewModel(
        nullptr, [](const core::S3Credentials& c) { return std::make_shared<S3Service>(c); }, defaults,
        *secrets);
    viewModel.setS3ServiceForTesting(std::make_shared<S3Service>(credentials));
    viewModel.backgroundActor()->configureService(credentials).waitForFinished();
    viewModel.setSelectedBucketForTesting(S3BucketSummary{bucket, std::nullopt});

    constexpr int runs = 15;
    const QByteArray jpeg = jpegOfAbout(5 * 1024 * 1024);
    std::string text;
    // Whole lines are added until the size is reached or passed, and the resize below cuts the
    // excess, so the text is exactly 10,485,760 bytes and may end inside a line.
    while (text.size() < 10 * 1024 * 1024)
        text += "2026-12-17T18:00:00Z INFO request served in 12 ms, bytes=4096, status=200\n";
    text.resize(10 * 1024 * 1024);
    S3Service service(credentials);
    for (int run = 0; run < runs; ++run) {
        service.uploadFile(std::string(jpeg.constData(), jpeg.size()),
                           "photos/p" + std::to_string(run) + ".jpg", bucket, "image/jpeg");
        service.uploadFile(text, "logs/l" + std::to_string(run) + ".log", bucket, "text/plain");
    }

    FilePreviewContent pane(viewModel);
    pane.resize(520, 640);
    pane.show();
    if (!QTest::qWaitForWindowExposed(&pane))
        std::fprintf(stderr, "the pane was not shown\n");
    auto* imageView = pane.findChild<PreviewImageView*>();
    // The pane's own text view, not the one of its Quick Look view.
    TextEditorWrapper* textView = nullptr;
    // Walks up the parents of each candidate and drops those with a Quick Look ancestor; the flag
    // stays set once one is found. Paints are later watched on the chosen view's viewport, where a
    // scroll area draws.
    for (auto* candidate : pane.findChildren<TextEditorWrapper*>()) {
        bool inQuickLook = false;
        for (QObject* up = candidate->parent(); up; up = up->parent())
            inQuickLook = inQuickLook || qobject_cast<QuickLookPreview*>(up);
        if (!inQuickLook)
            textView = candidate;
    }

    // Times one selection to its paint. The clock starts just before setObject, so fetching and
    // decoding count. Clearing the object afterwards leaves the pane without a selection, so the
    // next call is a real change even for the same key. Returns milliseconds, or -1 if runUntil
    // gave up.
    const auto measure = [&](const std::string& key, std::int64_t size, QWidget* painted, const char* state) {
        S3ObjectSummary object;
        object.key = key;
        object.size = size;
        PaintWatch watch;
        watch.ready = [&] { return pane.shownState() == QLatin1String(state); };
        painted->installEventFilter(&watch);
        watch.clock.start();
        pane.setObject(object);
        const bool done = runUntil([&] { return watch.paintedAt >= 0; });
        painted->removeEventFilter(&watch);
        pane.setObject(std::nullopt);
        return done ? double(watch.paintedAt) / 1e6 : -1.0;
    };

    std::vector<double> images, texts;
    for (int run = 0; run < runs; ++run) {
        ImageCache::shared().clear(); // every run fetches and decodes
        images.push_back(measure("photos/p" + std::to_string(run) + ".jpg", jpeg.size(), imageView, "image"));
        texts.push_back(measure("logs/l" + std::to_string(run) + ".log", std::int64_t(text.size()),
                                textView->viewport(), "text"));
    }
    // The exact comparison with -1.0 holds because measure returns that literal unchanged. A
    // failed run must end the bench here, before -1 could enter a median or a minimum as the
    // fastest time.
    if (std::count(images.begin(), images.end(), -1.0) || std::count(texts.begin(), texts.end(), -1.0)) {
        std::fprintf(stderr, "bench_preview_pane: a preview never painted\n");
        return 1;
    }
    // The memory check: 100 previews of distinct objects after a warm-up.
    for (int i = 0; i < 10; ++i)
        measure("photos/p" + std::to_string(i % runs) + ".jpg", jpeg.size(), imageView, "image");
    const double before = residentMiB();
    // The image cache is no longer cleared between previews, and the timings are dropped. Even
    // turns show a photo and odd ones a log; as 15 is odd, the wrapped index still reaches every
    // key: i = 14 gives photo 14, i = 16 photo 1.
    for (int i = 0; i < 100; ++i) {
        if (i % 2)
            measure("logs/l" + std::to_string(i % runs) + ".log", std::int64_t(text.size()),
                    textView->viewport(), "text");
        else
            measure("photos/p" + std::to_string(i % runs) + ".jpg", jpeg.size(), imageView, "image");
    }
    const double after = residentMiB();

    std::printf("| preview | median | min | max | target |\n|---|---|---|---|---|\n");
    std::printf("| 5 MB JPEG (%.1f MB), select to painted | %.0f ms | %.0f ms | %.0f ms | < 300 ms |\n",
                jpeg.size() / 1e6, median(images), *std::min_element(images.begin(), images.end()),
                *std::max_element(images.begin(), images.end()));
    std::printf("| 10 MB text, select to shown text | %.0f ms | %.0f ms | %.0f ms | < 200 ms |\n",
                median(texts), *std::min_element(texts.begin(), texts.end()),
                *std::max_element(texts.begin(), texts.end()));
    std::printf("resident memory: %.1f MiB before 100 previews, %.1f MiB after (growth %.1f MiB; image cache "
                "holds %d images, %.1f MiB of JPEG)\n",
                before, after, after - before, ImageCache::shared().memoryCount(),
                ImageCache::shared().memoryCost() / (1024.0 * 1024.0));
    return 0;
}
