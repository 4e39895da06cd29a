/*
 * Connects the connection form's two interfaces to the browser view model and the connection log.
 * Form operations are passed on as coroutines, together with a run that carries the attempt's id
 * and the cancellation token; log calls go straight to the log manager. The interfaces use QUuid
 * while the core uses its own type, so ids are converted at this border. startAttempt returns the
 * id that later log calls, and the operations narrated into that attempt, must be given.
 */
#include "app/shell/BrowserConnectionActions.h"

#include "app/browser/S3ViewModel.h"
#include "app/diagnostics/ConnectionLogManager.h"

namespace ferrowyn {

namespace {

// Converts through text, without the braces QUuid writes by default. A null id gives an empty
// optional, which the callers below treat as having no attempt.
std::optional<core::Uuid> toCore(const QUuid& id) {
    if (id.isNull())
        return std::nullopt;
    return core::Uuid::parse(id.toString(QUuid::WithoutBraces).toStdString());
}

QUuid toQt(const core::Uuid& id) {
    return QUuid::fromString(QString::fromStdString(id.toString()));
}

// A null attempt leaves run.attempt empty, and the operation still runs with its cancellation
// token.
S3ViewModel::ConnectionRun runFor(const QUuid& attempt, core::CancellationToken cancel) {
    S3ViewModel::ConnectionRun run;
    run.attempt = toCore(attempt);
    run.cancel = std::move(cancel);
    // A connection the form saves is checked against the server, never against a cached list.
    run.requireListing = true;
    return run;
}

} // namespace

QCoro::Task<ConnectionFormActions::TestResult>
BrowserConnectionActions::testConnection(core::S3Credentials credentials, std::string providerName,
                                         QUuid attempt, core::CancellationToken cancel) {
    auto testing = browser_->testConnection(std::move(credentials), std::move(providerName),
                                            runFor(attempt, std::move(cancel)));
    // The task is a local, so it lives in this coroutine's frame while suspended. After the wait
    // only the local result is read, no member of this object.
    const S3ViewModel::TestConnectionResult result = co_await std::move(testing);
    co_return TestResult{result.success, result.message};
}

QCoro::Task<bool> BrowserConnectionActions::addDataSource(std::string name, core::S3Credentials credentials,
                                                          std::optional<std::string> customDomainURL,
                                                          std::string providerName, QUuid attempt,
                                                          core::CancellationToken cancel) {
    auto adding = browser_->addDataSource(std::move(name), std::move(credentials), std::move(customDomainURL),
                                          std::move(providerName), runFor(attempt, std::move(cancel)));
    // The bool is the view model's own answer. The text of a failure does not travel with it; the
    // form reads that through errorMessage().
    co_return co_await std::move(adding);
}

QCoro::Task<bool> BrowserConnectionActions::updateDataSource(DataSource dataSource, std::string name,
                                                             core::S3Credentials credentials,
                                                             std::optional<std::string> customDomainURL,
                                                             std::string providerName, QUuid attempt,
                                                             core::CancellationToken cancel) {
    auto updating = browser_->updateDataSource(std::move(dataSource), std::move(name), std::move(credentials),
                                               std::move(customDomainURL), std::move(providerName),
                                               runFor(attempt, std::move(cancel)));
    co_return co_await std::move(updating);
}

std::optional<std::string> BrowserConnectionActions::errorMessage() const {
    return browser_->errorMessage.get();
}

void BrowserConnectionActions::setErrorMessage(std::optional<std::string> message) {
    // An empty optional clears the message held by the view model, so nothing stale is left for
    // errorMessage() to return.
    browser_->errorMessage = std::move(message);
}

void BrowserConnectionActions::setProviderName(std::string providerName) {
    browser_->providerName = std::move(providerName);
}

QUuid ConnectionLogAttempts::startAttempt(const std::string& connectionName, const std::string& provider,
                                          const std::optional<std::string>& endpoint,
                                          const std::string& region) {
    return toQt(log_->startAttempt(connectionName, provider, endpoint, region));
}

void ConnectionLogAttempts::addLog(const QUuid& attempt, const std::string& step, Status status,
                                   const std::optional<std::string>& details) {
    // Without an attempt there is no entry to add to, so the step is dropped silently.
    const auto id = toCore(attempt);
    if (!id)
        return;
    using LogStatus = ConnectionLogManager::LogStatus;
    // The two enums are matched by name rather than cast, so their numeric values may differ. A
    // status added without its own case below would be logged as info.
    LogStatus logStatus = LogStatus::info;
    switch (status) {
    case Status::info:
        logStatus = LogStatus::info;
        break;
    case Status::success:
        logStatus = LogStatus::success;
        break;
    case Status::warning:
        logStatus = LogStatus::warning;
        break;
    case Status::error:
        logStatus = LogStatus::error;
        break;
    }
    log_->addLog(*id, step, logStatus, details);
}

void ConnectionLogAttempts::finishAttempt(const QUuid& attempt, bool success) {
    // As in addLog, a null attempt is ignored, so a caller need not check whether one was started.
    if (const auto id = toCore(attempt))
        log_->finishAttempt(*id, success);
}

} // namespace ferrowyn
