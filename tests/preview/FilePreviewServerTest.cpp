// The preview pane over a real view model and the local S3 server: every kind shown from a real
// object, every failure text from a real cause, and the pane moving on while an answer is held.

#include "app/preview/views/FilePreviewContent.h"
#include "app/preview/ImageCache.h"
#include "app/preview/QuickLookCopies.h"
#include "app/preview/views/QuickLookPreview.h"
#include "browser/OperationsTestSupport.h"
#include "preview/OwnPreviewCopies.h"
#include "preview/PreviewSamples.h"
#include "support/HoldingProxy.h"
#include "support/ScriptedPrompter.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QPdfDocument>
#include <QPushButton>
#include <QTest>

namespace ferrowyn::test {
namespace {

using ops::OperationsTest;

// Fixture joining three parts: objects uploaded to the local server, a real view model, and a pane
// built on that model. Tests upload with put(), hand the returned summary to the pane with show(),
// and then read the pane's state, text or picture. Where a result must be there without any event
// loop turn, they call setObject() directly.
class FilePreviewServerTest : public OperationsTest {
protected:
    void SetUp() override {
        OperationsTest::SetUp();
        bucket = makeBucket("preview");
        // The model opens the bucket with an empty listing; the tests pass object summaries to the
        // pane themselves.
        open(bucket, {});
        pane = std::make_unique<FilePreviewContent>(*viewModel);
        pane->resize(600, 500);
        // The question before a temporary copy is shown, answered "Preview".
        prompter = ScriptedPrompter::installOn(*viewModel);
        // Only the temporary copy question gets button 0. Another alert gets a default answer and
        // is not recorded, so the list below holds nothing but these questions.
        prompter->onAlert = [this](const Alert& alert) {
            if (alert.objectName != QStringLiteral("temporaryDownloadAlert"))
                return AlertAnswer{};
            temporaryDownloadQuestions.push_back(alert.title);
            return AlertAnswer{0, false};
        };
    }
    void TearDown() override {
        // The pane was built on a reference to the view model, so it has to go before the base
        // class tears down.
        pane.reset();
        OperationsTest::TearDown();
    }

    // Uploads the bytes and describes the object from its key and size alone, without reading it
    // back from the server. A test that needs what the server reports, such as the ETag, takes the
    // object from a listing instead.
    S3ObjectSummary put(const std::string& key, const QByteArray& bytes) {
        viewModel->s3Service()->uploadFile(samples::str(bytes), key, bucket, std::nullopt);
        return ops::summary(key, bytes.size());
    }
    // True when the pane has come to rest, whatever the result: "error", "blocked" and
    // "quickLookPlaceholder" count as much as "text". The fetch count is static, so a fetch still
    // running for an object the pane has left keeps this false too.
    bool settled() const {
        const QString state = pane->shownState();
        return state != QStringLiteral("loading") && state != QStringLiteral("processingText") &&
               FilePreviewContent::fetchesInFlight() == 0;
    }
    // Shows the object and waits until the pane has a result.
    QString show(const S3ObjectSummary& object) {
        pane->setObject(object);
        // A fatal assertion needs a function returning void, so this is an EXPECT. After a timeout
        // the state the pane is stuck in is returned, and the caller's comparison shows it.
        EXPECT_TRUE(runEventLoopUntil([&] { return settled(); })) << object.key;
        return pane->shownState();
    }
    // Empty when the pane has no error message, so a test for a failure also checks the state or
    // compares the exact text.
    QString errorText() const { return pane->errorMessage().value_or(QString()); }

