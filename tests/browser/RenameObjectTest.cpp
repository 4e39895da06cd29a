/*
 * Renames files and folders through the view model and compares what the server holds afterwards
 * with what the user is shown. A typical test fills a new bucket, gives the view model a listing
 * with open(), drives renameObject() to its end with run(), and then reads keys and bodies back
 * from the server. Toasts, the error message, the selection and the journal of folder renames are
 * checked beside them. One table test needs no server: it pins down which errors count as "not
 * found". Another test steps in between the copies and the deletions of a folder rename by holding
 * an answer in a proxy.
 */
#include "OperationsTestSupport.h"

#include "app/move/S3MoveJournalStore.h"
#include "app/storage/S3ServiceError.h"
#include "core/S3ClientError.h"
#include "support/HoldingProxy.h"
#include "support/KeyFiller.h"
#include "support/NonAsciiNames.h"
#include "support/Process.h"

#include <QCoro/QCoroTimer>

namespace ferrowyn::test::ops {
namespace {

class RenameObjectTest : public OperationsTest {
protected:
    void SetUp() override {
        OperationsTest::SetUp();
        // The view model and journalRecords() each work on this path on their own, so the folder
        // must be set before a rename starts. Otherwise the count would be taken from a journal
        // the rename never wrote to.
        journalFolder = makeTemporaryDirectory("ferrowyn-rename");
        viewModel->setMoveJournalFolderForTesting(journalFolder);
    }
    // Records a folder rename left in its journal.
    std::size_t journalRecords() { return S3MoveJournalStore(journalFolder).loadAll().size(); }

