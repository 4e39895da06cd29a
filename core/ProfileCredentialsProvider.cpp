#include "core/ProfileCredentialsProvider.h"

#include "core/HttpTransport.h"
#include "core/JsonCoding.h"
#include "core/S3ClientError.h"
#include "core/S3XmlCodec.h"

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ferrowyn::core {

namespace {

using Clock = std::chrono::system_clock;

// Credentials are used until shortly before they expire, then resolved again.
constexpr auto refreshMargin = std::chrono::minutes(5);
constexpr std::size_t maxProcessOutput = 1 << 20;
constexpr std::size_t maxStderrInMessage = 512;

[[noreturn]] void credentialsError(std::string message, std::optional<std::string> code = std::nullopt) {
    S3ClientError::Details d;
    d.kind = S3ClientError::Kind::credentials;
    d.message = std::move(message);
    d.code = std::move(code);
    throw S3ClientError(std::move(d));
}

std::optional<std::string> setting(const AwsSettings& s, std::string_view key) {
    auto it = s.find(key);
    if (it == s.end() || it->second.empty())
        return std::nullopt;
    return it->second;
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

std::string sha1Hex(const std::string& text) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : digest) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
    return out;
}

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() { reset(); }
    void reset() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// Region names are lower-case letters, digits and hyphens ("eu-central-1", "us-gov-west-1").
bool isRegionName(std::string_view text) {
    return !text.empty() && text.size() <= 64 && text.front() != '-' && text.back() != '-' &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::optional<std::uint16_t> portNumber(std::string_view text) {
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           }) != text.end();
}

} // namespace

bool isSecretEnvironmentName(std::string_view name) {
    static constexpr std::string_view awsCredentials[] = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY",
                                                          "AWS_SESSION_TOKEN", "AWS_SECURITY_TOKEN",
                                                          "AWS_CREDENTIAL_EXPIRATION"};
    static constexpr std::string_view words[] = {"SECRET", "TOKEN", "PASSWORD", "CREDENTIAL"};
    for (std::string_view aws : awsCredentials)
        if (name == aws)
            return true;
    for (std::string_view word : words)
        if (containsIgnoringCase(name, word))
            return true;
    return false;
}

std::vector<std::string> secretFreeEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const std::size_t equals = entry.find('=');
        if (!isSecretEnvironmentName(entry.substr(0, equals)))
            env.emplace_back(entry);
    }
    return env;
}

namespace {

HttpResponse fetchFromPortal(const HttpRequest& request, const CancellationToken& cancel) {
    HttpTransport transport(HttpTransportSettings{});
    HttpTransferHooks hooks;
    hooks.cancel = cancel;
    HttpTransferOutcome outcome = transport.perform(request, hooks);
    if (outcome.failed()) {
        S3ClientError::Details d;
        d.kind = S3ClientError::Kind::transport;
        d.operation = "GetRoleCredentials";
        d.transportCode = outcome.transportCode;
        d.message = outcome.transportMessage;
        throw S3ClientError(std::move(d));
    }
    return outcome.response;
}

} // namespace

std::vector<std::string> splitCommandLine(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    enum class Quote { none, single, doubleQuote } quote = Quote::none;
    for (std::size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        switch (quote) {
        case Quote::single:
            if (c == '\'')
                quote = Quote::none;
            else
                word.push_back(c);
            break;
        case Quote::doubleQuote:
            if (c == '"') {
                quote = Quote::none;
            } else if (c == '\\' && i + 1 < command.size() &&
                       std::strchr("\\\"$`\n", command[i + 1]) != nullptr) {
                word.push_back(command[++i]);
            } else {
                word.push_back(c);
            }
            break;
        case Quote::none:
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                if (inWord) {
                    words.push_back(std::move(word));
                    word.clear();
                    inWord = false;
                }
            } else if (c == '\'') {
                quote = Quote::single;
                inWord = true;
            } else if (c == '"') {
                quote = Quote::doubleQuote;
                inWord = true;
            } else if (c == '\\' && i + 1 < command.size()) {
                word.push_back(command[++i]);
                inWord = true;
            } else {
                word.push_back(c);
                inWord = true;
            }
            break;
        }
    }
    if (quote != Quote::none)
        throw std::invalid_argument("unbalanced quotes");
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

