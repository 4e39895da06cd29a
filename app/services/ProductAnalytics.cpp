/*
 * Holds the process-wide analytics state and turns calls from features into checked, cleaned
 * events. Set-up publishes one client into a mutex-guarded state, passes it the on/off flag and
 * registers the contexts. trackEvent and trackError leave a breadcrumb and then go through
 * captureAnalyticsEvent, which tests the flag and the name, cleans the properties and hands them
 * to the client. App state and system context share one registration path, so values set before
 * set-up are kept and reach the client once it exists.
 */
#include "app/services/ProductAnalytics.h"

#include "app/services/AnalyticsClient.h"
#include "app/services/AnalyticsConfiguration.h"
#include "app/services/AnalyticsErrorCapture.h"
#include "app/services/AnalyticsSanitizer.h"
#include "app/services/FerrowynAnalyticsTracing.h"
#include "app/services/UserDefaults.h"
#include "core/ModelValueSupport.h"
#include "core/S3Credentials.h"
#include "core/S3Endpoint.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace ferrowyn {

namespace {

// Kept outside AnalyticsState so that the test made on each event needs no lock.
std::atomic<bool> analyticsEnabled{false};

// The context dictionaries and the shared client. Readers take copies under the lock.
struct AnalyticsState {
    std::mutex mutex;
    AnalyticsProperties appState;
    AnalyticsProperties systemContext;
    std::shared_ptr<AnalyticsClient> client;
    bool isSetUp = false;
};

// A function-local static is built on first use, thread-safely, so callers do not depend on the
// initialization order of other files.
AnalyticsState& state() {
    static AnalyticsState instance;
    return instance;
}

// Called with the state locked, so registrations reach the client in the order they were made.
void registerContextLocked(AnalyticsState& s) {
    // Without a client the values just stay in the state; registerSystemContext passes them on
    // during set-up. The mutex is not recursive, so nothing called from here may come back through
    // state() and lock it again.
    if (s.client)
        s.client->registerProperties(
            sanitizeAnalyticsProperties({{"app_state", s.appState}, {"system", s.systemContext}}));
}

std::terminate_handler previousTerminateHandler = nullptr;

[[noreturn]] void terminateWithReport() {
    reportUncaughtException(std::current_exception());
    // The handler that was there before still runs, so its own way of ending the process is kept.
    if (previousTerminateHandler)
        previousTerminateHandler();
    // A terminate handler must not return; this covers a null previous handler and one that comes
    // back.
    std::abort();
}

// Plain ASCII ranges rather than isalnum, so the result does not depend on the locale and the
// bytes of a multi-byte UTF-8 character are refused.
bool isEventNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

// An absent field and one that trims to nothing both give an empty string, so callers need a
// single test.
std::string trimmedText(const std::optional<std::string>& text) {
    return text ? core::S3Endpoint::trimmed(*text) : std::string();
}

} // namespace

bool isAnalyticsEnabled() {
    return analyticsEnabled.load(std::memory_order_relaxed);
}

void setAnalyticsEnabled(bool enabled) {
    // The flag is stored before the client is looked up, while set-up publishes the client before
    // it reads the flag. Whichever runs first, the client ends up with the new value; swapping
    // either pair could leave it with a stale one.
    analyticsEnabled.store(enabled, std::memory_order_relaxed);
    if (auto client = sharedAnalyticsClient())
        client->setEnabled(enabled);
}

AnalyticsProperties analyticsAppState() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.appState;
}

AnalyticsProperties analyticsSystemContext() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.systemContext;
}

std::shared_ptr<AnalyticsClient> sharedAnalyticsClient() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.client;
}

void setupAnalytics() {
    setupAnalytics(AnalyticsConfiguration::load(UserDefaults::standard()));
}

