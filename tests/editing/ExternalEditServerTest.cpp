#include "app/model/Sha256Hex.h"
#include "editing/EditingTestSupport.h"

#include <sys/stat.h>

#include <algorithm>

namespace ferrowyn::test {
namespace {

class ExternalEditServerTest : public EditingServerTest {
protected:
    // Opens the object for external editing and returns its session.
    const ExternalEditSession& startSession(const std::string& key) {
        const auto summary = viewModel->objectSummaryForKey(key);
        EXPECT_TRUE(summary) << key;
        temporaryDownloadQuestions.clear();
        run(viewModel->openInExternalEditor(*summary));
        EXPECT_EQ(temporaryDownloadQuestions, QStringList{QStringLiteral("Open file")});
        const auto id = viewModel->externalEditSessionID(*summary);
        EXPECT_TRUE(id && viewModel->editing().externalEditSessions().count(*id)) << key;
        return viewModel->editing().externalEditSessions().at(*id);
    }

    static void writeInPlace(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }

    // As most editors save: a new file beside the old one, renamed over it.
    static void writeByRename(const std::filesystem::path& file, const std::string& text) {
        const std::filesystem::path staging = file.string() + ".swp~";
        std::ofstream(staging, std::ios::binary) << text;
        std::filesystem::rename(staging, file);
    }

    bool promptShown(int milliseconds = 5000) {
        return runEventLoopUntil([&] { return shown->isOpen<ExternalEditUploadRequest>(); }, milliseconds);
    }

    bool contains(const std::string& toast) const {
        return std::find(toasts.begin(), toasts.end(), toast) != toasts.end();
    }
};

unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

TEST_F(ExternalEditServerTest, ASessionKeepsAPrivateCopyOpenInTheDefaultApplication) {
    const std::string bucket = makeBucket();
    put(bucket, "docs/plan.md", "first draft");
    open(bucket);
    const ExternalEditSession& session = startSession("docs/plan.md");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], session.localFile);
    EXPECT_EQ(session.id, connection.id.toString() + "::" + bucket + "::docs/plan.md");
    EXPECT_EQ(session.bucket, bucket);
    EXPECT_EQ(session.currentState.hash, sha256Hex("first draft"));
    EXPECT_EQ(session.lastUploadedState->hash, sha256Hex("first draft"));
    ASSERT_TRUE(session.originalRemoteMetadata);
    EXPECT_TRUE(session.originalRemoteMetadata->eTag);
    // The copy is the user's alone, and so is every folder down to it from the cache's root.
    EXPECT_EQ(modeOf(session.localFile), 0600u);
    std::filesystem::path folder = session.localFile.parent_path();
    const std::filesystem::path root = viewModel->localCacheURL("FerrowynExternalEditCache");
    for (; folder != root.parent_path() && folder.has_parent_path(); folder = folder.parent_path())
        EXPECT_EQ(modeOf(folder), 0700u) << folder; // docs, bucket, connection, cache root
    EXPECT_EQ(session.localFile.lexically_relative(root).begin()->string(), connection.id.toString());
    EXPECT_EQ(countEvents("file.external_edit_open"), 1u);

    // Opening again reuses the copy: nothing is downloaded again.
    const auto gets = HoldingProxy::objectRequest("GET", bucket, "docs/plan.md");
    const std::size_t before = proxy->requestCount(gets);
    writeInPlace(session.localFile, "local edit");
    startSession("docs/plan.md");
    EXPECT_EQ(proxy->requestCount(gets), before);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(viewModel->editing().externalEditSessions().size(), 1u);

    // Deleting the copy ends the session, and the monitor with it.
    std::filesystem::remove(session.localFile);
    ASSERT_TRUE(runEventLoopUntil([&] { return viewModel->editing().externalEditSessions().empty(); }, 5000));
    EXPECT_FALSE(viewModel->editing().isExternalEditMonitorRunning());
}