    std::string bucket;
    std::unique_ptr<FilePreviewContent> pane;
    QStringList temporaryDownloadQuestions;
    std::shared_ptr<ScriptedPrompter> prompter;
};

TEST_F(FilePreviewServerTest, EachKindFromARealObject) {
    // All characters lie below U+0100, so the same text can be written as UTF-8, UTF-16 and
    // Latin-1. It has 31 characters, six of them accented.
    const QString accented =
        QStringLiteral("Caf\u00E9 cr\u00E8me br\u00FBl\u00E9e\nna\u00EFve fa\u00E7ade\n");
    // The byte order mark FF FE announces little-endian UTF-16.
    QByteArray utf16("\xFF\xFE", 2);
    for (const QChar c : accented) {
        // The low byte goes first, to agree with the mark: U+00E9 becomes E9 00.
        utf16 += char(c.unicode() & 0xFF);
        utf16 += char(c.unicode() >> 8);
    }

    EXPECT_EQ(show(put("pictures/red-blue.png", samples::png(64, 32))), QStringLiteral("image"));
    EXPECT_EQ(pane->image().size(), QSize(64, 32));

    // The picture is stored 80 wide and 40 high; the quarter turn swaps its sides.
    EXPECT_EQ(show(put("pictures/turned.jpeg", samples::jpegWithExifRotation(80, 40))),
              QStringLiteral("image"));
    EXPECT_EQ(pane->image().size(), QSize(40, 80)) << "EXIF orientation 6 turns the picture upright";

    // One text in three encodings. Each must come out as the same string, so the expected value is
    // shared.
    struct TextCase {
        const char* key;
        QByteArray bytes;
    } texts[] = {{"notes/utf8.txt", accented.toUtf8()},
                 {"notes/utf16.md", utf16},
                 {"notes/latin1.log", accented.toLatin1()}};
    for (const TextCase& text : texts) {
        EXPECT_EQ(show(put(text.key, text.bytes)), QStringLiteral("text")) << text.key;
        EXPECT_EQ(pane->textContent(), accented) << text.key;
        // Characters are counted, not bytes: the files have 37, 64 and 31 bytes, and each must
        // read "31 characters".
        EXPECT_EQ(pane->characterCountText(),
                  QString::number(accented.size()) + QStringLiteral(" characters"));
        EXPECT_FALSE(pane->isTruncated());
    }
    // The pane still shows the last text of the loop, so that is what the button copies.
    pane->findChild<QPushButton*>(QStringLiteral("previewCopyAllButton"))->click();
    EXPECT_EQ(QApplication::clipboard()->text(), accented);
    EXPECT_NE(std::find(events.begin(), events.end(), "preview.copy_all_text"), events.end());

    EXPECT_EQ(show(put("reports/q3.pdf", samples::pdf(3))), QStringLiteral("pdf"));
    // Fatal, because the next line dereferences the document.
    ASSERT_NE(pane->pdfDocument(), nullptr);
    EXPECT_EQ(pane->pdfDocument()->pageCount(), 3);

    // Another kind: nothing fetched until asked, then a Quick Look copy that goes with the selection.
    const S3ObjectSummary archive = put("exports/backup.zip", samples::zip());
    EXPECT_EQ(show(archive), QStringLiteral("quickLookPlaceholder"));
    auto* button = pane->findChild<QPushButton*>(QStringLiteral("quickLookLoadButton"));
    ASSERT_NE(button, nullptr);
    // A child widget reports itself visible only when its parents are shown, so the pane has to be
    // shown before the button is checked.
    pane->show();
    EXPECT_TRUE(button->isVisible());
    button->click();
    // click() runs the connected slots before it returns, so the question is already recorded
    // here. Comparing the whole list also proves that it was asked once.
    EXPECT_EQ(temporaryDownloadQuestions, QStringList{QStringLiteral("Preview file")});
    // settled() would not do here: the placeholder already counts as settled, so the wait could
    // end before the copy is ready.
    ASSERT_TRUE(runEventLoopUntil([&] { return pane->shownState() == QStringLiteral("quickLook"); }));
    ASSERT_TRUE(pane->quickLookURL());
    // The path is kept in a local because the pane gives up its URL when the selection moves, and
    // the file is checked after that.
    const QString copy = pane->quickLookURL()->toLocalFile();
    // The copy lies in a folder below the shared root and keeps the object's own file name, here
    // backup.zip without the exports/ part of the key.
    EXPECT_TRUE(copy.startsWith(QuickLookCopies::rootFolder() + QLatin1Char('/')));
    EXPECT_TRUE(copy.endsWith(QStringLiteral("/backup.zip")));
    EXPECT_TRUE(QFile::exists(copy));
    EXPECT_EQ(pane->findChild<QuickLookPreview*>()->shownKind(), QStringLiteral("other"));
    EXPECT_NE(std::find(events.begin(), events.end(), "preview.quick_look_load"), events.end());

    // Choosing another object is what removes the copy. The file and its folder must both go,
    // while the root stays for other copies.
    show(put("pictures/again.png", samples::png(8, 8)));
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_FALSE(QDir(QFileInfo(copy).absolutePath()).exists()) << "the copy's folder goes with it";
    EXPECT_TRUE(QDir(QuickLookCopies::rootFolder()).exists());
}

TEST_F(FilePreviewServerTest, EachFailureTextFromARealCause) {
    // Above 10 MB a text is not fetched at all.
    const S3ObjectSummary huge = put("logs/huge.log", QByteArray(11 * 1024 * 1024, 'x'));
    // setObject() without the event loop: the size in the summary, 11,534,336 bytes, must be
    // enough to refuse at once. A fetch that had been started would show in the count below.
    pane->setObject(huge);
    EXPECT_EQ(FilePreviewContent::fetchesInFlight(), 0);
    EXPECT_EQ(pane->shownState(), QStringLiteral("error"));
    EXPECT_EQ(errorText(), QStringLiteral("File too large for preview (max 10MB)"));

    // Each case breaks at another point. The first PNG is cut after 40 bytes. The second claims
    // 100000 by 100000 pixels, which is ten billion, or about 40 GB at four bytes a pixel. The
    // binary text passes its length of 10 because it contains a zero byte; without the length only
    // the 5 bytes before it would be uploaded.
    struct Case {
        const char* key;
        QByteArray bytes;
        const char* text;
    } cases[] = {
        {"broken/corrupt.png", samples::png().left(40), "Unable to create image from data"},
        {"broken/bomb.png", samples::pngClaiming(100000, 100000), "Unable to create image from data"},
        {"broken/corrupt.pdf", QByteArray("%PDF-1.4\nthis is no document\n"), "Unable to load PDF document"},
        {"broken/binary.txt", QByteArray("\x80\x01\x02\x03\x90\x00\x05\x06\x9F\x07", 10),
         "Unable to decode text content with any supported encoding"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(put(c.key, c.bytes)), QStringLiteral("error")) << c.key;
        EXPECT_EQ(errorText(), QString::fromLatin1(c.text)) << c.key;
    }

    // A listed object deleted meanwhile: the server's answer, as the service words it.
    const S3ObjectSummary gone = put("broken/gone.txt", QByteArray("soon gone"));
    // The summary is made before the deletion, so the pane still takes the object for an existing
    // one and learns of the loss only from the fetch.
    viewModel->s3Service()->deleteFile(gone.key, bucket);
    EXPECT_EQ(show(gone), QStringLiteral("error"));
    EXPECT_FALSE(errorText().isEmpty());
    // The server's wording is left open. The text only has to differ from the decoding failure,
    // which would mean that an answer was taken for the file's contents.
    EXPECT_NE(errorText(), QStringLiteral("Unable to decode text content with any supported encoding"));

    // No bucket selected: the invalid-response text, nothing sent.
    viewModel->setSelectedBucketForTesting(std::nullopt);
    // This object was never uploaded. It need not exist, since the missing bucket decides the
    // result first.
    EXPECT_EQ(show(ops::summary("other/note.txt", 4)), QStringLiteral("error"));
    EXPECT_EQ(errorText(), QStringLiteral("Invalid response from S3 service"));
}

TEST_F(FilePreviewServerTest, ALargeTextShowsItsBeginningWithTheBanner) {
    // One line is 25 bytes in UTF-8, where the accented letter takes two, so the loop stops after
    // 12000 lines at exactly 300000 bytes.
    QByteArray text;
    while (text.size() < 300000)
        text += "0123456789 abcdefghij \u00E9\n";
    const S3ObjectSummary large = put("logs/large.txt", text);
    EXPECT_EQ(show(large), QStringLiteral("text"));
    EXPECT_TRUE(pane->isTruncated());
    EXPECT_LE(pane->textContent()->toUtf8().size(), FilePreviewContent::textWindow);
    // The cut must not split a character. A UTF-8 character has at most four bytes, so at most
    // three are given up at the end, and the shown text has at least textWindow - 3 bytes.
    EXPECT_GT(pane->textContent()->toUtf8().size(), FilePreviewContent::textWindow - 4);
    auto* banner = pane->findChild<QWidget*>(QStringLiteral("previewTruncationBanner"));
    // The pane stays shown from here on, so the banner being hidden for the second object is due
    // to the banner itself and not to a hidden parent.
    pane->show();
    EXPECT_TRUE(banner->isVisible());

    // The boundary case: a text of exactly one window is shown whole, and truncation starts above
    // it.
    const S3ObjectSummary exact = put("logs/exact.txt", text.left(int(FilePreviewContent::textWindow)));
    EXPECT_EQ(show(exact), QStringLiteral("text"));
    EXPECT_FALSE(pane->isTruncated());
    EXPECT_FALSE(banner->isVisible());
}

TEST_F(FilePreviewServerTest, ArchivedObjectsAreBlockedAndCheckedAgainWhenTheirStateChanges) {
    S3ObjectSummary cold = put("cold/photo.png", samples::png());
    // The class is set in the summary only; on the server the object stays readable. The block
    // therefore comes from the summary, and the later fetch can succeed.
    cold.storageClass = "GLACIER";
    // Checked without running the event loop: the pane must refuse at once and start no fetch.
    pane->setObject(cold);
    EXPECT_EQ(pane->shownState(), QStringLiteral("blocked"));
    EXPECT_EQ(FilePreviewContent::fetchesInFlight(), 0);
    // A new summary of the same object, restored now: the pane checks again by itself.
    cold.restoreInProgress = false;
    // The class stays GLACIER and the key stays the same; only the restore fields change. The pane
    // must compare these too, or it would take the summary for the one it has already blocked. The
    // expiry lies 48 hours ahead, so it cannot pass during the test.
    cold.restoreExpiryDate = std::chrono::system_clock::now() + std::chrono::hours(48);
    pane->setObject(cold);
    EXPECT_TRUE(runEventLoopUntil([&] { return settled(); }));
    EXPECT_EQ(pane->shownState(), QStringLiteral("image"));
}

TEST_F(FilePreviewServerTest, AnImageShownOnceComesFromTheCache) {
    const S3ObjectSummary photo = put("cache/photo.png", samples::png(30, 30));
    // The shared cache is one instance for the whole process. Emptying it makes the first look
    // below a real fetch.
    ImageCache::shared().clear();
    EXPECT_EQ(show(photo), QStringLiteral("image"));
    // Moves the pane to another object, so that choosing the photo again is a real change of
    // selection.
    show(put("cache/note.txt", QByteArray("note")));
    viewModel->s3Service()->deleteFile(photo.key, bucket); // a fetch now would fail
    // Not show(), which would wait and so hide a short "loading" state.
    pane->setObject(photo);
    EXPECT_EQ(pane->shownState(), QStringLiteral("image")) << "shown at once, without loading";
    EXPECT_EQ(FilePreviewContent::fetchesInFlight(), 0);

    // Clearing the selected bucket's caches empties the image cache: the next look fetches again.
    viewModel->setCurrentDataSourceForTesting(connection);
    viewModel->clearCachesForSelectedBucket();
    // A lookup falls back to the file on disk, so the check of image() below means something only
    // after the queued disk work is done.
    ImageCache::shared().waitForDiskWork();
    EXPECT_EQ(ImageCache::shared().memoryCount(), 0);
    // The memory count covers one level of the cache; this lookup under the photo's own key covers
    // the disk as well.
    EXPECT_FALSE(ImageCache::shared().image(ImageCache::objectKey(connection.id, bucket, photo)));
}

// An image replaced on the server is listed with another ETag, and shows its new picture: at once
// when its row changes under the pane, and when it is chosen again later.
TEST_F(FilePreviewServerTest, AReplacedImageShowsItsNewPicture) {
    // Reads the object from a fresh listing, which carries the ETag of the version now on the
    // server. When the key is missing it records a failure and returns an empty summary, because a
    // fatal assertion cannot be used in a lambda that returns a value.
    const auto listed = [&](const std::string& key) {
        for (const S3ObjectSummary& object : listingOf(bucket))
            if (object.key == key)
                return object;
        ADD_FAILURE() << key << " not listed";
        return S3ObjectSummary{};
    };
    put("swap/photo.png", samples::png(30, 30));
    const S3ObjectSummary before = listed("swap/photo.png");
    // The test depends on the ETag telling the versions apart; without one the cache key would
    // rest on size and date.
    ASSERT_TRUE(before.eTag);
    EXPECT_EQ(show(before), QStringLiteral("image"));
    EXPECT_EQ(pane->image().size(), QSize(30, 30));

    // The same key with other dimensions, so the picture's size tells which version is shown.
    put("swap/photo.png", samples::png(40, 20));
    const S3ObjectSummary after = listed("swap/photo.png");
    // No other object is chosen in between: the pane must notice the new ETag although the key is
    // unchanged.
    EXPECT_EQ(show(after), QStringLiteral("image"));
    EXPECT_EQ(pane->image().size(), QSize(40, 20)) << "the row's new version under the pane";

    show(put("swap/note.txt", QByteArray("note")));
    EXPECT_EQ(show(after), QStringLiteral("image"));
    EXPECT_EQ(pane->image().size(), QSize(40, 20)) << "chosen again";
    // The old version's picture stays under its own key, never under the new one.
    EXPECT_EQ(ImageCache::shared().image(ImageCache::objectKey(connection.id, bucket, after))->size(), QSize(40, 20));
}

// The answer for the first object is held at the proxy while the user moves on.
class FilePreviewHeldTest : public FilePreviewServerTest {
protected:
    void SetUp() override {
        FilePreviewServerTest::SetUp();
        // The proxy stands in front of the same server, and the credentials differ only in their
        // endpoint.
        proxy = std::make_unique<HoldingProxy>(server().endpoint());
        core::S3Credentials throughProxy = credentialsFor(server());
        throughProxy.endpoint = proxy->endpoint();
        // Waits until the service is configured, so that no fetch of a test can still take the
        // direct way to the server.
        viewModel->backgroundActor()->configureService(throughProxy).waitForFinished();
    }
    void TearDown() override {
        // TearDown runs even when SetUp has failed, so the proxy may not exist yet. Held answers
        // are let go first, so that no fetch is left waiting while the pane and the model are
        // destroyed.
        if (proxy)
            proxy->releaseAll();
        FilePreviewServerTest::TearDown();
        // The proxy goes last, because the service keeps its endpoint until the model is torn
        // down.
        proxy.reset();
    }
    std::unique_ptr<HoldingProxy> proxy;
};

TEST_F(FilePreviewHeldTest, AStaleFetchNeverPaints) {
    const S3ObjectSummary first = put("held/first.txt", QByteArray("first object"));
    const S3ObjectSummary second = put("held/second.txt", QByteArray("second object"));
    const int hold = proxy->hold(HoldingProxy::objectRequest("GET", bucket, "held/first"), 1,
                                 HoldingProxy::Phase::afterServer);
    pane->setObject(first);
    // Once the answer is held after the server, the first object's contents already exist and are
    // only waiting. The selection moves on at exactly this moment.
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(hold) == 1; }));
    EXPECT_EQ(pane->shownState(), QStringLiteral("loading"));
    QStringList states;
    QObject::connect(pane.get(), &FilePreviewContent::shownStateChanged,
                     [&](const QString& s) { states << s; });
    // settled() wants no fetch in flight while the first answer is still held, so this succeeds
    // only if moving on takes the first fetch out of the count.
    EXPECT_EQ(show(second), QStringLiteral("text"));
    proxy->release(hold);
    runEventLoopUntil([&] { return FilePreviewContent::fetchesInFlight() == 0; });
    // That nothing happens cannot be waited for, so a late answer gets 100 ms to reach the pane
    // before the checks.
    QTest::qWait(100);
    EXPECT_EQ(pane->textContent(), QStringLiteral("second object"));
    EXPECT_EQ(states.back(), QStringLiteral("text"));

    // The same with a change of bucket under the same key: the old bucket's answer is dropped.
    const int again = proxy->hold(HoldingProxy::objectRequest("GET", bucket, "held/first"), 1,
                                  HoldingProxy::Phase::afterServer);
    pane->setObject(first);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(again) == 1; }));
    const std::string other = makeBucket("preview");
    viewModel->s3Service()->uploadFile("the other bucket's", first.key, other, std::nullopt);
    // Only the model's bucket changes; the summary passed next is the very same one. The pane must
    // therefore tell objects apart by bucket as well as by key.
    viewModel->setSelectedBucketForTesting(S3BucketSummary{other, std::nullopt});
    // The summary still gives the old object's 12 bytes, while the 18 bytes of the other bucket's
    // object are shown in full.
    EXPECT_EQ(show(first), QStringLiteral("text"));
    proxy->release(again);
    runEventLoopUntil([&] { return FilePreviewContent::fetchesInFlight() == 0; });
    EXPECT_EQ(pane->textContent(), QStringLiteral("the other bucket's"));
}

