// The browser's view model driven through its entry points against the local S3 server, in a program
// that links the logic library alone: a listing, an upload and a move, with no widget and no
// QApplication.

#include "LogicTestSupport.h"

#include "app/jobs/JobTracker.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ferrowyn::test::logic {
namespace {

namespace fs = std::filesystem;
using Keys = std::vector<std::string>;

TEST_F(ViewModelServerTest, RunsOnACoreApplicationWithoutAWindowSystem) {
    EXPECT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication"));
}

TEST_F(ViewModelServerTest, ConnectingListsTheBucketsAndOpeningOneListsItsObjects) {
    const std::string bucket =
        makeBucket({{"notes.txt", "notes"}, {"photos/", ""}, {"photos/cat.jpg", "a cat"}});

    connect();
    ASSERT_TRUE(viewModel->currentDataSource());
    EXPECT_EQ(viewModel->currentDataSource()->name, "Local");
    const Keys buckets = listedBucketNames();
    EXPECT_NE(std::find(buckets.begin(), buckets.end(), bucket), buckets.end()) << bucket;

    open(bucket, Keys{"notes.txt", "photos/", "photos/cat.jpg"});
    ASSERT_TRUE(viewModel->selectedBucket());
    EXPECT_EQ(viewModel->selectedBucket()->name, bucket);
    EXPECT_EQ(listed("notes.txt").value_or(S3ObjectSummary{}).size, 5);
}

TEST_F(ViewModelServerTest, AnUploadedFileReachesTheServerAndTheListing) {
    const std::string bucket = makeBucket({{"notes.txt", "notes"}});
    const fs::path folder =
        fs::temp_directory_path() / ("ferrowyn-logic-upload-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "report.txt";
    const std::string bytes = "the quarterly report, in UTF-8: naïve café";
    std::ofstream(file, std::ios::binary) << bytes;
    connect();
    open(bucket, Keys{"notes.txt"});

    viewModel->uploadFiles({file});

    EXPECT_TRUE(runEventLoopUntil(
        [&] {
            return listedKeys() == Keys{"notes.txt", "report.txt"} &&
                   !viewModel->jobs()->isRunning({JobKind::upload, JobKind::bulkUpload});
        },
        120000))
        << ::testing::PrintToString(listedKeys());
    EXPECT_EQ(serverKeys(bucket), (Keys{"notes.txt", "report.txt"}));
    EXPECT_EQ(serverBytes(bucket, "report.txt"), bytes);
    EXPECT_EQ(listed("report.txt").value_or(S3ObjectSummary{}).size, static_cast<std::int64_t>(bytes.size()));
    fs::remove_all(folder);
}

TEST_F(ViewModelServerTest, MovedObjectsLeaveTheSourceAndArriveInTheFolderWithTheirBytes) {
    const std::string bucket =
        makeBucket({{"a.txt", "alpha"}, {"b.txt", "bravo, a longer body"}, {"archive/", ""}});
    connect();
    open(bucket, Keys{"a.txt", "archive/", "b.txt"});
    // The move explains itself once and asks before replacing; the first button goes on.
    prompter->answerAlerts(0);
    const std::vector<S3ObjectSummary> items{*listed("a.txt"), *listed("b.txt")};

    await(viewModel->moveItems(items, listed("archive/")));

    EXPECT_EQ(serverKeys(bucket), (Keys{"archive/", "archive/a.txt", "archive/b.txt"}));
    EXPECT_EQ(serverBytes(bucket, "archive/a.txt"), "alpha");
    EXPECT_EQ(serverBytes(bucket, "archive/b.txt"), "bravo, a longer body");
    EXPECT_FALSE(prompter->alerts.empty()) << "the move asked through the prompter";
    EXPECT_TRUE(runEventLoopUntil([&] {
        return listedKeys() == Keys{"archive/", "archive/a.txt", "archive/b.txt"};
    })) << ::testing::PrintToString(listedKeys());
    EXPECT_FALSE(viewModel->jobs()->isRunning({JobKind::move}));
}

} // namespace
} // namespace ferrowyn::test::logic