std::optional<Clock::time_point> parseIso8601(std::string_view text) {
    // One reader for every ISO 8601 date; a time past the clock's range stays at its end.
    return S3XmlCodec::parseIso8601(text);
}

ProfileCredentialsProvider::ProfileCredentialsProvider(std::string profileName)
    : ProfileCredentialsProvider(std::move(profileName), Options{}) {}

ProfileCredentialsProvider::ProfileCredentialsProvider(std::string profileName, Options options)
    : profileName_(std::move(profileName)), options_(std::move(options)) {}

AwsCredentials ProfileCredentialsProvider::resolve(const CancellationToken& cancel) {
    std::lock_guard lock(mutex_);
    if (cached_ && (!cached_->expiration || Clock::now() + refreshMargin < *cached_->expiration))
        return *cached_;
    cached_.reset();
    AwsCredentials resolved = resolveUncached(cancel);
    cached_ = resolved;
    return resolved;
}

AwsCredentials ProfileCredentialsProvider::resolveUncached(const CancellationToken& cancel) {
    throwIfCancelled(cancel);
    const AwsSharedConfig files =
        AwsSharedConfig::load(options_.locations ? *options_.locations : AwsConfigLocations::current());
    const auto profile = files.profile(profileName_);
    if (!profile)
        credentialsError("The AWS profile \"" + profileName_ +
                             "\" was not found in the AWS config or credentials file.",
                         "ProfileNotFound");

    const auto keyId = setting(*profile, "aws_access_key_id");
    const auto secret = setting(*profile, "aws_secret_access_key");
    if (keyId && secret) {
        AwsCredentials c{*keyId, *secret, setting(*profile, "aws_session_token"), std::nullopt};
        return c;
    }
    if (const auto process = setting(*profile, "credential_process"))
        return fromProcess(*process, cancel);
    if (setting(*profile, "sso_session") || setting(*profile, "sso_start_url"))
        return fromSingleSignOn(*profile, files, cancel);
    credentialsError("The AWS profile \"" + profileName_ +
                         "\" has no access key, credential_process or single sign-on settings.",
                     "ProfileHasNoCredentials");
}

