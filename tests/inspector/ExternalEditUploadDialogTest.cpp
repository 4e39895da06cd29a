/*
 * Runs the dialog that offers to upload an externally edited object, with a real view model behind
 * it and, where bytes matter, a test server reached through a proxy that can hold or fail
 * requests. A test registers a session with a local copy and raises the prompt for it before it
 * builds the dialog, because the dialog takes its session from the view model's current prompt. A
 * button or key then drives the view model, and the outcome is read from the session's hashes, the
 * prompt id, the toasts, the counted events and the object's bytes on the server.
 */
#include "app/browser/FileTreeNodeDisplay.h"
#include "app/model/Sha256Hex.h"
#include "app/preview/views/ExternalEditUploadDialog.h"
#include "app/storage/S3Service.h"
#include "inspector/InspectorTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <fstream>

namespace ferrowyn::test {
namespace {

class ExternalEditUploadDialogTest : public InspectorServerTest {
protected:
    // A session for `key` of `bucket` whose local copy now holds `contents`, prompted for.
    const ExternalEditSession& prompt(const std::string& bucket, const std::string& key, const std::string& contents,
                                const std::string& localName = "copy.md", const std::string& id = "S1") {
        // The id is part of the file name, so "S1" with "copy.md" gives "S1-copy.md" and sessions
        // with different ids never share a copy; using an id again overwrites its file.
        const std::filesystem::path path = files.path().toStdString() + "/" + id + "-" + localName;
        std::ofstream(path, std::ios::binary) << contents;
        ExternalEditSession session;
        session.id = id;
        // Size 3 matches the body "old" that the uploading tests put on the server, and the last
        // uploaded state set below.
        session.object = object(key, 3);
        session.bucket = bucket;
        session.dataSourceId = connection.id;
        session.localFile = path;
        // The hash and size describe what was just written, while the last uploaded state is that
        // of "old". The two must differ for the session to hold a change worth uploading.
        session.currentState = {sha256Hex(contents), std::int64_t(contents.size()), std::nullopt};
        session.lastUploadedState = ExternalEditFileState{sha256Hex("old"), 3, std::nullopt};
        viewModel->editing().addExternalEditSession(session);
        viewModel->showExternalEditUploadPromptForTesting(id);
        // Looked up again by id, because the local `session` ends with this function and must not
        // be what the caller refers to.
        return *viewModel->editing().externalEditSession(id);
    }

    std::unique_ptr<ExternalEditUploadDialog> showDialog() {
        auto dialog = std::make_unique<ExternalEditUploadDialog>(*viewModel);
        dialog->show();
        return dialog;
    }

