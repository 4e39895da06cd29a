/*
 * Keeps the per-connection loading, watchdog and load-error state and signals its changes. A load
 * is armed with armWatchdog, which hands out a ticket and a cancellation token, and ends through
 * stopWatchdog or, on timeout, takeTimedOutLoad. Each signal is emitted after the sets it carries
 * are updated and passes the whole set or map, so receivers replace their copy.
 */
#include "app/connections/ConnectionStatus.h"

namespace ferrowyn {

ConnectionStatus::ConnectionStatus(QObject* parent) : QObject(parent) {}

void ConnectionStatus::markLoading(const std::set<core::Uuid>& ids) {
    loadingIds_.insert(ids.begin(), ids.end());
    emit loadingChanged(loadingIds_);
}

void ConnectionStatus::endLoading(const core::Uuid& id) {
    // Signals only if the connection was loading, so ending a load twice is harmless.
    if (loadingIds_.erase(id))
        emit loadingChanged(loadingIds_);
}

ConnectionStatus::Arming ConnectionStatus::armWatchdog(const core::Uuid& id) {
    // The earlier token is cancelled before its map entry is overwritten; afterwards it could no
    // longer be reached from here, and the old watchdog would keep running beside the new one.
    if (const auto armed = watchdogTokens_.find(id); armed != watchdogTokens_.end())
        armed->second.cancel();
    Arming arming{watchdogArmings_.next(id), core::CancellationToken{}};
    watchdogTokens_[id] = arming.token;
    loadingIds_.insert(id);
    emit loadingChanged(loadingIds_);
    return arming;
}

void ConnectionStatus::stopWatchdog(const core::Uuid& id) {
    if (const auto armed = watchdogTokens_.find(id); armed != watchdogTokens_.end()) {
        armed->second.cancel();
        watchdogTokens_.erase(armed);
    }
    watchdogArmings_.forget(id);
    // Comes last so that receivers of loadingChanged already find the watchdog gone.
    endLoading(id);
}

void ConnectionStatus::stopAllWatchdogs() {
    for (const auto& [id, token] : watchdogTokens_)
        token.cancel();
    watchdogTokens_.clear();
    watchdogArmings_.clear();
    // Also ends loads that markLoading showed without arming a watchdog.
    loadingIds_.clear();
    emit loadingChanged(loadingIds_);
}

bool ConnectionStatus::takeTimedOutLoad(const core::Uuid& id) {
    // A load that has already ended must not be reported as timed out. In that case the token and
    // the arming stay untouched.
    if (!loadingIds_.contains(id))
        return false;
    watchdogTokens_.erase(id);
    watchdogArmings_.forget(id);
    endLoading(id);
    return true;
}

void ConnectionStatus::setLoadError(const core::Uuid& id, std::string message,
                                    std::optional<ConnectionErrorResolution> resolution, bool requiresLogin) {
    loadErrorMessages_[id] = std::move(message);
    // A failure without a resolution removes the one of an earlier failure, so the message never
    // stands beside another failure's diagnosis. The login mark is replaced likewise.
    if (resolution)
        loadErrorResolutions_[id] = std::move(*resolution);
    else
        loadErrorResolutions_.erase(id);
    if (requiresLogin)
        loginRequiredIds_.insert(id);
    else
        loginRequiredIds_.erase(id);
    emit loadErrorsChanged(loadErrorMessages_, loginRequiredIds_);
}

void ConnectionStatus::clearLoadError(const core::Uuid& id) {
    loadErrorMessages_.erase(id);
    loadErrorResolutions_.erase(id);
    loginRequiredIds_.erase(id);
    emit loadErrorsChanged(loadErrorMessages_, loginRequiredIds_);
}

void ConnectionStatus::noteFreshSSOBucketList(const core::Uuid& id) {
    freshSSOBucketListIds_.insert(id);
    emit freshSSOBucketListsChanged(freshSSOBucketListIds_);
}

void ConnectionStatus::forgetFreshSSOBucketList(const core::Uuid& id) {
    freshSSOBucketListIds_.erase(id);
    emit freshSSOBucketListsChanged(freshSSOBucketListIds_);
}

void ConnectionStatus::reset() {
    freshSSOBucketListIds_.clear();
    emit freshSSOBucketListsChanged(freshSSOBucketListIds_);
    loadErrorMessages_.clear();
    loginRequiredIds_.clear();
    emit loadErrorsChanged(loadErrorMessages_, loginRequiredIds_);
    // The counts of connects, edits, workspace switches and bucket-list requests run on, so
    // tickets taken before the reset can still be compared.
    stopAllWatchdogs();
}

} // namespace ferrowyn
