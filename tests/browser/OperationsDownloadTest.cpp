/*
 * Checks how the view model keeps track of a file download when another one starts before it ends.
 * The fixture swaps the transfer for a coroutine that records its arguments and token, then idles
 * until its token is cancelled or the shared release flag is set. The test can thus hold two
 * downloads open at once, end them one at a time, and read the view model's id and task in
 * between.
 */
#include "OperationsTestSupport.h"

#include <QCoro/QCoroTimer>

namespace ferrowyn::test::ops {
namespace {

class OperationsDownloadTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        defaults = std::make_unique<UserDefaults>(QString::fromStdString(TempHome::current()->configHome()) +
                                                  "/ops-download.conf");
        secrets = memorySecretStore();
        const S3ViewModel::Options options = recordingOptions([](std::string, const AnalyticsProperties&) {});
        viewModel = std::make_unique<S3ViewModel>(nullptr, S3BackgroundActor::ServiceFactory{}, *defaults,
                                                  *secrets, options);
        // A download that runs until it is cancelled or released.
        viewModel->downloadSelection = [this](std::vector<S3ObjectSummary> objects, std::int64_t count,
                                              bool flag, core::CancellationToken token) -> QCoro::Task<> {
            started.push_back({objects.size(), count, flag});
            tokens.push_back(token);
            // Both conditions are reread after each 5 ms sleep, so a download ends only while the
            // event loop runs.
            while (!token.isCancelled() && !release)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        };
    }
    void TearDown() override {
        // Goes first because the view model was built on references to defaults and secrets.
        viewModel.reset();
        GuiTest::TearDown();
    }

    struct Start {
        std::size_t objects;
        std::int64_t count;
        bool flag;
    };
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secrets;
    std::unique_ptr<S3ViewModel> viewModel;
    std::vector<Start> started;
    std::vector<core::CancellationToken> tokens;
    bool release = false;
};

TEST_F(OperationsDownloadTest, ASecondStartCancelsTheFirstWhoseEndLeavesTheSecondAlone) {
    // A leftover flag from an earlier cancel, which the new start must clear.
    viewModel->isDownloadCancelled = true;
    viewModel->startFileDownload({summary("a"), summary("b/")}, 5, false);
    // Holds without running the event loop: the stub records its start before its first
    // suspension.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].objects, 2u);
    EXPECT_EQ(started[0].count, 5);
    EXPECT_FALSE(viewModel->isDownloadCancelled);
    const std::optional<std::string> first = viewModel->activeFileDownloadId;
    ASSERT_TRUE(first);

    viewModel->startFileDownload({summary("c")}, 1, false);
    const std::optional<std::string> second = viewModel->activeFileDownloadId;
    EXPECT_NE(first, second);
    EXPECT_TRUE(tokens[0].isCancelled());
    EXPECT_FALSE(tokens[1].isCancelled());
    // 50 ms spans several 5 ms polls; the second download keeps waiting, as release is still
    // false.
    runEventLoop(50); // the first download sees its cancel and ends
    EXPECT_EQ(viewModel->activeFileDownloadId, second);
    EXPECT_TRUE(viewModel->downloadTask.has_value());

    // Ends the second download without a cancel, so its own finish must clear the id and task.
    release = true;
    ASSERT_TRUE(runEventLoopUntil([&] { return !viewModel->activeFileDownloadId; }));
    EXPECT_FALSE(viewModel->downloadTask.has_value());
}

} // namespace
} // namespace ferrowyn::test::ops