AwsCredentials ProfileCredentialsProvider::fromProcess(const std::string& command,
                                                       const CancellationToken& cancel) {
    const std::string what = "The credential_process of AWS profile \"" + profileName_ + "\"";
    std::vector<std::string> argv;
    try {
        argv = splitCommandLine(command);
    } catch (const std::invalid_argument&) {
        credentialsError(what + " has unbalanced quotes.");
    }
    if (argv.empty())
        credentialsError(what + " is empty.");

    FileDescriptor outRead, outWrite, errRead, errWrite;
    int pipes[2];
    if (::pipe2(pipes, O_CLOEXEC) != 0)
        credentialsError(what + " could not be started: " + std::strerror(errno));
    outRead.fd = pipes[0];
    outWrite.fd = pipes[1];
    if (::pipe2(pipes, O_CLOEXEC) != 0)
        credentialsError(what + " could not be started: " + std::strerror(errno));
    errRead.fd = pipes[0];
    errWrite.fd = pipes[1];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.fd, 2);
    // Descriptors the rest of the process opened without close-on-exec stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<std::string> env = secretFreeEnvironment();
    std::vector<char*> envp, args;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    outWrite.reset();
    errWrite.reset();
    if (rc != 0)
        credentialsError(what + " could not be started: " + std::strerror(rc));

    std::string out, err;
    const auto deadline = std::chrono::steady_clock::now() + options_.processTimeout;
    bool cancelled = false, timedOut = false, tooLarge = false;
    while (outRead.fd >= 0 || errRead.fd >= 0) {
        if (cancel.isCancelled()) {
            cancelled = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            timedOut = true;
            break;
        }
        pollfd fds[2] = {{outRead.fd, POLLIN, 0}, {errRead.fd, POLLIN, 0}};
        if (::poll(fds, 2, 50) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            FileDescriptor& fd = i == 0 ? outRead : errRead;
            std::string& sink = i == 0 ? out : err;
            if (fd.fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
            if (n <= 0) {
                fd.reset();
            } else if (sink.size() + static_cast<std::size_t>(n) > maxProcessOutput) {
                tooLarge = true;
            } else {
                sink.append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (tooLarge)
            break;
    }
    if (cancelled || timedOut || tooLarge)
        ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (cancelled)
        throw CancellationError();
    if (timedOut)
        credentialsError(what + " did not finish in time.");
    if (tooLarge)
        credentialsError(what + " wrote more output than credentials can take.");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string detail = err.substr(0, maxStderrInMessage);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
            detail.pop_back();
        // What the helper printed may name accounts or hold a secret: the user sees it, nothing keeps it.
        S3ClientError::Details d;
        d.kind = S3ClientError::Kind::credentials;
        d.message = what + " failed" +
                    (WIFEXITED(status) ? " with exit status " + std::to_string(WEXITSTATUS(status)) : "") +
                    ".";
        d.userOnlyDetail = std::move(detail);
        throw S3ClientError(std::move(d));
    }
    // The output holds the secret: nothing of it goes into a message.
    nlohmann::json doc = nlohmann::json::parse(out, nullptr, false);
    if (!doc.is_object())
        credentialsError(what + " did not print a JSON object.");
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string())
            credentialsError(what + " printed a non-text " + key + ".");
        return it->get<std::string>();
    };
    auto version = doc.find("Version");
    if (version == doc.end() || !json::isWholeNumber(*version, 1))
        credentialsError(what + " printed an unsupported Version (1 is required).");
    auto keyId = text("AccessKeyId");
    auto secret = text("SecretAccessKey");
    if (!keyId || keyId->empty() || !secret || secret->empty())
        credentialsError(what + " printed no AccessKeyId or SecretAccessKey.");
    AwsCredentials c{*keyId, *secret, text("SessionToken"), std::nullopt};
    if (auto expiration = text("Expiration")) {
        c.expiration = parseIso8601(*expiration);
        if (!c.expiration)
            credentialsError(what + " printed an Expiration that is not an ISO 8601 time.");
    }
    return c;
}