TEST_F(ExternalEditServerTest, ChangesInPlaceAndByRenameRaiseThePromptOncePerContent) {
    const std::string bucket = makeBucket();
    put(bucket, "a.txt", "alpha");
    open(bucket);
    const std::string id = startSession("a.txt").id;
    const std::filesystem::path file = viewModel->editing().externalEditSessions().at(id).localFile;
    EXPECT_FALSE(promptShown(1500)); // nothing changed yet

    writeInPlace(file, "alpha, edited in place");
    ASSERT_TRUE(promptShown());
    EXPECT_EQ(viewModel->externalEditUploadPromptSessionId(), id);
    viewModel->postponeExternalEditUpload(); // Later
    EXPECT_FALSE(shown->isOpen<ExternalEditUploadRequest>());

    // Saved again with the same bytes: no new prompt.
    writeByRename(file, "alpha, edited in place");
    EXPECT_FALSE(promptShown(2500));

    // Another content, saved by renaming a new file over the copy: asked again.
    writeByRename(file, "alpha, renamed over");
    ASSERT_TRUE(promptShown());
    EXPECT_EQ(viewModel->editing().externalEditSessions().at(id).currentState.hash, sha256Hex("alpha, renamed over"));
    viewModel->postponeExternalEditUpload();
    // And the watch survived the rename: an edit in place after it is seen too.
    writeInPlace(file, "alpha, after the rename");
    ASSERT_TRUE(promptShown());
    EXPECT_EQ(countEvents("file.external_edit_upload_prompt"), 3u);
    EXPECT_EQ(countEvents("file.external_edit_upload_later"), 2u);

    // Back to the uploaded bytes: the remembered answer is forgotten.
    viewModel->postponeExternalEditUpload();
    writeInPlace(file, "alpha");
    ASSERT_TRUE(runEventLoopUntil([&] { return !viewModel->editing().externalEditSessions().at(id).lastPromptedHash; }, 5000));
    EXPECT_EQ(serverBody(bucket, "a.txt"), "alpha");
}

TEST_F(ExternalEditServerTest, OpenFileAsksAgainAndUploadChangesAppliesTheObjectEverywhere) {
    const std::string bucket = makeBucket();
    put(bucket, "notes/todo.txt", "one");
    open(bucket);
    viewModel->selectObjectInTree({"notes/todo.txt"});
    viewModel->setPreviewObjectForTesting(viewModel->selectedObject());
    const std::string id = startSession("notes/todo.txt").id;
    writeInPlace(viewModel->editing().externalEditSessions().at(id).localFile, "one, two, three");
    ASSERT_TRUE(promptShown());

    // "Open file": the copy opens again; the same content is offered on the next check.
    viewModel->openExternalEditFileFromPrompt();
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_FALSE(shown->isOpen<ExternalEditUploadRequest>());
    run(viewModel->checkExternalEditSessions());
    EXPECT_TRUE(shown->isOpen<ExternalEditUploadRequest>());

    // "Upload changes".
    run(viewModel->uploadExternalEditFromPrompt());
    EXPECT_EQ(serverBody(bucket, "notes/todo.txt"), "one, two, three");
    EXPECT_FALSE(shown->isOpen<ExternalEditUploadRequest>());
    EXPECT_TRUE(contains("Changes uploaded"));
    const ExternalEditSession& session = viewModel->editing().externalEditSessions().at(id);
    EXPECT_EQ(session.lastUploadedState->hash, sha256Hex("one, two, three"));
    EXPECT_FALSE(session.lastPromptedHash);
    EXPECT_EQ(session.object.size, 15);
    EXPECT_EQ(listed("notes/todo.txt")->size, 15);
    EXPECT_EQ(viewModel->selectedObject()->size, 15);
    EXPECT_EQ(viewModel->previewObject()->size, 15);
    std::ifstream copy(viewModel->downloadCacheFileURL(*listed("notes/todo.txt")), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), std::istreambuf_iterator<char>()), "one, two, three");
    // Nothing new to offer afterwards.
    EXPECT_FALSE(promptShown(1500));
    EXPECT_EQ(viewModel->nextExternalEditSessionNeedingPrompt(), std::nullopt);
}

