/*
 * Declares two thin adapters that let the connection form work against abstract interfaces, one
 * for its operations and one for its log. Neither holds state beyond a pointer to the object it
 * forwards to, so messages, provider name and attempts live in that object and are shared with its
 * other users.
 */
#pragma once

#include "app/connections/ConnectionAttemptLog.h"
#include "app/connections/ConnectionFormActions.h"

namespace ferrowyn {

class ConnectionLogManager;
class S3ViewModel;

// The connection form's operations done by the browser view model, narrated into the attempt the form
// opened.
class BrowserConnectionActions : public ConnectionFormActions {
public:
    // Takes a reference, so the pointer is never null at the start. The view model is not owned
    // and must outlive this object and the operations it has begun.
    explicit BrowserConnectionActions(S3ViewModel& browser) : browser_(&browser) {}

    // Arguments come by value because a coroutine outlives the calling expression: its frame keeps
    // its own copies, where a reference could dangle after the first suspension.
    QCoro::Task<TestResult> testConnection(core::S3Credentials credentials, std::string providerName,
                                           QUuid attempt, core::CancellationToken cancel) override;
    QCoro::Task<bool> addDataSource(std::string name, core::S3Credentials credentials,
                                    std::optional<std::string> customDomainURL, std::string providerName,
                                    QUuid attempt, core::CancellationToken cancel) override;
    QCoro::Task<bool> updateDataSource(DataSource dataSource, std::string name,
                                       core::S3Credentials credentials,
                                       std::optional<std::string> customDomainURL, std::string providerName,
                                       QUuid attempt, core::CancellationToken cancel) override;

    std::optional<std::string> errorMessage() const override;
    void setErrorMessage(std::optional<std::string> message) override;
    void setProviderName(std::string providerName) override;

private:
    S3ViewModel* browser_;
};

// The connection form's log: the attempts of the application's connection log.
class ConnectionLogAttempts : public ConnectionAttemptLog {
public:
    explicit ConnectionLogAttempts(ConnectionLogManager& log) : log_(&log) {}

    QUuid startAttempt(const std::string& connectionName, const std::string& provider,
                       const std::optional<std::string>& endpoint, const std::string& region) override;
    // The default is repeated because C++ takes default arguments from the static type of the
    // call, not from the overridden function.
    void addLog(const QUuid& attempt, const std::string& step, Status status,
                const std::optional<std::string>& details = std::nullopt) override;
    void finishAttempt(const QUuid& attempt, bool success) override;

private:
    // Not owned; the log manager must outlive this adapter.
    ConnectionLogManager* log_;
};

} // namespace ferrowyn
