#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace ferrowyn {

// What the connection code knows of single sign-on: whether an error says the session ran out, and
// the diagnostics text about a profile's configuration and the local token cache. The text names
// the profile's settings but never a secret: keys, secrets, tokens and credential processes are
// shown masked, and no token file is opened.
class SSODiagnostics {
public:
    static constexpr const char* stepName = "SSO Diagnostics";
    static constexpr const char* maskedValue = "Masked";

    static bool isTokenExpiredError(const std::exception& error);
    // The same test over an error's textual and localized descriptions.
    static bool isTokenExpiredText(std::string_view description, std::string_view localizedDescription);

    // The diagnostics of `profileName` from `awsFolder`/config and `awsFolder`/sso/cache.
    static std::string diagnosticsText(const std::string& profileName, const std::string& awsFolder);
    // The text for the current user's ~/.aws folder.
    static std::string diagnosticsText(const std::string& profileName);

    // A setting line of a profile section as the diagnostics echo it.
    static std::string echoedSetting(std::string_view line);
};

} // namespace ferrowyn