    std::string journalFolder;
    // Reads the bytes from the server rather than from anything the view model shows, so a rename
    // that only changed the listing would be noticed.
    std::string body(const std::string& bucket, const std::string& key) {
        return viewModel->s3Service()->downloadObject(key, bucket, std::nullopt, std::nullopt);
    }
    void put(const std::string& bucket, const std::string& key, const std::string& data) {
        viewModel->s3Service()->uploadFile(data, key, bucket, std::nullopt);
    }
};

// The message is a neutral word, so that nothing but the status and the code can decide a case. An
// absent code stands for the answer to a HEAD request, which has no body to carry one.
core::S3ClientError clientError(long status, std::optional<std::string> code) {
    core::S3ClientError::Details details;
    details.httpStatus = status;
    details.code = std::move(code);
    details.message = "answer";
    return core::S3ClientError(details);
}

TEST(RenameNotFound, DecidedByStatusAndCodeNeverByWords) {
    struct Case {
        std::string name;
        std::function<bool()> test;
        bool expected;
    };
    // The error is taken by reference to the base class, so its real type is still there for
    // isNotFoundError() to look at.
    const auto check = [](const std::exception& error) { return S3ViewModel::isNotFoundError(error); };
    // The pairs differ in one respect at a time. The words "not found" with status 403 are
    // refused, while a bare 404 with any text is accepted, also inside a wrapped error.
    // NoSuchBucket is the exception among the 404 answers: it speaks of the bucket, not of the
    // key.
    const std::vector<Case> cases{
        {"http 404", [&] { return check(S3ServiceError::httpError(404, "anything")); }, true},
        {"http 403 saying not found", [&] { return check(S3ServiceError::httpError(403, "not found")); },
         false},
        {"network text NoSuchKey", [&] { return check(S3ServiceError::networkError("NoSuchKey")); }, false},
        {"text naming 404", [&] { return check(S3ServiceError::unknownError("Resource not found (404)")); },
         false},
        {"wrapped 404",
         [&] { return check(S3ServiceError::wrapped(S3ServiceError::httpError(404, ""), "body")); }, true},
        {"wrapped authentication",
         [&] { return check(S3ServiceError::wrapped(S3ServiceError::authenticationError("x"), "body")); },
         false},
        {"client 404 NoSuchKey", [&] { return check(clientError(404, "NoSuchKey")); }, true},
        {"client 404 without code (HEAD)", [&] { return check(clientError(404, std::nullopt)); }, true},
        {"client 404 NoSuchBucket", [&] { return check(clientError(404, "NoSuchBucket")); }, false},
        {"plain runtime error", [&] { return check(std::runtime_error("404 no such key not found")); },
         false},
        {"classified, answered 404",
         [&] {
             // The same text is refused further up without a response. Here the attached status
             // 404 turns the result, not the number in the words.
             return check(
                 S3ServiceError::unknownError("Resource not found (404)").withResponse({404, std::nullopt}));
         },
         true},
        {"classified, answered 404 NoSuchBucket",
         [&] {
             return check(
                 S3ServiceError::unknownError("Bucket does not exist").withResponse({404, "NoSuchBucket"}));
         },
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.test(), c.expected) << c.name;
}

// The new name is trimmed to "notes.txt" and put behind the file's own folder, which gives
// "docs/notes.txt". Selection and preview are both set beforehand to show that they part ways: the
// selection follows the object to its new key, while the preview is closed.
TEST_F(RenameObjectTest, AFileGetsTheTrimmedNameInItsFolderAndStaysSelected) {
    const std::string bucket = makeBucket();
    put(bucket, "docs/readme.txt", "hello");
    open(bucket, listingOf(bucket));
    const S3ObjectSummary file = viewModel->objects().front();
    viewModel->setSelectedObjectIdsForTesting({file.key});
    viewModel->setPreviewObjectForTesting(file);

    run(viewModel->renameObject(file, "  notes.txt \n"));

    EXPECT_EQ(serverKeys(bucket), std::vector<std::string>{"docs/notes.txt"});
    EXPECT_EQ(body(bucket, "docs/notes.txt"), "hello");
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"File renamed"});
    EXPECT_EQ(viewModel->objects().front().key, "docs/notes.txt");
    EXPECT_EQ(viewModel->selectedObjectIds(), std::set<std::string>{"docs/notes.txt"});
    EXPECT_FALSE(viewModel->previewObject());
    EXPECT_EQ(viewModel->selectedObject()->key, "docs/notes.txt");
}

TEST_F(RenameObjectTest, AFolderMovesEveryKeyTheServerHoldsUnderIt) {
    const std::string bucket = makeBucket();
    // Six keys, of which a/bb.txt is the trap: it begins with "a/b" but not with "a/b/", so it
    // must stay where it is.
    fill(bucket, {"a/b/", "a/b/x.txt", "a/b/d/", "a/b/d/y.txt", "a/bb.txt", "top.txt"});
    // The view shows only the folder entry; its contents come from the server.
    open(bucket, {summary("a/b/", 0), summary("top.txt")});

    run(viewModel->renameObject(summary("a/b/", 0), "c"));

    // The expected keys are in byte order, where "a/bb.txt" comes before "a/c/". The listing shown
    // is compared without sorting, so the view model has to present the keys in this order too.
    const std::vector<std::string> expected{"a/bb.txt",    "a/c/",      "a/c/d/",
                                            "a/c/d/y.txt", "a/c/x.txt", "top.txt"};
    EXPECT_EQ(serverKeys(bucket), expected);
    EXPECT_EQ(lastToast().title, "Folder renamed");
    // The listing is reloaded from the server after the rename.
    std::vector<std::string> listed;
    for (const auto& object : viewModel->objects())
        listed.push_back(object.key);
    EXPECT_EQ(listed, expected);
}

// Folder renames of 64 and of 520 files with names of every language (half of them Japanese PDF names,
// the others in pairs whose bytes part inside one character): every object arrives at its new name byte
// for byte, and none is left at the old one.
TEST_F(RenameObjectTest, AFolderOfManyNonAsciiNamesIsRenamedWhole) {
    for (const std::size_t count : {64u, 520u}) {
        SCOPED_TRACE(std::to_string(count) + " objects");
        const std::string bucket = makeBucket();
        std::vector<std::string> keys;
        // Each name goes behind one common folder, so the first slash in a key is the end of the
        // folder's name. The lookups with find('/') below depend on that.
        for (const std::string& name : nonAsciiNames(count))
            keys.push_back("\xE8\xB3\x87\xE6\x96\x99/" + name); // 資料/
        KeyFiller::put(*viewModel->s3Service()->s3Client(), bucket, keys, 8,
                       [](const std::string& key) { return "the bytes of " + key; });
        open(bucket, {summary("\xE8\xB3\x87\xE6\x96\x99/", 0)});

        run(viewModel->renameObject(summary("\xE8\xB3\x87\xE6\x96\x99/", 0),
                                    "\xE5\x8F\xA4\xE3\x81\x84\xE8\xB3\x87\xE6\x96\x99")); // 古い資料

        std::vector<std::string> expected;
        // What follows the old folder name, slash included, is put behind the new one: 資料/x
        // becomes 古い資料/x.
        for (const std::string& key : keys)
            expected.push_back("\xE5\x8F\xA4\xE3\x81\x84\xE8\xB3\x87\xE6\x96\x99" +
                               key.substr(key.find('/')));
        // Strings compare byte by byte as unsigned values, which for UTF-8 is the order the server
        // lists keys in. The new prefix is the same for all keys, but the generated names need not
        // come sorted.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(serverKeys(bucket), expected);
        for (const std::string& key : keys) {
            const std::string renamed =
                "\xE5\x8F\xA4\xE3\x81\x84\xE8\xB3\x87\xE6\x96\x99" + key.substr(key.find('/'));
            // The body was made from the old key, so this also catches two objects that arrived
            // under each other's names, which the comparison of keys cannot see.
            EXPECT_EQ(body(bucket, renamed), "the bytes of " + key) << renamed;
        }
        EXPECT_EQ(lastToast().title, "Folder renamed");
        // A rename that ran to its end must leave no record behind.
        EXPECT_EQ(journalRecords(), 0u);
    }
}

TEST_F(RenameObjectTest, AnExistingNameIsRefusedAndBothObjectsStay) {
    const std::string bucket = makeBucket();
    put(bucket, "a.txt", "first");
    put(bucket, "b.txt", "second");
    // "g" has no folder object of its own, just g/2. The second rename must still find the name
    // taken, because a key exists under "g/"; going ahead would mix f/1 into that folder.
    fill(bucket, {"f/", "f/1", "g/2"});
    open(bucket, listingOf(bucket));

    run(viewModel->renameObject(summary("a.txt", 5), "b.txt"));
    EXPECT_EQ(body(bucket, "a.txt"), "first");
    EXPECT_EQ(body(bucket, "b.txt"), "second");
    EXPECT_EQ(viewModel->errorMessage(),
              std::optional<std::string>("Unable to rename file. An item with that name already exists."));
    EXPECT_EQ(lastToast().title, "Rename failed");

    run(viewModel->renameObject(summary("f/", 0), "g"));
    EXPECT_EQ(serverKeys(bucket), (std::vector<std::string>{"a.txt", "b.txt", "f/", "f/1", "g/2"}));
    // The word "folder" shows that this message belongs to the second rename, as the first one
    // left a text about a file.
    EXPECT_TRUE(viewModel->errorMessage()->starts_with("Unable to rename folder. "));
}

TEST_F(RenameObjectTest, AFailedCopyKeepsEverySourceOfTheFolder) {
    if (!server().isLocal())
        GTEST_SKIP() << "makes the copy fail with the local server's GLACIER class, which refuses to be "
                        "copied; another server may keep that class online";
    const std::string bucket = makeBucket();
    fill(bucket, {"g/", "g/1.txt"});
    // An archived object cannot be copied until it is restored.
    const auto [status, output] = server().aws(
        {"s3api", "put-object", "--bucket", bucket, "--key", "g/2.txt", "--storage-class", "GLACIER"});
    // Without the archived object the folder would hold nothing that refuses to be copied, the
    // rename would succeed, and the checks below would fail for the wrong reason.
    ASSERT_EQ(status, 0) << output;
    open(bucket, listingOf(bucket));

    run(viewModel->renameObject(summary("g/", 0), "h"));

    EXPECT_EQ(lastToast().title, "Rename failed");
    ASSERT_TRUE(viewModel->errorMessage());
    EXPECT_TRUE(viewModel->errorMessage()->starts_with("Unable to rename folder."))
        << *viewModel->errorMessage();
    // The copies made before the failure are taken back: no half folder at the new name.
    EXPECT_EQ(serverKeys(bucket), (std::vector<std::string>{"g/", "g/1.txt", "g/2.txt"}));
    // The view must go back with the server: the folder is still listed under its old name.
    EXPECT_EQ(viewModel->objects().front().key, "g/");
    // Copies that were all taken back leave nothing to finish, so the journal is empty after this
    // failure as well.
    EXPECT_EQ(journalRecords(), 0u);
}

// A file of the folder rewritten while the rename runs, after its copy was made, keeps its new bytes:
// the rename deletes a source only while it is as it was listed. Nothing of the folder is lost.
TEST_F(RenameObjectTest, AFileRewrittenDuringTheRenameKeepsItsNewBytes) {
    const std::string bucket = makeBucket();
    put(bucket, "g/1.txt", "first");
    put(bucket, "g/2.txt", "second");
    // The proxy's endpoint has to be in the connection before makeCurrent(), or the rename would
    // go straight to the server and no copy could be held.
    HoldingProxy proxy(server().endpoint());
    connection.credentials.endpoint = proxy.endpoint();
    makeCurrent(*viewModel, connection);
    open(bucket, listingOf(bucket));
    // Held once the server made the last copy: every copy exists, no source is deleted yet.
    const std::string bucketPath = "/" + bucket;
    const int copied = proxy.hold(
        [&](const HoldingProxy::Seen& seen) {
            return seen.method == "PUT" && seen.path() == bucketPath + "/h/2.txt";
        },
        1, HoldingProxy::Phase::afterServer);
    bool done = false;
    // The view model and the flag are passed as parameters because a coroutine copies those into
    // its own frame, whereas captures stay in the lambda object. The flag is written at the very
    // end, so `done` tells that the rename has returned.
    const auto rename = [](S3ViewModel* model, S3ObjectSummary folder, bool* finished) -> QCoro::Task<> {
        co_await model->renameObject(std::move(folder), "h");
        *finished = true;
    };
    // The task is not awaited: it runs to its first suspension here and goes on during the event
    // loop turns of the two waits below.
    rename(viewModel.get(), summary("g/", 0), &done);
    // Up to 2000 turns of 10 ms, about 20 seconds. waitFor() keeps the event loop going, which the
    // rename needs to advance; a plain sleep would block it.
    for (int i = 0; i < 2000 && proxy.heldCount(copied) == 0; ++i)
        QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(10)));
    ASSERT_EQ(proxy.heldCount(copied), 1u);
    // Falls exactly between copy and deletion: h/1.txt already has the old bytes, and g/1.txt now
    // differs from what was listed. This upload targets g/1.txt, so the hold on h/2.txt does not
    // stop it.
    put(bucket, "g/1.txt", "rewritten meanwhile");
    proxy.release(copied);
    for (int i = 0; i < 6000 && !done; ++i)
        QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(10)));
    ASSERT_TRUE(done);
    EXPECT_EQ(body(bucket, "g/1.txt"), "rewritten meanwhile");
    const std::vector<std::string> keys = serverKeys(bucket);
    // The test leaves open whether the second file ends up moved or stays, but it must exist
    // exactly once. A sum of 0 would mean it was lost, and 2 that copy and source both remained.
    const bool secondKept = std::count(keys.begin(), keys.end(), "g/2.txt") + std::count(keys.begin(), keys.end(), "h/2.txt") == 1;
    EXPECT_TRUE(secondKept) << ::testing::PrintToString(keys);
    EXPECT_EQ(journalRecords(), 0u);
}

