// The list a person sees is what the server holds: walked through the real main window against the local
// S3 server, with the requests whose answers land late held at a proxy while the person moves on.

#include "app/cache/CacheDataManager.h"
#include "app/cache/ObjectRepository.h"
#include "app/filelist/FileTableColumns.h"
#include "app/inspector/FileInspectorView.h"
#include "app/inspector/GoneObjectInspector.h"
#include "app/services/UITestEnvironment.h"
#include "core/ByteCountFormat.h"
#include "e2e/ConnectedBucketWalkTest.h"
#include "support/KeyFiller.h"

#include <QFuture>
#include <QLabel>
#include <QMessageBox>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class ListingTruthWalkTest : public ConnectedBucketWalkTest {
protected:
    ListingTruthWalkTest() { picturePattern_ = "truth-%1-%2"; }

    std::filesystem::path desktopFile(const std::string& name, const std::string& body) {
        const std::filesystem::path folder = std::filesystem::path(TempHome::current()->path()) / "Desktop";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary) << body;
        return folder / name;
    }
    // The keys of the bucket's listing as the database holds it; none when it holds no listing.
    std::optional<std::vector<std::string>> storedKeys(const std::string& bucket) {
        S3ViewModel& browser = run.session->browser();
        QFuture<std::optional<CachedObjectSnapshot>> read =
            browser.cacheData().fetchObjects(browser.currentDataSource()->id, bucket);
        read.waitForFinished();
        const std::optional<CachedObjectSnapshot> snapshot = read.result();
        if (!snapshot)
            return std::nullopt;
        std::vector<std::string> keys;
        for (const S3ObjectSummary& object : snapshot->objects)
            keys.push_back(object.key);
        std::sort(keys.begin(), keys.end());
        return keys;
    }
};

// An upload held at the proxy while the person opens two other buckets lands in its own bucket when it
// ends: back there the row is shown, and the stored listing holds it too.
TEST_F(ListingTruthWalkTest, AnUploadThatOutlivesTwoBucketSwitchesAppearsInItsBucket) {
    const std::string photos = makeBucket("photos", {{"notes.md", "notes"}});
    const std::string docs = makeBucket("docs", {{"docs.txt", "docs"}});
    const std::string logs = makeBucket("logs", {{"logs.txt", "logs"}});
    const std::filesystem::path file = desktopFile("Été_海_🌊.bin", std::string(4096, 'x'));
    const std::string key = file.filename().string();
    HoldingProxy proxy(server_->endpoint());
    run.start();
    connectAndOpen(QStringLiteral("Switching"), proxy.endpoint(), photos);
    ASSERT_FALSE(HasFatalFailure());
    S3ViewModel& browser = run.session->browser();

    const int held = proxy.hold(HoldingProxy::objectRequest("PUT", photos, key));
    dropFiles(table()->viewport(), {QString::fromStdString(file.string())});
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) == 1; }, 30000));
    openBucket(docs, "docs.txt");
    openBucket(logs, "logs.txt");
    ASSERT_FALSE(HasFatalFailure());
    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.transfers().isUploading(); }, 30000));
    EXPECT_EQ(serverKeys(photos), (QStringList{QStringLiteral("notes.md"), QString::fromStdString(key)}));

    openBucket(photos, "notes.md");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(runEventLoopUntil([&] { return tableRow(key).isValid(); }, 20000)) << "the upload is missing";
    EXPECT_TRUE(tableRow("notes.md").isValid());
    // Whatever the table was read from, the stored listing agrees with the server.
    ASSERT_TRUE(runEventLoopUntil([&] { return storedKeys(photos).has_value(); }, 20000));
    EXPECT_EQ(*storedKeys(photos), (std::vector<std::string>{"notes.md", key}));
}

