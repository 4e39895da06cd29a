#include "FormTestSupport.h"

#include "app/connections/views/ConnectView.h"
#include "services/GuiTestApplication.h"

#include <QCoro/QCoroTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>

using namespace ferrowyn;
using namespace ferrowyn::test;
using ferrowyn::test::connections::RecordingAttemptLog;

namespace {

// A view model whose operations take a moment and then succeed unless they were cancelled, or fail
// with a given reason.
class SlowActions : public ConnectionFormActions {
public:
    // The token is taken by value, so the coroutine keeps its own copy and can still read it after
    // the form is gone.
    QCoro::Task<TestResult> testConnection(core::S3Credentials, std::string, QUuid,
                                           core::CancellationToken cancel) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        sawCancelledTest = cancel.isCancelled();
        co_return TestResult{!cancel.isCancelled(), "Tested"};
    }
    QCoro::Task<bool> addDataSource(std::string name, core::S3Credentials, std::optional<std::string>,
                                    std::string, QUuid, core::CancellationToken cancel) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        // Counted after the wait but before the token is read, so a cancelled save counts too, and
        // calls == 1 means that the operation is about to return.
        ++calls;
        // The comma expression stores the reason and then returns false. A save that was only
        // cancelled has no reason, so it clears the error.
        if (cancel.isCancelled() || failWith)
            co_return (error = failWith, false);
        added.push_back(name);
        co_return true;
    }
    QCoro::Task<bool> updateDataSource(DataSource, std::string, core::S3Credentials,
                                       std::optional<std::string>, std::string, QUuid,
                                       core::CancellationToken) override {
        co_return false;
    }
    std::optional<std::string> errorMessage() const override { return error; }
    void setErrorMessage(std::optional<std::string> message) override { error = std::move(message); }
    void setProviderName(std::string) override {}

    std::optional<std::string> error;
    std::optional<std::string> failWith;
    std::vector<std::string> added;
    int calls = 0;
    bool sawCancelledTest = false;
};

} // namespace

class SaveFlowTest : public GuiTest {
protected:
    // Each form shares the fixture's actions and log, so the attempts of a second form follow
    // those of the first.
    std::unique_ptr<ConnectView> completeForm() {
        auto form = std::make_unique<ConnectView>(actions, log);
        form->setConnectionName("Archive");
        form->setAccessKeyId("AKIAEXAMPLE");
        form->setSecretAccessKey("secret");
        return form;
    }
    SlowActions actions;
    RecordingAttemptLog log;
};

TEST_F(SaveFlowTest, CancelStopsASaveInFlight) {
    auto form = completeForm();
    QSignalSpy dismissed(form.get(), &ConnectView::dismissRequested);
    form->submit();
    EXPECT_TRUE(form->isConnecting());
    // No event loop has run since submit(), so the save is still in its wait when it is cancelled.
    form->cancel();
    EXPECT_EQ(dismissed.count(), 1);
    ASSERT_TRUE(runEventLoopUntil([&] { return actions.calls == 1; }));
    // The count rises before the form has handled the result; these 20 milliseconds let it do so.
    runEventLoop(20);
    EXPECT_TRUE(actions.added.empty()) << "a cancelled save adds nothing";
    EXPECT_FALSE(form->didSave());
    ASSERT_EQ(log.attempts.size(), 1u);
    EXPECT_EQ(log.attempts[0].success, false);
    EXPECT_EQ(log.attempts[0].finishCount, 1);
    // The late result of the cancelled save must not ask for a second dismissal.
    EXPECT_EQ(dismissed.count(), 1);
}

TEST_F(SaveFlowTest, AFormClosedDuringATestOrSaveFinishesItsAttempts) {
    auto form = completeForm();
    form->testConnection();
    EXPECT_TRUE(form->isTesting());
    form.reset();
    ASSERT_TRUE(runEventLoopUntil([&] { return !log.attempts.empty() && log.attempts[0].finishCount == 1; }));
    EXPECT_TRUE(actions.sawCancelledTest);
    EXPECT_EQ(log.attempts[0].success, false);
    EXPECT_EQ(log.attempts[0].connectionName, "Test: Archive");

    form = completeForm();
    form->submit();
    form.reset();
    // Connection tests do not raise the count, so 1 here can only be the save of the second form.
    ASSERT_TRUE(runEventLoopUntil([&] { return actions.calls == 1; }));
    runEventLoop(20);
    EXPECT_TRUE(actions.added.empty());
    ASSERT_EQ(log.attempts.size(), 2u);
    EXPECT_EQ(log.attempts[1].finishCount, 1);
}

TEST_F(SaveFlowTest, AFailedSaveShowsTheViewModelsReasonAndTheNextSaveClearsIt) {
    auto form = completeForm();
    // This gives the form a test result for the save to leave alone. It also takes attempt 0, so
    // the save below is attempt 1.
    form->testConnection();
    ASSERT_TRUE(runEventLoopUntil([&] { return form->testResult().has_value(); }));
    actions.failWith = "Connection not found";
    QSignalSpy dismissed(form.get(), &ConnectView::dismissRequested);
    form->submit();
    EXPECT_FALSE(form->localError().has_value());
    ASSERT_TRUE(runEventLoopUntil([&] { return !form->isConnecting(); }));
    EXPECT_EQ(form->localError().value_or(""), "Connection not found");
    EXPECT_EQ(form->messageLine().value_or(""), "Connection not found");
    EXPECT_TRUE(form->testResult().has_value()) << "a save leaves the last test result";
    EXPECT_EQ(dismissed.count(), 0);
    // The failure adds no step of its own; it shows in the attempt's success flag.
    EXPECT_EQ(log.steps(1), std::vector<std::string>{"Creating new connection"});
    EXPECT_EQ(log.attempts[1].success, false);

    actions.failWith.reset();
    form->submit();
    // Checked before the event loop runs again, so it is the start of the save that clears the
    // message, not its success.
    EXPECT_FALSE(form->localError().has_value()) << "cleared when the save starts";
    EXPECT_EQ(form->messageLine(), std::nullopt);
    ASSERT_TRUE(runEventLoopUntil([&] { return dismissed.count() == 1; }));
    // A single name shows that the failed save before this one added nothing.
    EXPECT_EQ(actions.added, std::vector<std::string>{"Archive"});
    EXPECT_TRUE(form->didSave());
}
