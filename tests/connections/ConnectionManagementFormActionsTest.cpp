// The connection form's operations on the view model: narration into the form's attempt, cancellation.
#include "ConnectionManagementTestSupport.h"

#include "app/shell/S3ViewModelConnectionFormActions.h"

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::connections;

namespace {

class ConnectionManagementFormActionsTest : public ConnectionServerFixture {
protected:
    // The form's operations take a QUuid while the log hands out a core::Uuid; the text form
    // carries one over to the other.
    QUuid quuid(const core::Uuid& id) { return QUuid::fromString(QString::fromStdString(id.toString())); }
};

TEST_F(ConnectionManagementFormActionsTest, AnAddNarratesIntoTheFormsAttemptAndACancelledOneAddsNothing) {
    S3ViewModel& vm = makeModel();
    S3ViewModelConnectionFormActions actions(vm);

    // The token is cancelled before the call, so the add has to give up without leaving a
    // connection in the list or making one current. The null QUuid stands for no attempt.
    core::CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_FALSE(await(actions.addDataSource("Cancelled", credentialsFor(server()), std::nullopt,
                                             "Custom S3-Compatible", QUuid(), cancelled)));
    EXPECT_TRUE(vm.dataSources().empty());
    EXPECT_FALSE(vm.currentDataSource());

    // The attempt is opened first and its id handed to the add, so that the narration has an
    // attempt to go into. The steps looked up below were written by that add.
    const core::Uuid attempt =
        log->startAttempt("Local", "Custom S3-Compatible", server().endpoint(), server().region());
    ASSERT_TRUE(
        await(actions.addDataSource("Local", credentialsFor(server()), std::nullopt, "Custom S3-Compatible",
                                    quuid(attempt), core::CancellationToken())));
    EXPECT_EQ(namesOf(vm.dataSources()), std::vector<std::string>{"Local"});
    EXPECT_NE(step("Connection established successfully"), nullptr);
    EXPECT_EQ(step("Detected provider: Custom S3-Compatible")->status, ConnectionLogEntry::LogStatus::info);

    actions.setErrorMessage(std::string("shown"));
    EXPECT_EQ(actions.errorMessage(), std::string("shown"));
    // The connection test runs against the same attempt with a fresh token and reports success in
    // its result, not as a bare bool.
    const auto tested = await(actions.testConnection(credentialsFor(server()), "Custom S3-Compatible",
                                                     quuid(attempt), core::CancellationToken()));
    EXPECT_TRUE(tested.success);
}

} // namespace
