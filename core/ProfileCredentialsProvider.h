#pragma once

#include "core/AwsCredentials.h"
#include "core/AwsSharedConfig.h"
#include "core/HttpMessage.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn::core {

// Resolves one named profile of the user's AWS files for one client, in this process: static keys,
// a credential_process, or single sign-on (the AWS CLI's cached token and the portal's role-credentials
// call). Nothing is read from or written to the process environment, and a child process started for
// credential_process gets an environment without AWS secrets.
class ProfileCredentialsProvider final : public CredentialsProvider {
public:
    // Sends one HTTPS request to the single sign-on portal.
    using PortalFetch = std::function<HttpResponse(const HttpRequest&, const CancellationToken&)>;

    struct Options {
        std::optional<AwsConfigLocations> locations; // default: the user's files
        std::optional<std::string> ssoCacheFolder;   // default: ~/.aws/sso/cache
        // Base URL of the portal; default "https://portal.sso.<sso_region>.amazonaws.com".
        std::optional<std::string> ssoPortalEndpoint;
        PortalFetch portalFetch; // default: our HTTP transport
        std::chrono::seconds processTimeout{60};
    };

    explicit ProfileCredentialsProvider(std::string profileName);
    ProfileCredentialsProvider(std::string profileName, Options options);

    AwsCredentials resolve(const CancellationToken& cancel) override;

    // The AWS CLI's own message for a missing or expired single sign-on login; the application
    // recognises it to offer a new login.
    static constexpr const char* ssoExpiredMessage =
        "The SSO session associated with this profile has expired or is otherwise invalid. To refresh this "
        "SSO session run aws sso login with the corresponding profile.";

private:
    AwsCredentials resolveUncached(const CancellationToken& cancel);
    AwsCredentials fromProcess(const std::string& command, const CancellationToken& cancel);
    AwsCredentials fromSingleSignOn(const AwsSettings& profile, const AwsSharedConfig& files,
                                    const CancellationToken& cancel);

    std::string profileName_;
    Options options_;
    std::mutex mutex_;
    std::optional<AwsCredentials> cached_;
};

// Splits a credential_process command line the way a POSIX shell would split words (quotes and
// backslashes), without running a shell.
std::vector<std::string> splitCommandLine(const std::string& command);

// True for a variable a child process must not inherit: the AWS credential variables and every name
// that holds SECRET, TOKEN, PASSWORD or CREDENTIAL, in any letter case.
bool isSecretEnvironmentName(std::string_view name);

// This process's environment ("NAME=value" entries) less every variable isSecretEnvironmentName names:
// what every helper program the application starts inherits.
std::vector<std::string> secretFreeEnvironment();

// ISO 8601 / RFC 3339 date-time ("2026-12-16T21:00:00Z", with fraction or offset); a time the clock
// cannot hold reads as its nearest end, so an expiry before 1677 has passed and one after 2262 has not.
std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text);

} // namespace ferrowyn::core