TEST_F(RenameObjectTest, InvalidAndUnchangedNamesSendNothing) {
    const std::string bucket = makeBucket();
    fill(bucket, {"a.txt"});
    open(bucket, listingOf(bucket));
    // An empty name, one that is empty once trimmed, and one with a slash, which would otherwise
    // move the file into another folder.
    for (const std::string name : {"", "   ", "x/y"}) {
        // Cleared before each name, so that a message left by the previous one cannot satisfy the
        // check.
        viewModel->setErrorMessageForTesting(std::nullopt);
        run(viewModel->renameObject(summary("a.txt"), name));
        EXPECT_EQ(viewModel->errorMessage(),
                  std::optional<std::string>(
                      "Invalid file name. File name cannot be empty or contain '/' character."))
            << name;
    }
    viewModel->setErrorMessageForTesting(std::nullopt);
    // Trimmed, this is the name the file already has. It must end quietly, not as a clash with an
    // existing item, which a check for a taken name would report.
    run(viewModel->renameObject(summary("a.txt"), " a.txt "));
    EXPECT_FALSE(viewModel->errorMessage());
    // Covers the whole test: the refused names showed their error message without a toast.
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(serverKeys(bucket), std::vector<std::string>{"a.txt"});
}

} // namespace
} // namespace ferrowyn::test::ops
