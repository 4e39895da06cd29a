// The bucket-list watchdog, the load errors and the publishing of outcomes, without a server.
#include "ConnectionManagementTestSupport.h"

#include "app/diagnostics/ConnectionErrorResolution.h"
#include "app/services/NotificationManager.h"

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::connections;

namespace {

class ConnectionManagementWatchdogTest : public ConnectionFixture {
protected:
    void SetUp() override {
        ConnectionFixture::SetUp();
        S3Credentials keys;
        keys.accessKeyId = "AKIAWATCHDOG00000000";
        keys.secretAccessKey = "watchdog-secret";
        keys.region = "us-east-1";
        keys.endpoint = "https://storage.example.net";
        first = dataSource("First", keys);
        second = dataSource("Second", keys);
        makeModel();
        model->setDataSourcesForTesting(std::vector<DataSource>{first, second});
        {
            auto limits = model->connectionStatus().timeLimits();
            limits.bucketListWatchdog = std::chrono::milliseconds(50);
            model->connectionStatus().setTimeLimitsForTesting(limits);
        }
    }
    DataSource first;
    DataSource second;
};

TEST_F(ConnectionManagementWatchdogTest,
       ALoadStillRunningAfterTheDelayIsMarkedUnreachableOnTheCurrentConnectionsLine) {
    model->setCurrentDataSourceForTesting(first);
    model->startBucketListWatchdog(first.id);
    model->startBucketListWatchdog(second.id);
    EXPECT_EQ(model->connectionStatus().loadingIds().size(), 2u);

    ASSERT_TRUE(runEventLoopUntil([&] { return model->connectionStatus().loadingIds().empty(); }));

    for (const auto& id : {first.id, second.id}) {
        const auto resolution = model->bucketLoadErrorResolution(id);
        ASSERT_TRUE(resolution);
        EXPECT_EQ(resolution->type, ConnectionErrorType::endpointUnreachable);
        EXPECT_EQ(model->connectionStatus().loadErrorMessages().at(id), "Endpoint is unreachable.");
        EXPECT_FALSE(model->connectionStatus().loginRequiredIds().contains(id));
    }
    EXPECT_TRUE(model->connectionStatus().armedWatchdogCount() == 0);
    EXPECT_EQ(model->errorMessage(), std::string("Endpoint is unreachable."));

    // The load that was marked succeeds after all: its error and the error line go.
    model->applyBucketList(first.id, {S3BucketSummary{"late", std::nullopt}});
    EXPECT_FALSE(model->connectionStatus().loadErrorMessages().contains(first.id));
    EXPECT_FALSE(model->errorMessage());
    EXPECT_TRUE(model->connectionStatus().loadErrorMessages().contains(second.id));
}

TEST_F(ConnectionManagementWatchdogTest, AnotherConnectionsTimeoutLeavesTheErrorLineAlone) {
    model->setCurrentDataSourceForTesting(first);
    model->startBucketListWatchdog(second.id);
    ASSERT_TRUE(
        runEventLoopUntil([&] { return model->connectionStatus().loadErrorMessages().contains(second.id); }));
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(ConnectionManagementWatchdogTest, AStoppedOrReArmedWatchdogReportsNothingOrOnce) {
    model->startBucketListWatchdog(first.id);
    model->stopBucketListWatchdog(first.id);
    model->startBucketListWatchdog(second.id);
    {
        auto limits = model->connectionStatus().timeLimits();
        limits.bucketListWatchdog = std::chrono::milliseconds(150);
        model->connectionStatus().setTimeLimitsForTesting(limits);
    }
    model->startBucketListWatchdog(second.id); // replaces the first arming
    int timeouts = 0;
    QObject::connect(&model->connectionStatus(), &ConnectionStatus::loadErrorsChanged, model.get(),
                     [&](const std::map<core::Uuid, std::string>& messages, const std::set<core::Uuid>&) {
                         if (messages.contains(second.id))
                             ++timeouts;
                     });
    runEventLoop(100);
    EXPECT_FALSE(model->connectionStatus().loadErrorMessages().contains(second.id))
        << "the first arming ended silently";
    ASSERT_TRUE(
        runEventLoopUntil([&] { return model->connectionStatus().loadErrorMessages().contains(second.id); }));
    runEventLoop(200);
    EXPECT_FALSE(model->connectionStatus().loadErrorMessages().contains(first.id));
    EXPECT_EQ(timeouts, 1) << "one timeout: its one write of message, resolution and login mark";
}

TEST_F(ConnectionManagementWatchdogTest, ErrorWritersKeepMessageResolutionAndLoginMarkTogether) {
    const auto resolution =
        ConnectionErrorResolution::make(ConnectionErrorType::rateLimited, ConnectionProviderFamily::other);
    model->setBucketLoadErrorMessage("Log in again", first.id, true);
    model->setBucketLoadError(resolution, first.id, false);
    EXPECT_EQ(model->connectionStatus().loadErrorMessages().at(first.id), resolution.message);
    EXPECT_FALSE(model->connectionStatus().loginRequiredIds().contains(first.id));
    model->setBucketLoadErrorMessage("Bare", first.id, false);
    EXPECT_FALSE(model->bucketLoadErrorResolution(first.id));
    model->clearBucketLoadError(first.id);
    EXPECT_TRUE(model->connectionStatus().loadErrorMessages().empty());
}

TEST_F(ConnectionManagementWatchdogTest, ProviderNamesResolveFromTheNameTheCurrentConnectionOrTheEndpoint) {
    S3Credentials other = first.credentials;
    other.endpoint = "https://unknown.example.org";
    EXPECT_EQ(model->resolveProviderName(other, std::string(" \n Wasabi \t")), "Wasabi");
    EXPECT_EQ(model->resolveProviderName(other, std::string("  ")), "Custom S3-Compatible");
    other.endpoint.reset();
    EXPECT_EQ(model->resolveProviderName(other, std::nullopt), "Amazon S3");
    model->setCurrentDataSourceForTesting(first);
    EXPECT_EQ(model->resolveProviderName(first.credentials, std::nullopt), first.providerName);
}

TEST_F(ConnectionManagementWatchdogTest, AFailedConnectOfTheCurrentConnectionTearsDownAndToasts) {
    model->setCurrentDataSourceForTesting(first);
    model->setIsConnectedForTesting(true);
    model->setBucketsForTesting(std::vector<S3BucketSummary>{{"b", std::nullopt}});
    const auto resolution = ConnectionErrorResolution::make(ConnectionErrorType::invalidCredentials,
                                                            ConnectionProviderFamily::other);

    model->handleConnectFailure(second.id, S3ServiceError::authenticationError("x"), resolution);
    EXPECT_TRUE(model->isConnected()) << "another connection's failure only records its error";
    model->handleConnectFailure(first.id, S3ServiceError::authenticationError("x"), resolution);

    EXPECT_FALSE(model->isConnected());
    EXPECT_TRUE(model->buckets().empty());
    EXPECT_EQ(model->errorMessage(), resolution.message);
    ASSERT_FALSE(model->notificationManager()->notifications().isEmpty());
    EXPECT_EQ(model->notificationManager()->notifications().back().title,
              QString::fromStdString(resolution.title));
}

} // namespace