TEST_F(FilePreviewHeldTest, QuickSelectionsKeepOneFetchAndShowTheLast) {
    std::vector<S3ObjectSummary> objects;
    for (int i = 0; i < 20; ++i)
        objects.push_back(
            put("many/page" + std::to_string(i) + ".txt", QByteArray("page ") + QByteArray::number(i)));
    // Every answer is slow, as from a distant server; the selection moves every few milliseconds.
    proxy->setDelay(std::chrono::milliseconds(300));
    int most = 0;
    for (const S3ObjectSummary& object : objects) {
        pane->setObject(object);
        // Runs the event loop long enough for a fetch to start. Twenty such waits take about 100
        // ms, well below the delay of 300 ms, so the selection normally reaches the last object
        // before the first answer arrives.
        QTest::qWait(5);
        most = std::max(most, FilePreviewContent::fetchesInFlight());
    }
    // The earlier fetches are cancelled: soon only the last is running.
    ASSERT_TRUE(runEventLoopUntil([&] { return FilePreviewContent::fetchesInFlight() <= 1; }, 2000));
    ASSERT_TRUE(runEventLoopUntil([&] { return settled(); }));
    // Each object's text carries its number, so a leftover answer from an earlier selection would
    // be seen here.
    EXPECT_EQ(pane->textContent(), QStringLiteral("page 19"));
    proxy->setDelay(std::chrono::milliseconds(0));
}

