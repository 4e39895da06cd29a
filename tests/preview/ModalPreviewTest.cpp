// The Preview command over a real view model and the local S3 server: the copy it announces, the
// failure it reports, and a second preview asked for while the first one's answer is held.

#include "app/preview/views/ModalPreview.h"
#include "app/preview/views/QuickLookPanel.h"
#include "app/preview/QuickLookCopies.h"
#include "app/services/AppSettingsManager.h"
#include "browser/OperationsTestSupport.h"
#include "preview/OwnPreviewCopies.h"
#include "preview/PreviewSamples.h"
#include "support/HoldingProxy.h"
#include "support/ScriptedPrompter.h"


#include <QDir>
#include <QTemporaryDir>
#include <QFile>

namespace ferrowyn::test {
namespace {

// Fixture for previews that download a copy and announce its URL. The model's background service
// runs through a proxy that can hold answers and count requests, and the questions asked and the
// URLs announced are recorded for the tests.
class ModalPreviewTest : public ops::OperationsTest {
protected:
    void SetUp() override {
        OperationsTest::SetUp();
        bucket = makeBucket("modal");
        open(bucket, {});
        proxy = std::make_unique<HoldingProxy>(server().endpoint());
        core::S3Credentials throughProxy = credentialsFor(server());
        throughProxy.endpoint = proxy->endpoint();
        // Waits for the new configuration, so that the downloads of a test pass through the proxy
        // from the first one on.
        viewModel->backgroundActor()->configureService(throughProxy).waitForFinished();
        // The "Preview file" question, answered by the test.
        prompter = ScriptedPrompter::installOn(*viewModel);
        prompter->onAlert = [this](const Alert& alert) {
            // Title, message and first button are joined into one string, so a test can compare
            // the whole question at once.
            questions << alert.title + "|" + alert.message + "|" + alert.buttons.value(0);
            // The flag is read when the question comes, so a test can decline one preview and
            // accept the next.
            return AlertAnswer{answer ? 0 : 1, false};
        };
        modal = std::make_unique<ModalPreview>(*viewModel);
        // The hub is one instance for the whole process. With the modal as context object, the
        // connection ends when the modal is destroyed.
        QObject::connect(&QuickLookHub::instance(), &QuickLookHub::presentQuickLookPreview, modal.get(),
                         [this](const QUrl& url) { announced << url; });
    }
    void TearDown() override {
        // Held answers are released first so that no download is left waiting. The modal goes
        // before the model it refers to, and the proxy after both.
        proxy->releaseAll();
        modal.reset();
        OperationsTest::TearDown();
        proxy.reset();
    }
    S3ObjectSummary put(const std::string& key, const QByteArray& bytes) {
        viewModel->s3Service()->uploadFile(samples::str(bytes), key, bucket, std::nullopt);
        return ops::summary(key, bytes.size());
    }

