#pragma once

#include "app/services/AnalyticsValue.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The analytics service of the application: one-time set-up, the process-wide switch, validated event
// capture with its fixed properties, the two calls every feature uses (trackEvent, trackError), the
// coarse property classifiers and the application and system context. No function here fails or
// changes what the application does; nothing is sent before set-up, without a configured host and key,
// or while the switch is off.
namespace ferrowyn {

namespace core {
struct S3Credentials;
}

class AnalyticsClient;
struct AnalyticsConfiguration;
using S3Credentials = core::S3Credentials;

// Fixed texts of every usage event.
inline constexpr std::string_view analyticsEnvironment = "production";
inline constexpr std::string_view analyticsPlatform = "linux";
inline constexpr std::string_view analyticsServiceName = "ferrowyn-linux";
// How this build reaches users outside a store: a Debian package.
inline constexpr std::string_view distributionPackage = "deb";
inline constexpr std::size_t maxAnalyticsEventNameLength = 80;

// The user's "Enable anonymous usage analytics", false until the shell applies the settings. It gates
// everything that is sent: usage events, breadcrumbs, error reports and traces.
bool isAnalyticsEnabled();
void setAnalyticsEnabled(bool enabled);

// Copies of the process-wide context dictionaries.
AnalyticsProperties analyticsAppState();
AnalyticsProperties analyticsSystemContext();

// The shared client; null before set-up (and in UI-test mode, where set-up never runs).
std::shared_ptr<AnalyticsClient> sharedAnalyticsClient();

// Once per process, at launch, outside UI-test mode: reads the configuration from the user's defaults,
// sets up trace export and the client, and registers the context. Later calls change nothing.
void setupAnalytics();
void setupAnalytics(const AnalyticsConfiguration& configuration);

void trackEvent(std::string_view name, const AnalyticsProperties& properties = {});
// `error` may be null: the failure event is still sent, without "error_kind" and without a report.
void trackError(std::string_view name, const std::exception* error, AnalyticsProperties properties = {});
void captureAnalyticsEvent(std::string_view name, const AnalyticsProperties& properties = {});

std::string countBucket(std::int64_t count);
std::string sizeBucket(std::int64_t bytes);
std::string errorKind(std::string_view message);
std::string authMethodLabel(const S3Credentials& credentials);
bool hasCustomEndpoint(const S3Credentials& credentials);

AnalyticsProperties makeAppContext(std::string_view version, std::string_view build, bool fromAppStore);
void registerSystemContext();
// Sets the key, or removes it when the value is absent, then registers the context again.
void setAnalyticsAppState(const std::string& key, std::optional<AnalyticsValue> value);

// Reports an exception that nobody caught (level fatal) and waits briefly for it to be sent. The
// terminate handler that set-up installs calls it before the process ends.
void reportUncaughtException(std::exception_ptr exception);

} // namespace ferrowyn
