// The upload queue's pure rules and the local side of an upload: keys, folder markers, the progress
// title, the walk of chosen folders and the access to chosen paths.

#include "app/storage/S3ServiceError.h"
#include "app/transfers/SecurityScopedFolderAccess.h"
#include "app/transfers/UploadCandidates.h"
#include "app/transfers/UploadRules.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ferrowyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks the upload rules with fixed values, and the file checks, folder walk and path access
// against real files on disk. Tests that need files get a folder of their own from freshFolder,
// fill it through write, call the code and delete the folder at the end. The folder name carries
// the process id, so test processes running side by side do not share one, and anything left under
// the same name is cleared before use.
fs::path freshFolder(const std::string& name) {
    const fs::path folder = fs::temp_directory_path() /
                            ("ferrowyn-upload-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// code under test sees its full size. An empty string makes a file of zero bytes.
void write(const fs::path& file, const std::string& bytes = "x") {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(UploadRulesTest, KeysJoinPrefixFolderAndNameWithOneSlash) {
    struct Case {
        std::string prefix;
        std::optional<std::string> folder;
        std::string name;
        std::string key;
    };
    // The prefix brings its own trailing slash, while the folder gets one added: "docs/",
    // "Photos/2020" and "b.jpg" give "docs/Photos/2020/b.jpg". Without a folder no extra slash
    // appears. Keys stay raw, so the space and "%zz" are not escaped.
    const std::vector<Case> cases = {
        {"", std::nullopt, "a.jpg", "a.jpg"},
        {"docs/", std::nullopt, "a.jpg", "docs/a.jpg"},
        {"docs/", "Photos", "a.jpg", "docs/Photos/a.jpg"},
        {"docs/", "Photos/2020", "b.jpg", "docs/Photos/2020/b.jpg"},
        {"", "Photos", "a b%zz.jpg", "Photos/a b%zz.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UploadRules::objectKey(c.prefix, c.folder, c.name), c.key) << c.key;

    // One marker for each level below the prefix, parent before child, without a trailing slash.
    EXPECT_EQ(UploadRules::folderMarkerKeys("docs/", "Photos/2020"),
              (std::vector<std::string>{"docs/Photos", "docs/Photos/2020"}));
    // Doubled and trailing slashes add no empty levels.
    EXPECT_EQ(UploadRules::folderMarkerKeys("", "Photos//2020/"), (std::vector<std::string>{"Photos", "Photos/2020"}));
    EXPECT_EQ(UploadRules::folderMarkerKeys("", ""), std::vector<std::string>{});
}

TEST(UploadRulesTest, ProgressTitleAndOverallFraction) {
    EXPECT_EQ(UploadRules::progressTitle(1, 0.4, 0, false), "Uploading 1 file (40%)");
    // The failed count shows only when the last argument is true; the next case also passes 3
    // failures, but with false, and the title leaves them out.
    EXPECT_EQ(UploadRules::progressTitle(250, 0.4, 3, true), "Uploading 250 files (40%, 3 failed)");
    // The percentage is cut, not rounded: 0.999 gives 99%, so 100% does not show early.
    EXPECT_EQ(UploadRules::progressTitle(25, 0.999, 3, false), "Uploading 25 files (99%)");

    // A failed item is marked by its error text alone and keeps the progress it was given.
    const auto item = [](double progress, bool finished, bool failed, bool cancelled) {
        UploadItem made;
        made.progress = progress;
        made.isFinished = finished;
        made.isCancelled = cancelled;
        if (failed)
            made.error = "File not found";
        return made;
    };
    // Finished and failed items count as 1 whatever their progress: (0.5 + 0.25 + 1 + 1) / 4 =
    // 0.6875.
    EXPECT_DOUBLE_EQ(UploadRules::overallFraction({item(0.5, false, false, false), item(0.25, false, false, false),
                                                   item(0, true, false, false), item(0, false, true, false)}),
                     0.6875);
    // Reports beyond 0...1 count at the nearest end; cancelled counts as done.
    EXPECT_DOUBLE_EQ(UploadRules::overallFraction({item(1.7, false, false, false), item(-2, false, false, false),
                                                   item(0.1, false, false, true)}),
                     2.0 / 3.0);
    // An empty queue gives 0 instead of dividing by zero.
    EXPECT_DOUBLE_EQ(UploadRules::overallFraction({}), 0.0);
    // The base delay is already doubled for 1 and is quadrupled for 2.
    EXPECT_EQ(UploadRules::retryDelay(1, 10ms), 20ms);
    EXPECT_EQ(UploadRules::retryDelay(2, 10ms), 40ms);
}

TEST(UploadRulesTest, RetriesFollowTheErrorKindNotItsWords) {
    EXPECT_TRUE(UploadRules::isRetryable(S3ServiceError::networkError("The request timed out.")));
    // Wrapping an error with more context keeps its kind, so a wrapped network error can still be
    // retried.
    EXPECT_TRUE(UploadRules::isRetryable(
        S3ServiceError::wrapped(S3ServiceError::networkError("The network connection was lost."), "body")));
    EXPECT_FALSE(UploadRules::isRetryable(S3ServiceError::authenticationError("Access denied (403)")));
    // Words alone never decide: an unknown error that mentions a timeout is final.
    EXPECT_FALSE(UploadRules::isRetryable(S3ServiceError::unknownError("network timeout 503")));
    // Local file errors are a separate type from service errors, and a missing file is final.
    EXPECT_FALSE(UploadRules::isRetryable(UploadRules::FileError(UploadRules::FileError::Code::notFound)));
}

TEST(UploadRulesTest, LocalFileChecksNameWhatIsWrong) {
    const fs::path folder = freshFolder("checks");
    write(folder / "empty.bin", "");
    // An empty file is valid, and its size of 0 must not be taken for an unknown size.
    EXPECT_EQ(UploadRules::checkLocalFile(folder / "empty.bin").size, 0);
    // The catch block compares the message as well as the type. ADD_FAILURE does not end the test,
    // so the later checks and the cleanup still run.
    try {
        UploadRules::checkLocalFile(folder / "gone.bin");
        ADD_FAILURE() << "a missing file passed";
    } catch (const UploadRules::FileError& error) {
        EXPECT_STREQ(error.what(), "File not found");
    }
    try {
        UploadRules::checkLocalFile(folder); // no size of its own
        ADD_FAILURE() << "a folder passed";
    } catch (const UploadRules::FileError& error) {
        EXPECT_STREQ(error.what(), "Cannot determine file size");
    }
    fs::remove_all(folder);
}

TEST(UploadCandidatesTest, MixedSelectionSkipsHiddenLinksAndCycles) {
    const fs::path root = freshFolder("walk");
    write(root / "Photos" / "a.jpg");
    write(root / "Photos" / ".hidden");
    // This file is not hidden itself; it would turn up only if the walk entered the hidden folder.
    write(root / "Photos" / ".cache" / "inside.jpg");
    write(root / "Photos" / "2020" / "b.jpg");
    write(root / "Photos" / "2020" / "Jan" / "c.jpg");
    // A folder without files yields no candidate.
    fs::create_directories(root / "Photos" / "empty");
    write(root / "outside.txt");
    fs::create_symlink(root / "outside.txt", root / "Photos" / "link.txt");
    // Both folder links lead back above themselves. Following them would walk in circles, and "up"
    // would also bring in outside.txt, which was not chosen.
    fs::create_directory_symlink(root / "Photos", root / "Photos" / "2020" / "loop");
    fs::create_directory_symlink(root, root / "Photos" / "up");
    write(root / "single.txt");

    // The missing path adds nothing and does not stop the entry after it from being collected.
    const auto candidates = collectUploadCandidates(
        {root / "single.txt", root / "Photos", root / "missing", root / "Photos" / "a.jpg"});
    // Order matters in this comparison: entries follow the selection, and here files in subfolders
    // come before the files beside them. Folder names start at the chosen folder's own name, while
    // a directly chosen file has none.
    const std::vector<UploadCandidate> expected = {
        {root / "single.txt", std::nullopt},
        {root / "Photos" / "2020" / "Jan" / "c.jpg", "Photos/2020/Jan"},
        {root / "Photos" / "2020" / "b.jpg", "Photos/2020"},
        {root / "Photos" / "a.jpg", "Photos"},
        // A file chosen directly and inside a chosen folder is queued twice.
        {root / "Photos" / "a.jpg", std::nullopt},
    };
    EXPECT_EQ(candidates, expected);

    // A chosen folder given with a trailing slash keeps its own name.
    const auto slashed = collectUploadCandidates({fs::path((root / "Photos" / "2020").string() + "/")});
    // Stops the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(slashed.empty());
    // The last entry is b.jpg, which lies directly in the chosen folder, so its folder name is
    // that folder's name alone. The standard filename() of a path ending in a slash is empty,
    // which would lose the name.
    EXPECT_EQ(slashed.back().folderName, "2020");

    // Asked directly, a missing folder is reported as a failure, whereas collectUploadCandidates
    // passes over the same path.
    EXPECT_FALSE(enumerateFolderFiles(root / "missing"));
    fs::remove_all(root);
}

TEST(UploadCandidatesTest, FolderAccessKeepsThePathAndGivesItBackOnce) {
    const fs::path root = freshFolder("access");
    write(root / "kept.txt");
    const auto bookmark = SecurityScopedFolderAccess::makeBookmark(root);
    ASSERT_TRUE(bookmark);
    {
        // The path given here is wrong on purpose, so url() can equal root only if it came from
        // the bookmark.
        SecurityScopedFolderAccess access(root / "elsewhere", bookmark);
        EXPECT_EQ(access.url(), root); // the bookmark wins when it resolves
        EXPECT_TRUE(access.didStart());
        access.stopAccessing();
        EXPECT_FALSE(access.isAccessing());
        // A second stop must do no harm once access has been given back.
        access.stopAccessing();
    }
    // This bookmark does not resolve, so the given path is kept and no access starts.
    SecurityScopedFolderAccess gone(root / "gone.txt", std::string("/nonexistent/ferrowyn"));
    EXPECT_EQ(gone.url(), root / "gone.txt");
    EXPECT_FALSE(gone.didStart());
    // No bookmark can be made for a path that does not exist.
    EXPECT_FALSE(SecurityScopedFolderAccess::makeBookmark(root / "gone.txt"));
    fs::remove_all(root);
}

} // namespace
} // namespace ferrowyn