// The list says "Bucket is empty" only of a bucket that is: a cached bucket opened over another never
// shows the text while its listing is read from the cache, and an empty bucket shows it whether its
// listing came from the server or from the cache.
TEST_F(ListingTruthWalkTest, OnlyABucketThatIsEmptySaysSo) {
    const std::string first = makeBucket("full-a", {{"notes.md", "a"}, {"été/日本.txt", "x"}});
    const std::string second = makeBucket("full-b", {{"b-🌊.txt", "b"}});
    const std::string empty = makeBucket("empty", {});
    HoldingProxy proxy(server_->endpoint());
    run.start();
    connectAndOpen(QStringLiteral("Truth"), proxy.endpoint(), first);
    ASSERT_FALSE(HasFatalFailure());
    QLabel* label = child<QLabel>(run.window, "emptyState");
    QLabel* subtitle = child<QLabel>(run.window, "windowSubtitleLabel");
    ASSERT_TRUE(label && subtitle);
    // An empty bucket, listed by the server: while the listing is held, neither the list nor the
    // subtitle says what it holds.
    const int held = proxy.hold(HoldingProxy::listObjects(empty));
    ASSERT_TRUE(runEventLoopUntil([&] { return bucketRow(empty).isValid(); }, 20000));
    click(sidebar()->treeView(), bucketRow(empty));
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) == 1; }, 20000));
    runEventLoop(50);
    EXPECT_FALSE(label->isVisible());
    EXPECT_FALSE(subtitle->text().contains(QStringLiteral("items"))) << subtitle->text().toStdString();
    proxy.release(held);
    openBucket(empty, "");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(runEventLoopUntil([&] { return label->isVisible(); }, 20000));
    EXPECT_EQ(label->text(), QStringLiteral("Bucket is empty"));
    EXPECT_TRUE(subtitle->text().startsWith(QStringLiteral("0 items"))) << subtitle->text().toStdString();
    openBucket(second, "b-🌊.txt");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(label->isVisible());

    // From here on every listing comes from the cache: the server is not asked again.
    const std::size_t listings = proxy.requestCount(HoldingProxy::listObjects(first)) +
                                 proxy.requestCount(HoldingProxy::listObjects(second)) +
                                 proxy.requestCount(HoldingProxy::listObjects(empty));
    // What the empty-state text and the subtitle showed meanwhile.
    struct Watch : QObject {
        QLabel* subtitle = nullptr;
        int shows = 0;
        QStringList painted;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (watched == subtitle && event->type() == QEvent::Paint)
                painted << subtitle->text();
            else if (watched != subtitle)
                shows += event->type() == QEvent::Show;
            return false;
        }
    } counter;
    counter.subtitle = subtitle;
    label->installEventFilter(&counter);
    subtitle->installEventFilter(&counter);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        openBucket(first, "notes.md");
        openBucket(second, "b-🌊.txt");
        ASSERT_FALSE(HasFatalFailure());
        runEventLoop(20);
    }
    EXPECT_EQ(counter.shows, 0) << "a bucket with objects said it was empty while it was read";
    EXPECT_FALSE(label->isVisible());
    EXPECT_FALSE(counter.painted.isEmpty());
    for (const QString& text : counter.painted)
        EXPECT_FALSE(text.startsWith(QStringLiteral("0 items"))) << text.toStdString();

    // The empty bucket read from the cache still says so, and a full one opened after it does not.
    openBucket(empty, "");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(runEventLoopUntil([&] { return label->isVisible(); }, 20000));
    EXPECT_EQ(label->text(), QStringLiteral("Bucket is empty"));
    EXPECT_EQ(counter.shows, 1);
    openBucket(first, "notes.md");
    ASSERT_FALSE(HasFatalFailure());
    runEventLoop(20);
    EXPECT_FALSE(label->isVisible());
    EXPECT_EQ(counter.shows, 1);
    EXPECT_EQ(proxy.requestCount(HoldingProxy::listObjects(first)) +
                  proxy.requestCount(HoldingProxy::listObjects(second)) +
                  proxy.requestCount(HoldingProxy::listObjects(empty)),
              listings)
        << "an open went to the server, so its listing did not come from the cache";
    label->removeEventFilter(&counter);
    subtitle->removeEventFilter(&counter);
}