void setupAnalytics(const AnalyticsConfiguration& configuration) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.isSetUp)
            return;
        // Marked before the work starts, so a second caller returns at once, even while the first
        // is still setting up. That caller may therefore still find no shared client.
        s.isSetUp = true;
    }
    const QString applicationVersion = QCoreApplication::applicationVersion();
    const std::string version = applicationVersion.isEmpty() ? "unknown" : applicationVersion.toStdString();
    // No build number is recorded apart from the version.
    const std::string build = "unknown";

    setCurrentAnalyticsConfiguration(configuration);
    FerrowynAnalyticsTracing::configure(configuration.analyticsProjectKey, configuration.analyticsHost,
                                        analyticsServiceName, version, analyticsEnvironment);
    FerrowynAnalyticsTracing::setEnabled(isAnalyticsEnabled());

    AnalyticsClient::Settings settings;
    settings.host = configuration.analyticsHost;
    settings.projectKey = configuration.analyticsProjectKey;
    settings.beforeSend = &sanitizeOutgoingEvent;
    auto client = std::make_shared<AnalyticsClient>(std::move(settings));
    {
        std::lock_guard lock(s.mutex);
        s.client = client;
    }
    // Taken after publishing the client, so a switch applied meanwhile is not lost.
    client->setEnabled(isAnalyticsEnabled());
    // Relies on set-up running once: a second installation would store terminateWithReport as its
    // own previous handler, and it would call itself without end.
    if (client->isConfigured())
        previousTerminateHandler = std::set_terminate(&terminateWithReport);

    // Must follow the publication of the client, which the registration looks up in the state. It
    // also delivers app state that was set before set-up.
    registerSystemContext();
    client->registerProperties(makeAppContext(version, build, false));
}

// An unsuitable name drops the event silently; the caller gets no sign of it. For example
// "file_upload.done" passes the character test, while "file-upload" and "file upload" do not.
void captureAnalyticsEvent(std::string_view name, const AnalyticsProperties& properties) {
    if (!isAnalyticsEnabled())
        return;
    const std::string trimmed = core::S3Endpoint::trimmed(name);
    if (trimmed.empty() || trimmed.size() > maxAnalyticsEventNameLength ||
        !std::all_of(trimmed.begin(), trimmed.end(), isEventNameCharacter))
        return;
    // A name the sanitizer would alter is dropped whole, not sent in its altered form.
    if (sanitizeAnalyticsText(trimmed) != trimmed)
        return;
    AnalyticsProperties cleaned = sanitizeAnalyticsProperties(properties);
    // Written after the cleaning, so these three values replace whatever a caller passed under the
    // same keys.
    cleaned["environment"] = analyticsEnvironment;
    cleaned["platform"] = analyticsPlatform;
    cleaned["service"] = analyticsServiceName;
    if (auto client = sharedAnalyticsClient())
        client->capture(trimmed, std::move(cleaned));
}

// The breadcrumb comes first and does not depend on the name check, so a name that
// captureAnalyticsEvent refuses is still passed on as a breadcrumb.
void trackEvent(std::string_view name, const AnalyticsProperties& properties) {
    addUserActionBreadcrumb(name, properties.empty() ? std::nullopt : std::optional(properties));
    captureAnalyticsEvent(name, properties);
}

void trackError(std::string_view name, const std::exception* error, AnalyticsProperties properties) {
    // Stored in the by-value copy, so the breadcrumb, the error report and the failure event below
    // all carry the same kind. In the properties it stands for the message, which is not added to
    // them.
    if (error)
        properties["error_kind"] = errorKind(error->what());
    addAnalyticsBreadcrumb(std::string(name) + " failed", "user.action", AnalyticsLevel::error, properties);
    if (error)
        captureAnalyticsError(*error, "user_action", properties, AnalyticsLevel::error, std::nullopt,
                              std::string(name));
    // The length limit applies with the suffix: "_failed" takes 7 of the 80 characters, so a name
    // longer than 73 loses its failure event.
    captureAnalyticsEvent(std::string(name) + "_failed", properties);
}

// Upper bounds are inclusive: 5 gives "2_5", 6 gives "6_20" and 101 gives "gt_100". Negative
// counts fall in with "0".
std::string countBucket(std::int64_t count) {
    if (count <= 0)
        return "0";
    if (count == 1)
        return "1";
    if (count <= 5)
        return "2_5";
    if (count <= 20)
        return "6_20";
    if (count <= 100)
        return "21_100";
    return "gt_100";
}