TEST_F(FilePreviewHeldTest, MovingOnDuringAQuickLookDownloadRemovesItsCopy) {
    const S3ObjectSummary archive = put("held/big.zip", samples::zip());
    const int hold = proxy->hold(HoldingProxy::objectRequest("GET", bucket, "held/big"), 1,
                                 HoldingProxy::Phase::afterServer);
    const auto folders = [] { return ownPreviewFolders(); };
    // Folders that were there before the download are remembered, so that only the new one is
    // judged.
    const QStringList earlier = folders();
    pane->setObject(archive);
    pane->loadQuickLookPreview();
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(hold) == 1; }));
    QStringList before;
    for (const QString& folder : folders())
        if (!earlier.contains(folder))
            before << folder;
    // The folder is made before the answer arrives, so there is already something to remove when
    // the selection moves.
    EXPECT_EQ(before.size(), 1);
    // The selection moves while the download is held, and only then is the answer released. It
    // arrives for an object that is no longer chosen.
    pane->setObject(put("held/after.txt", QByteArray("after")));
    proxy->release(hold);
    ASSERT_TRUE(runEventLoopUntil([&] { return settled(); }));
    EXPECT_FALSE(pane->quickLookURL());
    for (const QString& folder : before) {
        const QDir left(QuickLookCopies::rootFolder() + QLatin1Char('/') + folder);
        // On failure the message lists what is left in the folder, hidden files included, which
        // shows whether a partial or a finished file stayed behind.
        EXPECT_FALSE(left.exists()) << folder.toStdString() << " holds: "
                                    << left.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                                           .join(QLatin1Char(' '))
                                           .toStdString();
    }
}

} // namespace
} // namespace ferrowyn::test