AwsCredentials ProfileCredentialsProvider::fromSingleSignOn(const AwsSettings& profile,
                                                            const AwsSharedConfig& files,
                                                            const CancellationToken& cancel) {
    std::optional<std::string> startUrl = setting(profile, "sso_start_url");
    std::optional<std::string> ssoRegion = setting(profile, "sso_region");
    std::string cacheKey;
    if (const auto sessionName = setting(profile, "sso_session")) {
        const auto session = files.ssoSession(*sessionName);
        if (!session)
            credentialsError("The sso-session \"" + *sessionName + "\" of AWS profile \"" + profileName_ +
                                 "\" was not found in the AWS config file.",
                             "ProfileNotFound");
        startUrl = setting(*session, "sso_start_url");
        if (auto r = setting(*session, "sso_region"))
            ssoRegion = r;
        cacheKey = sha1Hex(*sessionName);
    } else if (startUrl) {
        cacheKey = sha1Hex(*startUrl);
    }
    const auto accountId = setting(profile, "sso_account_id");
    const auto roleName = setting(profile, "sso_role_name");
    if (!startUrl || !ssoRegion || !accountId || !roleName)
        credentialsError("The AWS profile \"" + profileName_ +
                         "\" lacks sso_start_url, sso_region, sso_account_id or sso_role_name.");

    const std::string folder =
        options_.ssoCacheFolder ? *options_.ssoCacheFolder : homeFolder() + "/.aws/sso/cache";
    std::ifstream in(folder + "/" + cacheKey + ".json", std::ios::binary);
    if (!in)
        credentialsError(ssoExpiredMessage, "SSOTokenExpired");
    std::stringstream buffer;
    buffer << in.rdbuf();
    nlohmann::json token = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (!token.is_object() || !token.contains("accessToken") || !token["accessToken"].is_string() ||
        !token.contains("expiresAt") || !token["expiresAt"].is_string())
        credentialsError(ssoExpiredMessage, "SSOTokenExpired");
    const auto expiresAt = parseIso8601(token["expiresAt"].get<std::string>());
    if (!expiresAt || *expiresAt <= Clock::now())
        credentialsError(ssoExpiredMessage, "SSOTokenExpired");

    // The bearer token goes to the host built from sso_region: a value that is not a region name
    // ("evil.example/", "x:1@host") could send it elsewhere.
    if (!isRegionName(*ssoRegion))
        credentialsError("The sso_region \"" + *ssoRegion + "\" of AWS profile \"" + profileName_ +
                         "\" is not a region name.");
    HttpRequest request;
    const std::string base = options_.ssoPortalEndpoint
                                 ? *options_.ssoPortalEndpoint
                                 : "https://portal.sso." + *ssoRegion + ".amazonaws.com";
    const auto schemeEnd = base.find("://");
    if (schemeEnd == std::string::npos)
        credentialsError("The single sign-on portal address \"" + base + "\" has no scheme.");
    request.scheme = base.substr(0, schemeEnd);
    std::string authority = base.substr(schemeEnd + 3);
    if (auto slash = authority.find('/'); slash != std::string::npos)
        authority.resize(slash);
    if (auto colon = authority.rfind(':'); colon != std::string::npos) {
        const auto port = portNumber(std::string_view(authority).substr(colon + 1));
        if (!port)
            credentialsError("The single sign-on portal address \"" + base + "\" has a malformed port.");
        request.port = *port;
        authority.resize(colon);
    }
    if (authority.empty())
        credentialsError("The single sign-on portal address \"" + base + "\" has no host.");
    request.host = authority;
    request.path = "/federation/credentials";
    request.query = {{"account_id", *accountId}, {"role_name", *roleName}};
    request.headers.set("x-amz-sso_bearer_token", token["accessToken"].get<std::string>());
    HttpResponse response =
        options_.portalFetch ? options_.portalFetch(request, cancel) : fetchFromPortal(request, cancel);
    if (response.status == 401 || response.status == 403)
        credentialsError(ssoExpiredMessage, "SSOTokenExpired");
    if (response.status < 200 || response.status > 299)
        credentialsError("The single sign-on portal refused the role credentials (HTTP " +
                         std::to_string(response.status) + ").");
    nlohmann::json doc = nlohmann::json::parse(response.body, nullptr, false);
    const nlohmann::json* role = nullptr;
    if (doc.is_object() && doc.contains("roleCredentials") && doc["roleCredentials"].is_object())
        role = &doc["roleCredentials"];
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (!role || !role->contains(key) || !(*role)[key].is_string())
            return std::nullopt;
        return (*role)[key].get<std::string>();
    };
    auto keyId = text("accessKeyId");
    auto secret = text("secretAccessKey");
    if (!keyId || !secret)
        credentialsError("The single sign-on portal answered without role credentials.");
    AwsCredentials c{*keyId, *secret, text("sessionToken"), std::nullopt};
    if (role->contains("expiration") && (*role)["expiration"].is_number_integer()) {
        const auto ms = (*role)["expiration"].get<std::int64_t>();
        using std::chrono::milliseconds;
        constexpr std::int64_t firstMs =
            std::chrono::duration_cast<milliseconds>(Clock::time_point::min().time_since_epoch()).count();
        constexpr std::int64_t lastMs =
            std::chrono::duration_cast<milliseconds>(Clock::time_point::max().time_since_epoch()).count();
        c.expiration = ms >= lastMs    ? Clock::time_point::max()
                       : ms <= firstMs ? Clock::time_point::min()
                                       : Clock::time_point(milliseconds(ms));
    }
    return c;
}

} // namespace ferrowyn::core