// Upper bounds are exclusive and in binary units: 10485759 bytes give "lt_10mb", 10485760 give
// "10mb_to_100mb", and exactly 1 GiB already gives "gt_1gb".
std::string sizeBucket(std::int64_t bytes) {
    constexpr std::int64_t mebibyte = 1024 * 1024;
    if (bytes < 10 * mebibyte)
        return "lt_10mb";
    if (bytes < 100 * mebibyte)
        return "10mb_to_100mb";
    if (bytes < 500 * mebibyte)
        return "100mb_to_500mb";
    if (bytes < 1024 * mebibyte)
        return "500mb_to_1gb";
    return "gt_1gb";
}

std::string errorKind(std::string_view message) {
    struct Group {
        const char* kind;
        std::array<std::string_view, 6> fragments;
    };
    // The order of the groups decides when several match: "Connection timed out" contains
    // "connection" too, but gives "timeout" because that group is searched first.
    static constexpr std::array<Group, 4> groups = {{
        {"timeout", {"timed out", "timeout"}},
        {"permission", {"access denied", "permission", "forbidden", "unauthorized", "403", "401"}},
        {"network", {"network", "connection", "offline", "unreachable", "503", "504"}},
        {"validation", {"invalid", "validation", "signature", "readable", "not found"}},
    }};
    const std::string lowered = core::valuesupport::lowercased(message);
    // Groups with fewer than six fragments are padded with empty views. Searching for an empty
    // text succeeds at once, so without the emptiness test every message would match the first
    // group.
    for (const auto& group : groups)
        for (std::string_view fragment : group.fragments)
            if (!fragment.empty() && lowered.find(fragment) != std::string::npos)
                return group.kind;
    return "unknown";
}

// Decided by the profile name alone; the other credential fields are not looked at.
std::string authMethodLabel(const S3Credentials& credentials) {
    return trimmedText(credentials.profileName).empty() ? "access_keys" : "profile";
}

bool hasCustomEndpoint(const S3Credentials& credentials) {
    return !trimmedText(credentials.endpoint).empty();
}

AnalyticsProperties makeAppContext(std::string_view version, std::string_view build, bool fromAppStore) {
    return sanitizeAnalyticsProperties({
        {"app_version", version},
        {"build_number", build},
        {"distribution", fromAppStore ? "appstore" : distributionPackage},
        {"environment", analyticsEnvironment},
        {"release",
         std::string(analyticsServiceName) + "@" + std::string(version) + "+" + std::string(build)},
        {"service", analyticsServiceName},
    });
}

void registerSystemContext() {
    // sysconf gives -1 for a value it cannot tell, hence the tests for positive results; unknown
    // memory is then recorded as 0.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const std::int64_t memory = pages > 0 && pageSize > 0
                                    ? static_cast<std::int64_t>(pages) * static_cast<std::int64_t>(pageSize)
                                    : 0;
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    timespec boot{};
    // CLOCK_BOOTTIME also counts time spent suspended. The value is a snapshot taken at this call
    // and does not advance afterwards.
    const double uptime = clock_gettime(CLOCK_BOOTTIME, &boot) == 0
                              ? static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9
                              : 0.0;

    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The shift turns bytes into mebibytes: 4194304 pages of 4096 bytes are 17179869184 bytes,
    // which gives 16384.
    s.systemContext = {
        {"physical_memory_mb", memory >> 20},
        {"processor_count", static_cast<std::int64_t>(processors > 0 ? processors : 1)},
        {"system_uptime", uptime},
        // The process has no thermal state here: always nominal.
        {"thermal_state", std::int64_t{0}},
    };
    registerContextLocked(s);
}

void setAnalyticsAppState(const std::string& key, std::optional<AnalyticsValue> value) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (value)
        s.appState[key] = std::move(*value);
    else
        s.appState.erase(key);
    // Runs for a removal as well, so the client is given the dictionary without the key.
    registerContextLocked(s);
}

void reportUncaughtException(std::exception_ptr exception) {
    if (!exception)
        return;
    // An exception_ptr can only be inspected by throwing it again; the catch clauses then sort it
    // by type.
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        captureAnalyticsError(error, "uncaught_exception", std::nullopt, AnalyticsLevel::fatal);
    } catch (...) {
        // Not a std::exception: there is nothing to describe it by.
        return;
    }
    // The process is about to end, so the report is given up to two seconds to leave before the
    // caller goes on.
    if (auto client = sharedAnalyticsClient())
        client->drain(std::chrono::seconds(2));
}

} // namespace ferrowyn