// A listing that no longer holds an object takes its row away, in the table and in the stored listing, also
// when the application is started again; a HEAD answered 404 for the selected object marks it gone.
TEST_F(ListingTruthWalkTest, ObjectsTheServerLostLeaveTheTableAndTheCache) {
    const std::string bucket =
        makeBucket("lost", {{"notes.md", "notes"}, {"lost-1.jpg", "one"}, {"lost-2.jpg", "two"}, {"café/naïve 日本.txt", "x"}});
    run.start();
    connectAndOpen(QStringLiteral("Losing"), server_->endpoint(), bucket);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(tableRow("lost-1.jpg").isValid());

    // The server loses one object; the person reloads.
    ASSERT_NO_THROW(filler().deleteFile("lost-1.jpg", bucket));
    QApplication::setActiveWindow(run.window);
    run.app->refreshAction()->trigger();
    EXPECT_TRUE(runEventLoopUntil([&] { return !tableRow("lost-1.jpg").isValid() && tableRow("notes.md").isValid(); },
                                  20000));
    ASSERT_TRUE(runEventLoopUntil([&] { return storedKeys(bucket) && storedKeys(bucket)->size() == 3; }, 20000));
    EXPECT_EQ(*storedKeys(bucket),
              (std::vector<std::string>{"café/naïve 日本.txt", "lost-2.jpg", "notes.md"}));

    // It loses another one, selected now: the inspector's HEAD is answered 404.
    const DataSource connection = standInForAmazon();
    ASSERT_NO_THROW(filler().deleteFile("lost-2.jpg", bucket));
    click(table(), tableRow("lost-2.jpg"));
    auto* inspector = run.window->findChild<FileInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    EXPECT_TRUE(runEventLoopUntil([&] { return !tableRow("lost-2.jpg").isValid(); }, 20000)) << "the row stays";
    EXPECT_TRUE(runEventLoopUntil([&] { return inspector->mode() == QLatin1String("gone"); }, 20000))
        << inspector->mode().toStdString();
    auto* gone = inspector->findChild<GoneObjectInspector*>();
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->titleText(), QStringLiteral("lost-2.jpg"));
    EXPECT_EQ(gone->subtitleText(), QString::fromLatin1(GoneObjectInspector::goneText));
    picture("gone");
    ASSERT_TRUE(runEventLoopUntil([&] { return storedKeys(bucket) && storedKeys(bucket)->size() == 2; }, 20000));
    EXPECT_EQ(*storedKeys(bucket), (std::vector<std::string>{"café/naïve 日本.txt", "notes.md"}));
    // Another row chosen: the notice goes.
    click(table(), tableRow("notes.md"));
    EXPECT_TRUE(runEventLoopUntil([&] { return inspector->mode() == QLatin1String("object"); }, 20000));
    showConnectionAs(connection);

    // Started again, the application shows what the server holds.
    run.quit();
    run.start();
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return run.session->browser().selectedBucket() && tableRow("notes.md").isValid(); }, 30000));
    EXPECT_FALSE(tableRow("lost-1.jpg").isValid());
    EXPECT_FALSE(tableRow("lost-2.jpg").isValid());
}