TEST_F(ExternalEditServerTest, AnUploadDuringAMoveInTheBucketOrOverARemoteChangeWaitsForTheUser) {
    const std::string bucket = makeBucket();
    put(bucket, "a.txt", "alpha");
    open(bucket);
    const std::string id = startSession("a.txt").id;
    writeInPlace(viewModel->editing().externalEditSessions().at(id).localFile, "local");
    viewModel->setActiveMoveBucketNameForTesting(bucket);
    viewModel->setActiveMoveDataSourceIDForTesting(connection.id);
    EXPECT_FALSE(run(viewModel->uploadExternalEditSession(id)));
    EXPECT_TRUE(contains("Wait for the move to finish"));
    EXPECT_EQ(serverBody(bucket, "a.txt"), "alpha");
    EXPECT_FALSE(viewModel->editing().externalEditSessions().at(id).isUploading);
    viewModel->setActiveMoveBucketNameForTesting(std::nullopt);
    viewModel->setActiveMoveDataSourceIDForTesting(std::nullopt);

    // Someone else changed the object meanwhile: Cancel keeps theirs, Overwrite puts ours.
    put(bucket, "a.txt", "theirs, longer");
    answers = {1};
    EXPECT_FALSE(run(viewModel->uploadExternalEditSession(id)));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, QStringLiteral("File changed remotely"));
    EXPECT_EQ(serverBody(bucket, "a.txt"), "theirs, longer");
    answers = {0};
    EXPECT_TRUE(run(viewModel->uploadExternalEditSession(id)));
    EXPECT_EQ(serverBody(bucket, "a.txt"), "local");
    EXPECT_EQ(countEvents("file.external_edit_stale_confirm"), 1u);
}

TEST_F(ExternalEditServerTest, AnUploadLandsInItsOwnBucketWhenTheBrowserShowsAnother) {
    const std::string bucket = makeBucket();
    const std::string other = makeBucket();
    put(bucket, "same.txt", "original");
    put(other, "same.txt", "the other bucket's file");
    open(bucket);
    const std::string id = startSession("same.txt").id;
    writeInPlace(viewModel->editing().externalEditSessions().at(id).localFile, "edited elsewhere");
    // The upload waits at the server while the user opens the other bucket.
    const int hold = proxy->hold(HoldingProxy::objectRequest("PUT", bucket, "same.txt"));
    bool uploaded = false;
    bool finished = false;
    [](S3ViewModel* model, std::string id, bool* uploaded, bool* finished) -> QCoro::Task<> {
        *uploaded = co_await model->uploadExternalEditSession(id);
        *finished = true;
    }(viewModel.get(), id, &uploaded, &finished);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(hold) == 1; }, 20000));
    EXPECT_TRUE(viewModel->editing().externalEditSessions().at(id).isUploading);
    open(other);
    proxy->release(hold);
    ASSERT_TRUE(runEventLoopUntil([&] { return finished; }, 20000));
    ASSERT_TRUE(uploaded);
    EXPECT_FALSE(viewModel->editing().externalEditSessions().at(id).isUploading);
    EXPECT_EQ(serverBody(bucket, "same.txt"), "edited elsewhere");
    EXPECT_EQ(serverBody(other, "same.txt"), "the other bucket's file");
    // The listing on show (the other bucket) keeps its own object.
    EXPECT_EQ(listed("same.txt")->size, 23);
    // The edited bucket's cached listing has the new size.
    const auto& cached = viewModel->objectCache().at(S3ViewModel::bucketCacheKey(connection.id, bucket));
    const auto it = std::find_if(cached.begin(), cached.end(), [](const S3ObjectSummary& o) { return o.key == "same.txt"; });
    ASSERT_NE(it, cached.end());
    EXPECT_EQ(it->size, 16);
}