    std::string bucket;
    std::unique_ptr<HoldingProxy> proxy;
    std::unique_ptr<ModalPreview> modal;
    // In the order in which copies become ready, which need not be the order in which they were
    // asked for.
    QList<QUrl> announced;
    QStringList questions;
    std::shared_ptr<ScriptedPrompter> prompter;
    bool answer = true;
};

TEST_F(ModalPreviewTest, TwoPreviewsRunIndependentlyAndAFailureIsReported) {
    const S3ObjectSummary report = put("docs/report.pdf", samples::pdf(1));
    const S3ObjectSummary notes = put("docs/notes.txt", QByteArray("notes"));
    // The rule matches the report's key only, so the download of the notes passes while the report
    // waits.
    const int hold = proxy->hold(HoldingProxy::objectRequest("GET", bucket, "docs/report"), 1,
                                 HoldingProxy::Phase::afterServer);
    modal->showModalPreview(report);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(hold) == 1; }));
    EXPECT_TRUE(viewModel->editing().isLoadingPreview());
    // The person asks for another preview while the first one waits.
    modal->showModalPreview(notes);
    // The preview asked for second is announced first: it does not queue behind the held one.
    ASSERT_TRUE(runEventLoopUntil([&] { return announced.size() == 1; }));
    EXPECT_TRUE(announced[0].toLocalFile().endsWith(QStringLiteral("/notes.txt")));
    proxy->release(hold);
    ASSERT_TRUE(runEventLoopUntil([&] { return announced.size() == 2; }));
    EXPECT_TRUE(announced[1].toLocalFile().endsWith(QStringLiteral("/report.pdf")));
    EXPECT_FALSE(viewModel->editing().isLoadingPreview());
    // Both copies must still exist, so the later preview has not replaced or removed the earlier
    // one's file.
    for (const QUrl& url : announced)
        EXPECT_TRUE(QFile::exists(url.toLocalFile())) << url.toLocalFile().toStdString();
    EXPECT_NE(std::find(events.begin(), events.end(), "preview.show_modal"), events.end());

    // A listed object deleted meanwhile: "Preview failed", no copy left behind.
    const S3ObjectSummary gone = put("docs/gone.txt", QByteArray("gone"));
    viewModel->s3Service()->deleteFile(gone.key, bucket);
    // Taken before the failing preview; an equal list afterwards shows that its folder was removed
    // again.
    const QStringList before = ownPreviewFolders();
    modal->showModalPreview(gone);
    ASSERT_TRUE(runEventLoopUntil([&] { return !toasts.empty() && lastToast().title == "Preview failed"; }));
    // rfind() with position 0 gives 0 only when the message starts with this prefix. What follows
    // is the cause of the failure and is left open.
    EXPECT_EQ(lastToast().message.rfind("Failed to preview file: ", 0), 0u) << lastToast().message;
    EXPECT_EQ(announced.size(), 2);
    EXPECT_FALSE(viewModel->editing().isLoadingPreview());
    EXPECT_EQ(ownPreviewFolders(), before);

    // Closing the panel of a copy removes that copy; the end of the session removes the rest.
    QuickLookCopies::removeCopy(announced[0]);
    // Only this copy goes; the other one stays until the modal is destroyed.
    EXPECT_FALSE(QFile::exists(announced[0].toLocalFile()));
    // Destroying the modal is the end of the session, and it removes the copy that was never
    // closed.
    modal.reset();
    EXPECT_FALSE(QFile::exists(announced[1].toLocalFile()));
}

TEST_F(ModalPreviewTest, ThePreviewAsksFirstShowsItsProgressAndAFolderIsDownloaded) {
    const S3ObjectSummary notes = put("docs/notes.txt", QByteArray("notes"));
    // The same matcher is used to count the downloads and, later, to hold one.
    const auto gets = HoldingProxy::objectRequest("GET", bucket, "docs/notes.txt");
    bool loading = false;
    // Once set, the flag stays set, so even a short loading phase that ended before the check
    // would be noticed.
    QObject::connect(&viewModel->editing(), &Editing::previewLoadingChanged, viewModel.get(),
                     [&](bool now) { loading = loading || now; });

    // Declined: nothing is fetched.
    answer = false;
    modal->showModalPreview(notes);
    // Gives a download that should not happen the time to start, since its absence cannot be
    // waited for.
    runEventLoop(50);
    // Fatal, because the next line reads the first entry.
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0],
              QStringLiteral("Preview file|This will download the file to a temporary directory and then "
                             "show a preview.\n\nYou can change this behavior later in "
                             "Settings > General.|Preview"));
    EXPECT_EQ(proxy->requestCount(gets), 0u);
    EXPECT_FALSE(loading);
    EXPECT_TRUE(announced.isEmpty());

    // Confirmed: "Preparing preview" while the copy is fetched, then the panel is asked for.
    answer = true;
    const int hold = proxy->hold(gets);
    modal->showModalPreview(notes);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(hold) == 1; }));
    EXPECT_EQ(lastToast().title, "Preparing preview");
    EXPECT_TRUE(viewModel->editing().isLoadingPreview());
    proxy->release(hold);
    ASSERT_TRUE(runEventLoopUntil([&] { return announced.size() == 1; }));
    EXPECT_FALSE(viewModel->editing().isLoadingPreview());

    // A folder's preview is its download.
    QTemporaryDir downloads;
    // The settings live on the stack while the model keeps a pointer to them, so they must be
    // detached before this scope ends.
    AppSettingsManager settings(*defaults);
    viewModel->setSettingsManagerForTesting(&settings);
    prompter->answerFolder(std::filesystem::path(downloads.path().toStdString()));
    // SetUp opened the bucket with an empty listing; here the model gets the real one, which
    // contains the file inside the folder.
    open(bucket, listingOf(bucket));
    // The trailing slash and the size 0 describe a folder.
    modal->showModalPreview(ops::summary("docs/", 0));
    ASSERT_TRUE(runEventLoopUntil([&] { return QFile::exists(downloads.path() + QStringLiteral("/docs/notes.txt")); }));
    // The file can be on disk before the operation has finished, and the settings may be taken
    // away only after it has.
    ASSERT_TRUE(runEventLoopUntil([&] { return !viewModel->isProcessingFiles(); }));
    viewModel->setSettingsManagerForTesting(nullptr);
    // One question was declined and one accepted; the folder's download added none.
    EXPECT_EQ(questions.size(), 2);
}

