#pragma once

#include "app/connections/ConnectionAttemptLog.h"
#include "app/connections/S3ProviderType.h"
#include "app/connections/SSOLoginRunner.h"
#include "app/model/AWSProfile.h"
#include "app/model/DataSource.h"
#include "core/Cancellation.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace ferrowyn {

class ConnectionFormActions;

// The state of the form that adds or edits one connection, its provider rules, validation and
// actions, without any widget: ConnectDialog shows it. Every change of state emits changed().
class ConnectView : public QObject {
    Q_OBJECT
public:
    struct TestResult {
        bool success = false;
        QString message;
        bool operator==(const TestResult&) const = default;
    };

    static constexpr const char* customRegionTag = "custom";

    ConnectView(ConnectionFormActions& actions, ConnectionAttemptLog& log,
                std::optional<DataSource> dataSourceToEdit = std::nullopt, QObject* parent = nullptr);
    ~ConnectView() override;

    // The clock of generated connection names (tests fix it).
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
    // Where the AWS command-line client is looked for before the search path (tests give their own).
    void setAWSCLICandidates(QStringList candidates) { awsCLICandidates_ = std::move(candidates); }

    // State.
    const std::optional<DataSource>& dataSourceToEdit() const { return dataSourceToEdit_; }
    S3ProviderType selectedProvider() const { return selectedProvider_; }
    AuthMethod authMethod() const { return authMethod_; }
    const std::vector<AWSProfile>& availableProfiles() const { return availableProfiles_; }
    const QString& selectedProfileName() const { return selectedProfileName_; }
    const QString& connectionName() const { return connectionName_; }
    const QString& endpoint() const { return endpoint_; }
    const QString& customDomainURL() const { return customDomainURL_; }
    const QString& accessKeyId() const { return accessKeyId_; }
    const QString& secretAccessKey() const { return secretAccessKey_; }
    const QString& region() const { return region_; }
    const QString& customRegion() const { return customRegion_; }
    const QStringList& bucketNames() const { return bucketNames_; }
    bool canListBuckets() const { return canListBuckets_; }
    const QString& currentBucketInput() const { return currentBucketInput_; }
    bool isConnecting() const { return isConnecting_; }
    bool isLoggingInSSO() const { return isLoggingInSSO_; }
    const std::optional<QString>& localError() const { return localError_; }
    bool isTesting() const { return isTesting_; }
    const std::optional<TestResult>& testResult() const { return testResult_; }
    bool shouldShowValidation() const { return shouldShowValidation_; }
    const std::optional<QString>& ssoVerificationURL() const { return ssoVerificationURL_; }
    const std::optional<QString>& ssoVerificationCode() const { return ssoVerificationCode_; }
    const QString& profileSearchText() const { return profileSearchText_; }

    // User edits. A provider change runs the provider rules; the endpoint, key and custom-domain
    // texts lose every white-space and line-break character.
    void setSelectedProvider(S3ProviderType provider);
    void setAuthMethod(AuthMethod method);
    void setSelectedProfileName(const QString& name);
    void setConnectionName(const QString& text);
    void setEndpoint(const QString& text);
    void setCustomDomainURL(const QString& text);
    void setAccessKeyId(const QString& text);
    void setSecretAccessKey(const QString& text);
    void setRegion(const QString& region);
    void setCustomRegion(const QString& text);
    void setCanListBuckets(bool on);
    void setCurrentBucketInput(const QString& text);
    void addBucketFromInput();
    void removeBucket(const QString& name);
    void setProfileSearchText(const QString& text);

    // Derived values.
    bool isEditing() const { return dataSourceToEdit_.has_value(); }
    // The connection was added or updated; the sheet closes for that reason.
    bool didSave() const { return didSave_; }
    bool usesProfile() const;
    bool isSelectedProfileSSO() const;
    QString trimmedEndpoint() const { return endpoint_.trimmed(); }
    QString trimmedAccessKeyId() const { return accessKeyId_.trimmed(); }
    QString trimmedSecretAccessKey() const { return secretAccessKey_.trimmed(); }
    bool regionIsCustom() const;
    QString effectiveRegion() const;
    QString effectiveConnectionName() const;
    std::optional<QString> effectiveCustomDomain() const;
    core::S3Credentials credentials() const;

    std::optional<QString> endpointValidationMessage() const;
    bool canSubmit() const;
    bool isLocationalGCSEndpoint() const;
    // The bucket a bucket-specific endpoint names; none for an empty endpoint.
    std::optional<QString> singleBucketName() const;
    bool showsPlainHTTPWarning() const;
    // The one error line: validation, the last save's error, then the view model's error.
    std::optional<QString> messageLine() const;

    QString profilePickerLabel() const;
    std::vector<AWSProfile> filteredProfiles() const;
    void selectProfile(const AWSProfile& profile);
    void openProfilePicker();

    // Actions.
    // Run when the form is shown: clears the view model's error and reads the AWS profiles.
    void appear();
    void testConnection();
    void submit();
    // Stops a running test, save or login, then asks to close.
    void cancel();
    void showLogs();
    void loginWithSSO(const QString& profileName);
    void cancelSSOLogin();
    void commitPendingBucketInput();

    // Whitespace filter of the key, endpoint and custom-domain fields.
    static QString strippingWhitespace(const QString& text);

signals:
    void changed();
    void dismissRequested();
    void showLogsRequested();

private:
    void applyRegion(const QString& region);
    void applyProfileRegion(const QString& profileName);
    void handleProviderChange(S3ProviderType provider);
    void handleEndpointChange();
    std::optional<std::string> optionalEndpoint() const;
    std::string regionOfProfile(const QString& name) const;
    QCoro::Task<> testTask(core::S3Credentials credentials, core::CancellationToken cancel);
    QCoro::Task<> submitTask(core::S3Credentials credentials, core::CancellationToken cancel);
    void handleSSOOutcome(SSOLoginRunner* runner, const SSOLoginRunner::Outcome& outcome);
    void finishSSOAttempt(const std::string& step, ConnectionAttemptLog::Status status,
                          const std::optional<std::string>& details, bool success);
    template <typename T> void assign(T& field, const T& value);

    ConnectionFormActions* actions_;
    ConnectionAttemptLog* log_;
    std::optional<DataSource> dataSourceToEdit_;
    std::function<QDateTime()> clock_;
    QStringList awsCLICandidates_;

    S3ProviderType selectedProvider_ = S3ProviderType::awsS3;
    AuthMethod authMethod_ = AuthMethod::staticKeys;
    std::vector<AWSProfile> availableProfiles_;
    QString selectedProfileName_;
    QString connectionName_;
    QString endpoint_;
    QString customDomainURL_;
    QString accessKeyId_;
    QString secretAccessKey_;
    QString region_ = QStringLiteral("us-east-1");
    QString customRegion_;
    QStringList bucketNames_;
    bool canListBuckets_ = true;
    QString currentBucketInput_;
    bool isConnecting_ = false;
    bool isLoggingInSSO_ = false;
    std::optional<QString> localError_;
    bool isTesting_ = false;
    std::optional<TestResult> testResult_;
    bool shouldShowValidation_ = false;
    bool didSave_ = false;
    std::optional<QString> ssoVerificationURL_;
    std::optional<QString> ssoVerificationCode_;
    QString profileSearchText_;

    std::optional<core::CancellationToken> testCancel_;
    std::optional<core::CancellationToken> saveCancel_;
    QPointer<SSOLoginRunner> ssoRunner_;
    QUuid ssoAttempt_;
};

} // namespace ferrowyn