TEST_F(ExternalEditServerTest, AnEditOpenedWhileTheUserOpensAnotherBucketStaysWithItsOwnBucket) {
    const std::string bucket = makeBucket();
    const std::string other = makeBucket();
    put(bucket, "same.txt", "the edited bucket's text");
    put(other, "same.txt", "the other bucket's");
    open(bucket);
    const S3ObjectSummary object = *viewModel->objectSummaryForKey("same.txt");
    // The download waits at the server while the user opens the other bucket.
    const int hold = proxy->hold(HoldingProxy::objectRequest("GET", bucket, "same.txt"));
    bool finished = false;
    [](S3ViewModel* model, S3ObjectSummary object, bool* finished) -> QCoro::Task<> {
        co_await model->openInExternalEditor(object);
        *finished = true;
    }(viewModel.get(), object, &finished);
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy->heldCount(hold) == 1; }, 20000));
    open(other);
    proxy->release(hold);
    ASSERT_TRUE(runEventLoopUntil([&] { return finished; }, 20000));

    // The session, its copy and its reference are the edited bucket's.
    const std::string id = connection.id.toString() + "::" + bucket + "::same.txt";
    ASSERT_EQ(viewModel->editing().externalEditSessions().count(id), 1u);
    EXPECT_EQ(viewModel->editing().externalEditSessions().size(), 1u);
    const ExternalEditSession& session = viewModel->editing().externalEditSessions().at(id);
    EXPECT_EQ(session.bucket, bucket);
    EXPECT_EQ(session.currentState.hash, sha256Hex("the edited bucket's text"));
    EXPECT_NE(session.localFile.string().find("/" + bucket + "/"), std::string::npos) << session.localFile;
    ASSERT_TRUE(session.originalRemoteMetadata && session.originalRemoteMetadata->eTag);
    EXPECT_EQ(S3ViewModel::normalizedETag(session.originalRemoteMetadata->eTag),
              S3ViewModel::normalizedETag(awsText({"s3api", "head-object", "--bucket", bucket, "--key", "same.txt",
                                                   "--query", "ETag"})));

    // Its upload replaces the edited bucket's object, never the other's.
    writeInPlace(session.localFile, "edited");
    EXPECT_TRUE(run(viewModel->uploadExternalEditSession(id)));
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(serverBody(bucket, "same.txt"), "edited");
    EXPECT_EQ(serverBody(other, "same.txt"), "the other bucket's");
}

TEST_F(ExternalEditServerTest, AnEditStartsFromTheServersBytesAndAsksBeforeReplacingALaterChange) {
    const std::string bucket = makeBucket();
    put(bucket, "a.txt", "version 1");
    open(bucket);
    // Opened once (the question answered by the fixture): its copy is in the download cache.
    run(viewModel->openInDefaultApp(*viewModel->objectSummaryForKey("a.txt")));
    ASSERT_EQ(opened.size(), 1u);
    // A colleague replaces it with text of the same size.
    put(bucket, "a.txt", "version 2");
    const ExternalEditSession& session = startSession("a.txt");
    EXPECT_EQ(session.currentState.hash, sha256Hex("version 2"));
    std::ifstream copy(session.localFile, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), std::istreambuf_iterator<char>()), "version 2");

    // Another change on the server after the edit began is asked about.
    const std::string id = session.id;
    writeInPlace(session.localFile, "version 2, edited");
    put(bucket, "a.txt", "version 3");
    answers = {1}; // Cancel
    EXPECT_FALSE(run(viewModel->uploadExternalEditSession(id)));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, QStringLiteral("File changed remotely"));
    EXPECT_EQ(serverBody(bucket, "a.txt"), "version 3");
}

} // namespace
} // namespace ferrowyn::test