    // Reads the object with the command line client instead of the view model, so the check rests
    // on what the server stored. A failed command is recorded with EXPECT, since gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    std::string serverBody(const std::string& bucket, const std::string& key) {
        const std::string path = files.path().toStdString() + "/read-back";
        const auto [status, output] = server().aws({"s3api", "get-object", "--bucket", bucket, "--key", key, path});
        EXPECT_EQ(status, 0) << output;
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(ExternalEditUploadDialogTest, SummaryAndLocation) {
    // The object itself is given 3 bytes, so a summary of 2048 shows that the size comes from the
    // local copy. No bucket is created, as nothing is sent here.
    prompt("notes-bucket", "docs/notes.md", std::string(2048, 'n'));
    auto dialog = showDialog();
    EXPECT_EQ(dialog->summaryText(), QStringLiteral("MD \u00B7 ") + byteCountText(2048));
    EXPECT_EQ(dialog->locationText(), QStringLiteral("notes-bucket / docs/notes.md"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("externalEditFileName"))->text(), QStringLiteral("notes.md"));
    EXPECT_EQ(dialog->width(), 448);

    // No extension anywhere and an empty local copy: no summary line at all.
    viewModel->dismissExternalEditUploadPrompt();
    dialog.reset();
    prompt("b", "README", "", "copy", "S2");
    dialog = showDialog();
    EXPECT_TRUE(dialog->summaryText().isEmpty());
    // isVisibleTo asks whether the label itself is hidden, whatever the state of the window around
    // it.
    EXPECT_FALSE(dialog->findChild<QLabel*>(QStringLiteral("externalEditSummary"))->isVisibleTo(dialog.get()));

    // A long key is shortened in the middle: the bucket and the end of the key stay.
    dialog.reset();
    // The key is 40 + 1 + 80 + 1 + 13 = 135 characters, far too long for a dialog 448 wide.
    const std::string deep = std::string(40, 'd') + "/" + std::string(80, 'e') + "/final-name.md";
    prompt("keep-bucket", deep, "x", "copy.md", "S3");
    dialog = showDialog();
    auto* location = dialog->findChild<QLabel*>(QStringLiteral("externalEditLocation"));
    // The shortened text may only appear once the layout has run, so the test waits for the
    // ellipsis character.
    ASSERT_TRUE(runEventLoopUntil([&] { return location->text().contains(QChar(0x2026)); }));
    EXPECT_TRUE(location->text().startsWith(QStringLiteral("keep-bucket")));
    EXPECT_TRUE(location->text().endsWith(QStringLiteral("final-name.md")));
    // The whole location is in its tool tip.
    EXPECT_TRUE(location->toolTip().startsWith(QStringLiteral("keep-bucket")));
    EXPECT_TRUE(location->toolTip().contains(QString::fromStdString(deep)))
        << location->toolTip().toStdString();
}

TEST_F(ExternalEditUploadDialogTest, UploadSendsTheLocalCopyAndClosesWhenDone) {
    const std::string bucket = makeBucket();
    put(bucket, "docs/notes.md", "old");
    prompt(bucket, "docs/notes.md", "new text from the editor");
    auto dialog = showDialog();
    QPointer<ExternalEditUploadDialog> watched(dialog.get());

    // The upload waits at the proxy: the sheet stays, its buttons are off, Escape and Return do nothing.
    const int hold = proxy->hold(HoldingProxy::objectRequest("PUT", bucket, "docs/notes.md"));
    // The hold is in place before the click; otherwise the PUT could pass the proxy before the
    // checks below run.
    dialog->uploadButton()->click();
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(hold) == 1; }, 20000));
    EXPECT_TRUE(viewModel->isExternalEditUploadPromptUploading());
    EXPECT_EQ(dialog->uploadButton()->text(), QStringLiteral("Uploading..."));
    for (QPushButton* button : {dialog->laterButton(), dialog->openButton(), dialog->uploadButton()})
        EXPECT_FALSE(button->isEnabled());
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    // An ordinary close request is refused as well while the upload runs.
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());
    // The contents count as prompted for as soon as the upload starts, not when it succeeds.
    EXPECT_EQ(viewModel->editing().externalEditSessions().at("S1").lastPromptedHash, sha256Hex("new text from the editor"));

    proxy->release(hold);
    ASSERT_TRUE(runEventLoopUntil([&] { return !dialog->isVisible(); }, 20000));
    EXPECT_EQ(serverBody(bucket, "docs/notes.md"), "new text from the editor");
    EXPECT_FALSE(viewModel->externalEditUploadPromptSessionId().has_value());
    EXPECT_FALSE(viewModel->isExternalEditUploadPromptUploading());
    EXPECT_FALSE(viewModel->externalEditUploadPromptSessionId());
    EXPECT_EQ(viewModel->editing().externalEditSessions().at("S1").lastUploadedState->hash,
              sha256Hex("new text from the editor"));
    EXPECT_EQ(countEvents("file.external_edit_upload"), 1u);
    EXPECT_EQ(toasts, (std::vector<std::string>{"Changes uploaded"}));
}

TEST_F(ExternalEditUploadDialogTest, UploadGoesToTheConnectionTheCopyCameFrom) {
    const std::string bucket = makeBucket();
    put(bucket, "a.md", "old");
    prompt(bucket, "a.md", "edited while another connection was open");
    // Another connection is open now, one that answers nothing.
    core::S3Credentials nowhere = credentialsFor(server());
    nowhere.endpoint = "http://127.0.0.1:9";
    const DataSource other = serverConnection("Elsewhere", nowhere);
    // Both connections stay listed, so the session's data source id can still be resolved after
    // the current one changes.
    viewModel->setDataSourcesForTesting(std::vector<DataSource>{connection, other});
    viewModel->setCurrentDataSourceForTesting(other);
    // The open service also points nowhere, so the upload can only succeed through the session's
    // own connection.
    viewModel->setS3ServiceForTesting(std::make_shared<S3Service>(nowhere));
    auto dialog = showDialog();
    dialog->uploadButton()->click();
    ASSERT_TRUE(runEventLoopUntil([&] { return !dialog->isVisible(); }, 30000));
    EXPECT_EQ(serverBody(bucket, "a.md"), "edited while another connection was open");
    EXPECT_EQ(toasts, (std::vector<std::string>{"Changes uploaded"}));
}

