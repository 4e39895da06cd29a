#pragma once

#include "app/diagnostics/ConnectionErrorResolution.h"
#include "app/model/DataSource.h"
#include "app/model/RequestOrder.h"
#include "core/Cancellation.h"
#include "core/Uuid.h"

#include <QObject>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace ferrowyn {

class ConnectionLogManager;

// The state of connecting and of loading each connection's bucket list, owned by the view model: which
// connections are loading (each under a watchdog), why a load failed and whether it needs a new
// single sign-on login, the order of connects, edits, workspace switches and bucket-list requests, and
// the time limits of the steps. The connect flows (S3ViewModel+Connections.cpp, +Listing.cpp) change it;
// views read it and follow its signals. GUI thread only.
class ConnectionStatus : public QObject {
    Q_OBJECT

public:
    // How long each step may take before it fails as timed out.
    struct TimeLimits {
        std::chrono::milliseconds connectStep{10000};        // each step of a connect or test
        std::chrono::milliseconds bucketListWatchdog{15000}; // a bucket-list load shown as loading
        std::chrono::milliseconds serviceCreation{10000};    // the bucket-list refresh's new service
        std::chrono::milliseconds bucketListing{10000};      // the bucket-list refresh's listing
    };

    explicit ConnectionStatus(QObject* parent = nullptr);

    // Bucket-list loading and its watchdogs.
    const std::set<core::Uuid>& loadingIds() const { return loadingIds_; }
    bool isLoading(const core::Uuid& id) const { return loadingIds_.contains(id); }
    // Shows the connections as loading (the start-up's load of every list).
    void markLoading(const std::set<core::Uuid>& ids);
    // The connection no longer shows as loading; its watchdog, if any, stays armed.
    void endLoading(const core::Uuid& id);
    // Arms the connection's watchdog, stopping its earlier one; the connection shows as loading. The
    // token is cancelled when the watchdog is stopped; the arming tells a load's own watchdog apart.
    struct Arming {
        RequestOrder::Ticket ticket = 0;
        core::CancellationToken token;
    };
    Arming armWatchdog(const core::Uuid& id);
    bool hasWatchdog(const core::Uuid& id) const { return watchdogArmings_.has(id); }
    bool isNewestArming(const core::Uuid& id, RequestOrder::Ticket arming) const {
        return watchdogArmings_.isNewest(id, arming);
    }
    std::size_t armedWatchdogCount() const { return watchdogTokens_.size(); }
    // Stops the connection's watchdog and its loading.
    void stopWatchdog(const core::Uuid& id);
    void stopAllWatchdogs();
    // The watchdog fired: false when the connection was no longer loading, else its loading ends.
    bool takeTimedOutLoad(const core::Uuid& id);

    // Why each connection's bucket list failed to load, and which of them need a new sign-on login.
    const std::map<core::Uuid, std::string>& loadErrorMessages() const { return loadErrorMessages_; }
    const std::map<core::Uuid, ConnectionErrorResolution>& loadErrorResolutions() const {
        return loadErrorResolutions_;
    }
    const std::set<core::Uuid>& loginRequiredIds() const { return loginRequiredIds_; }
    bool hasLoadError(const core::Uuid& id) const { return loadErrorMessages_.contains(id); }
    bool requiresLogin(const core::Uuid& id) const { return loginRequiredIds_.contains(id); }
    // Records the failure of the connection's load: its message, the resolution it came from (none: a
    // message of its own) and whether a login mends it.
    void setLoadError(const core::Uuid& id, std::string message,
                      std::optional<ConnectionErrorResolution> resolution, bool requiresLogin);
    void clearLoadError(const core::Uuid& id);
    // A new connection list: no load error, no fresh sign-on list, no watchdog.
    void reset();

    // Connections whose bucket list came with a fresh single sign-on token (no need to ask again).
    bool hasFreshSSOBucketList(const core::Uuid& id) const { return freshSSOBucketListIds_.contains(id); }
    void noteFreshSSOBucketList(const core::Uuid& id);
    void forgetFreshSSOBucketList(const core::Uuid& id);

