/*
 * Adapts the connection form's calls to the browser view model. Each coroutine checks that the
 * view model still exists, bundles the form's attempt and cancellation token into one run, and
 * awaits the view model's own task. The view model is held weakly, so once it is destroyed
 * operations report failure and setters do nothing.
 */
#include "app/shell/S3ViewModelConnectionFormActions.h"

#include "app/browser/S3ViewModel.h"

namespace ferrowyn {

namespace {

// Converts the attempt's identifier through its text form without braces; a null identifier leaves
// the run's attempt at its default, while the token is passed on in either case.
S3ViewModel::ConnectionRun runFor(const QUuid& attempt, const core::CancellationToken& cancel) {
    S3ViewModel::ConnectionRun run;
    if (!attempt.isNull())
        run.attempt = core::Uuid::parse(attempt.toString(QUuid::WithoutBraces).toStdString());
    run.cancel = cancel;
    return run;
}

} // namespace

S3ViewModelConnectionFormActions::S3ViewModelConnectionFormActions(S3ViewModel& model) : model_(&model) {}

// Every awaited call is named first: GCC 12 destroys temporaries of a co_await expression twice.
QCoro::Task<ConnectionFormActions::TestResult>
S3ViewModelConnectionFormActions::testConnection(core::S3Credentials credentials, std::string providerName,
                                                 QUuid attempt, core::CancellationToken cancel) {
    // A view model that is already gone gives a failure with an empty message.
    if (!model_)
        co_return TestResult{false, {}};
    // The optional is engaged even when the name is an empty string.
    const std::optional<std::string> provider = std::move(providerName);
    auto testing = model_->testConnection(std::move(credentials), provider, runFor(attempt, cancel));
    // Nothing after this suspension reads model_, so the view model's lifetime needs no second
    // check here.
    const S3ViewModel::TestConnectionResult result = co_await std::move(testing);
    co_return TestResult{result.success, result.message};
}

QCoro::Task<bool> S3ViewModelConnectionFormActions::addDataSource(std::string name,
                                                                  core::S3Credentials credentials,
                                                                  std::optional<std::string> customDomainURL,
                                                                  std::string providerName, QUuid attempt,
                                                                  core::CancellationToken cancel) {
    // Without a view model nothing was added, and the form gets the same false as for a failed
    // attempt.
    if (!model_)
        co_return false;
    const std::optional<std::string> provider = std::move(providerName);
    auto adding = model_->addDataSource(std::move(name), std::move(credentials), std::move(customDomainURL),
                                        provider, runFor(attempt, cancel));
    co_return co_await std::move(adding);
}

// Parameters come by value so that the coroutine frame owns them, whatever the caller does with
// its own copies while this is suspended.
QCoro::Task<bool> S3ViewModelConnectionFormActions::updateDataSource(
    DataSource dataSource, std::string name, core::S3Credentials credentials,
    std::optional<std::string> customDomainURL, std::string providerName, QUuid attempt,
    core::CancellationToken cancel) {
    if (!model_)
        co_return false;
    const std::optional<std::string> provider = std::move(providerName);
    auto updating = model_->updateDataSource(std::move(dataSource), std::move(name), std::move(credentials),
                                             std::move(customDomainURL), provider, runFor(attempt, cancel));
    co_return co_await std::move(updating);
}

// No error and no view model look the same to the caller: both give an empty optional.
std::optional<std::string> S3ViewModelConnectionFormActions::errorMessage() const {
    return model_ ? model_->errorMessage() : std::nullopt;
}

void S3ViewModelConnectionFormActions::setErrorMessage(std::optional<std::string> message) {
    if (model_)
        model_->setErrorMessage(std::move(message));
}

void S3ViewModelConnectionFormActions::setProviderName(std::string providerName) {
    if (model_)
        model_->setProviderName(std::move(providerName));
}

} // namespace ferrowyn
