#include "app/connections/ConnectionStatus.h"

#include <gtest/gtest.h>

using namespace ferrowyn;

TEST(ConnectionStatusTest, AWatchdogShowsItsConnectionLoadingAndARearmingStopsTheEarlierOne) {
    ConnectionStatus status;
    std::vector<std::set<core::Uuid>> loading;
    QObject::connect(&status, &ConnectionStatus::loadingChanged,
                     [&](const std::set<core::Uuid>& ids) { loading.push_back(ids); });
    const core::Uuid id = core::Uuid::random();

    const ConnectionStatus::Arming first = status.armWatchdog(id);
    const ConnectionStatus::Arming second = status.armWatchdog(id);
    EXPECT_TRUE(first.token.isCancelled());
    EXPECT_FALSE(second.token.isCancelled());
    EXPECT_FALSE(status.isNewestArming(id, first.ticket));
    EXPECT_TRUE(status.isNewestArming(id, second.ticket));
    EXPECT_TRUE(status.isLoading(id));
    EXPECT_EQ(status.armedWatchdogCount(), 1u);

    status.stopWatchdog(id);
    EXPECT_TRUE(second.token.isCancelled());
    EXPECT_FALSE(status.hasWatchdog(id));
    EXPECT_FALSE(status.isLoading(id));
    ASSERT_FALSE(loading.empty());
    EXPECT_TRUE(loading.back().empty());
}

TEST(ConnectionStatusTest, ATimedOutLoadEndsOnceAndOnlyWhileLoading) {
    ConnectionStatus status;
    const core::Uuid id = core::Uuid::random();
    EXPECT_FALSE(status.takeTimedOutLoad(id));
    status.armWatchdog(id);
    EXPECT_TRUE(status.takeTimedOutLoad(id));
    EXPECT_FALSE(status.isLoading(id));
    EXPECT_EQ(status.armedWatchdogCount(), 0u);
    EXPECT_FALSE(status.takeTimedOutLoad(id));
}

TEST(ConnectionStatusTest, ALoadErrorKeepsItsMessageResolutionAndLoginMarkTogether) {
    ConnectionStatus status;
    int emitted = 0;
    std::set<core::Uuid> lastLogin;
    QObject::connect(&status, &ConnectionStatus::loadErrorsChanged,
                     [&](const std::map<core::Uuid, std::string>&, const std::set<core::Uuid>& login) {
                         ++emitted;
                         lastLogin = login;
                     });
    const core::Uuid id = core::Uuid::random();
    ConnectionErrorResolution resolution;
    resolution.title = "Connection timed out";

    status.setLoadError(id, "timed out", resolution, false);
    EXPECT_EQ(status.loadErrorMessages().at(id), "timed out");
    EXPECT_EQ(status.loadErrorResolutions().at(id).title, "Connection timed out");
    EXPECT_FALSE(status.requiresLogin(id));

    status.setLoadError(id, "Log in again", std::nullopt, true);
    EXPECT_FALSE(status.loadErrorResolutions().contains(id));
    EXPECT_TRUE(status.requiresLogin(id));
    EXPECT_EQ(lastLogin, std::set<core::Uuid>{id});

    status.clearLoadError(id);
    EXPECT_FALSE(status.hasLoadError(id));
    EXPECT_FALSE(status.requiresLogin(id));
    EXPECT_EQ(emitted, 3);
}

TEST(ConnectionStatusTest, OrdersTellTheNewestConnectEditWorkspaceSwitchAndBucketListRequest) {
    ConnectionStatus status;
    const core::Uuid id = core::Uuid::random();
    const RequestOrder::Ticket connect = status.nextConnect();
    EXPECT_TRUE(status.isNewestConnect(connect));
    status.nextConnect();
    EXPECT_FALSE(status.isNewestConnect(connect));

    EXPECT_EQ(status.newestEdit(id), 0u);
    status.noteEdited(id);
    EXPECT_NE(status.newestEdit(id), 0u);
    EXPECT_EQ(status.newestEdits().size(), 1u);

    const RequestOrder::Ticket workspace = status.newestWorkspaceSwitch();
    status.noteWorkspaceSwitch();
    EXPECT_FALSE(status.isNewestWorkspaceSwitch(workspace));

    const RequestOrder::Ticket list = status.nextBucketListRequest(id);
    EXPECT_TRUE(status.isNewestBucketListRequest(id, list));
    EXPECT_FALSE(status.isNewestBucketListRequest(core::Uuid::random(), list));
}

TEST(ConnectionStatusTest, ANewConnectionListClearsErrorsFreshSignOnListsAndWatchdogs) {
    ConnectionStatus status;
    const core::Uuid id = core::Uuid::random();
    status.setLoadError(id, "refused", std::nullopt, true);
    status.noteFreshSSOBucketList(id);
    const ConnectionStatus::Arming arming = status.armWatchdog(id);

    status.reset();

    EXPECT_FALSE(status.hasLoadError(id));
    EXPECT_FALSE(status.requiresLogin(id));
    EXPECT_FALSE(status.hasFreshSSOBucketList(id));
    EXPECT_TRUE(arming.token.isCancelled());
    EXPECT_TRUE(status.loadingIds().empty());
}