    // Connections treated as holding an expired sign-on token whatever the token says.
    bool isSSOExpiryForced(const core::Uuid& id) const { return forcedSSOExpiredIds_.contains(id); }
    void forceSSOExpiry(const core::Uuid& id) { forcedSSOExpiredIds_.insert(id); }
    void clearForcedSSOExpiry(const core::Uuid& id) { forcedSSOExpiredIds_.erase(id); }

    // Connects and closings count up: only the newest connect applies its results.
    RequestOrder::Ticket nextConnect() { return connectRequests_.next(); }
    bool isNewestConnect(RequestOrder::Ticket ticket) const { return connectRequests_.isNewest(ticket); }
    // Each edit of a connection (and its removal) counts up, so a bucket list fetched before it is dropped.
    void noteEdited(const core::Uuid& id) { connectionEdits_.next(id); }
    RequestOrder::Ticket newestEdit(const core::Uuid& id) const { return connectionEdits_.newest(id); }
    const std::map<core::Uuid, RequestOrder::Ticket>& newestEdits() const {
        return connectionEdits_.newestByKey();
    }
    // Each workspace switch is a new request: a bucket-list loading of an earlier workspace stops.
    void noteWorkspaceSwitch() { workspaceSwitches_.next(); }
    RequestOrder::Ticket newestWorkspaceSwitch() const { return workspaceSwitches_.newest(); }
    bool isNewestWorkspaceSwitch(RequestOrder::Ticket ticket) const {
        return workspaceSwitches_.isNewest(ticket);
    }
    // Of each connection its newest bucket-list refresh wins.
    RequestOrder::Ticket nextBucketListRequest(const core::Uuid& id) { return bucketListRequests_.next(id); }
    bool isNewestBucketListRequest(const core::Uuid& id, RequestOrder::Ticket ticket) const {
        return bucketListRequests_.isNewest(id, ticket);
    }

    // The connection that the last add replaced because it had the same name, for the form to name.
    const std::optional<DataSource>& dataSourceReplacedBySave() const { return dataSourceReplacedBySave_; }
    void noteReplacedBySave(std::optional<DataSource> replaced) {
        dataSourceReplacedBySave_ = std::move(replaced);
    }

    const TimeLimits& timeLimits() const { return timeLimits_; }
    // Tests shorten the limits to meet them in a short run.
    void setTimeLimitsForTesting(const TimeLimits& limits) { timeLimits_ = limits; }

    // The connection log narrated into; null: ConnectionLogManager::shared(). Not owned.
    ConnectionLogManager* connectionLog() const { return connectionLog_; }
    void setConnectionLog(ConnectionLogManager* log) { connectionLog_ = log; }

signals:
    void loadingChanged(const std::set<core::Uuid>& loadingIds);
    void loadErrorsChanged(const std::map<core::Uuid, std::string>& messages,
                           const std::set<core::Uuid>& loginRequiredIds);
    // The connections whose sign-on bucket list is fresh (their buckets show without a new login).
    void freshSSOBucketListsChanged(const std::set<core::Uuid>& ids);

private:
    std::set<core::Uuid> loadingIds_;
    std::map<core::Uuid, core::CancellationToken> watchdogTokens_;
    // The arming of each connection's running watchdog: a load stops only its own.
    KeyedRequestOrder<core::Uuid> watchdogArmings_;
    std::map<core::Uuid, std::string> loadErrorMessages_;
    std::map<core::Uuid, ConnectionErrorResolution> loadErrorResolutions_;
    std::set<core::Uuid> loginRequiredIds_;
    std::set<core::Uuid> freshSSOBucketListIds_;
    std::set<core::Uuid> forcedSSOExpiredIds_;
    RequestOrder connectRequests_;
    KeyedRequestOrder<core::Uuid> connectionEdits_;
    RequestOrder workspaceSwitches_;
    KeyedRequestOrder<core::Uuid> bucketListRequests_;
    std::optional<DataSource> dataSourceReplacedBySave_;
    TimeLimits timeLimits_;
    ConnectionLogManager* connectionLog_ = nullptr;
};

} // namespace ferrowyn