TEST_F(ExternalEditUploadDialogTest, AFailedUploadIsReportedAndChangesNothing) {
    const std::string bucket = makeBucket();
    put(bucket, "a.md", "old");
    prompt(bucket, "a.md", "edited");
    auto dialog = showDialog();
    // Without a limit the hold also catches repeated PUTs, so a retry cannot turn the failure into
    // a success.
    const int hold = proxy->hold(HoldingProxy::objectRequest("PUT", bucket, "a.md"), HoldingProxy::unlimited);
    proxy->fail(hold);
    dialog->uploadButton()->click();
    ASSERT_TRUE(runEventLoopUntil([&] { return !dialog->isVisible(); }, 30000));
    EXPECT_EQ(serverBody(bucket, "a.md"), "old");
    EXPECT_EQ(viewModel->editing().externalEditSessions().at("S1").lastUploadedState->hash, sha256Hex("old"));
    EXPECT_EQ(toasts, (std::vector<std::string>{"Upload failed"}));
}

TEST_F(ExternalEditUploadDialogTest, LaterRemembersTheContentsAndClears) {
    const std::string bucket = makeBucket();
    put(bucket, "a.md", "old");
    prompt(bucket, "a.md", "edited");
    auto dialog = showDialog();
    QTest::keyClick(dialog.get(), Qt::Key_Escape); // Later's shortcut
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(viewModel->editing().externalEditSessions().at("S1").lastPromptedHash, sha256Hex("edited"));
    EXPECT_FALSE(viewModel->externalEditUploadPromptSessionId().has_value());
    EXPECT_FALSE(viewModel->externalEditUploadPromptSessionId());
    EXPECT_EQ(countEvents("file.external_edit_upload_later"), 1u);
    // Nothing signals that a prompt did not come, so the loop simply runs for 200 ms to give a
    // wrong one time to appear.
    runEventLoop(200);
    // The same contents are not asked about again, and nothing was uploaded.
    EXPECT_FALSE(viewModel->externalEditUploadPromptSessionId().has_value());
    EXPECT_EQ(serverBody(bucket, "a.md"), "old");

    // Edited again: the next look at the sessions asks again.
    std::ofstream(viewModel->editing().externalEditSessions().at("S1").localFile, std::ios::binary) << "edited twice";
    QCoro::waitFor(viewModel->pollExternalEditSessions());
    // (The prompt is raised only while the application is active, as it is here.)
    ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
    EXPECT_TRUE(viewModel->externalEditUploadPromptSessionId().has_value());
    EXPECT_EQ(viewModel->externalEditUploadPromptSessionId(), "S1");
    // Two prompts were shown but one event is counted: the one forced by the helper leaves none.
    EXPECT_EQ(countEvents("file.external_edit_upload_prompt"), 1u);
}

TEST_F(ExternalEditUploadDialogTest, OpenFileOpensTheLocalCopy) {
    const ExternalEditSession& session = prompt("b", "a.md", "edited");
    std::vector<std::filesystem::path> opened;
    viewModel->setOpenLocalFileForTesting([&](const std::filesystem::path& path) {
        opened.push_back(path);
        return true;
    });
    auto dialog = showDialog();
    dialog->openButton()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(opened, (std::vector<std::filesystem::path>{session.localFile}));
    EXPECT_FALSE(viewModel->externalEditUploadPromptSessionId().has_value());
    EXPECT_EQ(countEvents("file.external_edit_open_from_prompt"), 1u);

    // A refused open says so.
    viewModel->setOpenLocalFileForTesting([](const std::filesystem::path&) { return false; });
    // Opening the file cleared the prompt, so it has to be raised again before another dialog is
    // shown.
    prompt("b", "a.md", "edited");
    dialog = showDialog();
    dialog->openButton()->click();
    // The list holds the whole test's toasts, so this also shows that the successful open raised
    // none.
    EXPECT_EQ(toasts, (std::vector<std::string>{"Failed to open file"}));
}

TEST_F(ExternalEditUploadDialogTest, ASessionThatIsGoneClosesAtOnce) {
    viewModel->showExternalEditUploadPromptForTesting("missing");
    auto dialog = showDialog();
    ASSERT_TRUE(runEventLoopUntil([&] { return !dialog->isVisible(); }));
    // Without a session the buttons are never built, so the accessor gives null and must not be
    // used unchecked.
    EXPECT_EQ(dialog->uploadButton(), nullptr);
}

} // namespace
} // namespace ferrowyn::test