TEST_F(ModalPreviewTest, ArchivedObjectsAreNotDownloaded) {
    // Held in the archive by the server too: the check reads it again before any download.
    S3ObjectSummary cold = put("cold/scan.png", samples::png());
    // Copying the object onto itself with another storage class changes the class on the server.
    // The exit code must be 0, or the rest would test an ordinary object.
    ASSERT_EQ(server()
                  .aws({"s3api", "copy-object", "--bucket", bucket, "--key", "cold/scan.png", "--copy-source",
                        bucket + "/cold/scan.png", "--storage-class", "DEEP_ARCHIVE"})
                  .first,
              0);
    // The local summary is brought into line with the server, so both tell the same story.
    cold.storageClass = "DEEP_ARCHIVE";
    modal->showModalPreview(cold);
    runEventLoop(100);
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_FALSE(viewModel->editing().isLoadingPreview());
    // Only GET requests for objects below cold/ are counted, so a check that reads just the
    // object's metadata does not matter here.
    EXPECT_EQ(proxy->requestCount(HoldingProxy::objectRequest("GET", bucket, "cold/")), 0u);
}

// "Show warning before opening or previewing file": a preview asks first while it is on, downloads
// nothing when declined, and asks nothing once it is off.
TEST_F(ModalPreviewTest, ThePreviewAsksFirstWhileTheWarningIsOn) {
    const S3ObjectSummary notes = put("docs/warned.txt", QByteArray("warned"));
    answer = false;
    modal->showModalPreview(notes);
    runEventLoop(100);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].startsWith(QStringLiteral("Preview file|")));
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_EQ(proxy->requestCount(HoldingProxy::objectRequest("GET", bucket, "docs/warned")), 0u);

    answer = true;
    // The same object again: the earlier refusal is not remembered, and the question comes a
    // second time.
    modal->showModalPreview(notes);
    ASSERT_TRUE(runEventLoopUntil([&] { return announced.size() == 1; }));
    EXPECT_EQ(questions.size(), 2);

    AppSettingsManager settings(*defaults);
    // A copy is changed and handed back, and only then is the manager given to the model.
    AppSettings off = settings.settings();
    off.general.showOpenWarning = false;
    settings.setSettings(off);
    viewModel->setSettingsManagerForTesting(&settings);
    // The question count stays at 2 while a second URL is announced, so the preview went ahead
    // without asking.
    modal->showModalPreview(notes);
    ASSERT_TRUE(runEventLoopUntil([&] { return announced.size() == 2; }));
    EXPECT_EQ(questions.size(), 2);
    // Detached before the local settings manager goes out of scope.
    viewModel->setSettingsManagerForTesting(nullptr);
}

} // namespace
} // namespace ferrowyn::test
