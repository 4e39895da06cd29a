#pragma once

#include "app/model/DataSource.h"
#include "core/Cancellation.h"
#include "core/S3Credentials.h"

#include <QCoro/QCoroTask>
#include <QUuid>

#include <optional>
#include <string>

namespace ferrowyn {

// The connection operations of the browser view model that the connection form calls. Each takes the
// connection-log attempt the form opened, to narrate into, and a cancellation token: once it is
// cancelled the operation stops and changes nothing (a cancelled add never adds the connection).
class ConnectionFormActions {
public:
    struct TestResult {
        bool success = false;
        std::string message;
    };

    virtual ~ConnectionFormActions() = default;

    // One bucket listing with these credentials; the message is the user-facing outcome.
    virtual QCoro::Task<TestResult> testConnection(core::S3Credentials credentials, std::string providerName,
                                                   QUuid attempt, core::CancellationToken cancel) = 0;
    // False on failure, with the reason left in errorMessage().
    virtual QCoro::Task<bool> addDataSource(std::string name, core::S3Credentials credentials,
                                            std::optional<std::string> customDomainURL,
                                            std::string providerName, QUuid attempt,
                                            core::CancellationToken cancel) = 0;
    virtual QCoro::Task<bool> updateDataSource(DataSource dataSource, std::string name,
                                               core::S3Credentials credentials,
                                               std::optional<std::string> customDomainURL,
                                               std::string providerName, QUuid attempt,
                                               core::CancellationToken cancel) = 0;

    // The view model's last user-facing error.
    virtual std::optional<std::string> errorMessage() const = 0;
    virtual void setErrorMessage(std::optional<std::string> message) = 0;
    // The provider name of the connection about to be saved.
    virtual void setProviderName(std::string providerName) = 0;
};

} // namespace ferrowyn