// Cancel in the large-bucket prompt shows the first page, said to be only that: the header names the first
// 1,000 items and how to load all, and a folder cut off by the page shows no size or date as its totals.
TEST_F(ListingTruthWalkTest, CancelInTheLargeBucketPromptShowsAPartialPageSaidAsPartial) {
    std::vector<std::string> keys;
    for (int i = 0; i < 1003; ++i)
        keys.push_back("a/f" + std::to_string(10000 + i) + ".txt");
    keys.push_back("b/é-🌊.txt");
    const auto [small, large] = openSmallBesideALargeBucket(keys);
    ASSERT_FALSE(HasFatalFailure());
    S3ViewModel& browser = run.session->browser();

    click(sidebar()->treeView(), bucketRow(large));
    press(shownAlert(QStringLiteral("Large bucket detected")), QStringLiteral("Cancel"));
    ASSERT_TRUE(
        runEventLoopUntil([&] { return tableRow("a/").isValid() && !browser.isLoadingObjects(); }, 20000));
    EXPECT_TRUE(runEventLoopUntil(
        [&] {
            return run.window->subtitleText() == QStringLiteral("Showing the first ") +
                                                     QString::fromStdString(core::formatDecimalCount(1000)) +
                                                     QStringLiteral(" items \u00B7 Refresh to load all");
        },
        10000))
        << run.window->subtitleText().toStdString();
    const QModelIndex folder = tableRow("a/");
    ASSERT_TRUE(folder.isValid());
    EXPECT_EQ(folder.siblingAtColumn(sizeColumn).data().toString(), QStringLiteral("\u2014"));
    EXPECT_EQ(folder.siblingAtColumn(modifiedColumn).data().toString(), QStringLiteral("\u2014"));
    S3ObjectSummary folderRow;
    folderRow.key = "a/";
    EXPECT_EQ(browser.knownObjectCountForSelection({folderRow}), std::nullopt);
    picture("partial");

    // Refresh offers the load of every item, and the bucket loaded in full is no longer said partial.
    loadAllFromRefreshPrompt(large, "b/");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(run.window->subtitleText().startsWith(QStringLiteral("Showing the first")))
        << run.window->subtitleText().toStdString();
    EXPECT_NE(tableRow("a/").siblingAtColumn(sizeColumn).data().toString(), QStringLiteral("\u2014"));
}

// In an indexed bucket the rows on show are a database page, yet an upload onto a name the bucket holds
// asks first, and Cancel keeps the server's object.
TEST_F(ListingTruthWalkTest, AnUploadOntoAListedNameInAnIndexedBucketAsks) {
    const std::string small = makeBucket("small", {{"notes.md", "notes"}});
    const std::string large = makeBucket("indexed", {});
    run.start();
    connectAndOpen(QStringLiteral("Indexed"), server_->endpoint(), small);
    ASSERT_FALSE(HasFatalFailure());
    S3ViewModel& browser = run.session->browser();
    std::vector<std::string> keys;
    for (int i = 0; i < 1003; ++i)
        keys.push_back("file-" + std::to_string(10000 + i) + ".txt");
    KeyFiller::put(*browser.s3Service()->s3Client(), large, keys);
    put(large, "Ünïcode-海.txt", "on the server");

    indexFromTheSidebar(large, "file-10000.txt");
    ASSERT_FALSE(HasFatalFailure());

    const std::filesystem::path file = desktopFile("Ünïcode-海.txt", "from the desktop");
    expectAlerts({{QStringLiteral("Replace \u201CÜnïcode-海.txt\u201D?"), QStringLiteral("Cancel"), "indexed-replace",
                   false}});
    // The toolbar's Upload, its picker answered with the file.
    qputenv(UITestEnvironment::testingVariable, "1");
    qputenv(UITestEnvironment::uploadPathVariable, QByteArray::fromStdString(file.string()));
    QTest::mouseClick(child<QToolButton>(run.window, "uploadButton"), Qt::LeftButton);
    qunsetenv(UITestEnvironment::uploadPathVariable);
    qunsetenv(UITestEnvironment::testingVariable);
    ASSERT_TRUE(runEventLoopUntil([&] { return answeredAlerts_.size() == 1; }, 20000)) << "no question asked";
    EXPECT_TRUE(runEventLoopUntil([&] { return !browser.transfers().isUploading(); }, 20000));
    EXPECT_EQ(serverBody(large, "Ünïcode-海.txt"), "on the server");
}

} // namespace
