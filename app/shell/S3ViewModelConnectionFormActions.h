#pragma once

#include "app/connections/ConnectionFormActions.h"

#include <QPointer>

namespace ferrowyn {

class S3ViewModel;

// The connection form's operations on the browser view model: test, add and update narrate into the
// attempt the form opened and stop when the form cancels.
class S3ViewModelConnectionFormActions final : public ConnectionFormActions {
public:
    explicit S3ViewModelConnectionFormActions(S3ViewModel& model);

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
    QPointer<S3ViewModel> model_;
};

} // namespace ferrowyn
