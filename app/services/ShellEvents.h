#pragma once

#include "app/services/AnalyticsValue.h"

#include <functional>
#include <string_view>

// The shell's analytics calls. They go to product analytics; an observer (tests, diagnostics) may
// watch them as well.
namespace ferrowyn::ShellEvents {

// trackEvent: a breadcrumb and the event.
void track(std::string_view name, const AnalyticsProperties& properties = {});
// captureAnalyticsEvent: the event alone.
void capture(std::string_view name, const AnalyticsProperties& properties = {});

using Observer = std::function<void(std::string_view name, const AnalyticsProperties& properties)>;
void setObserver(Observer observer);

} // namespace ferrowyn::ShellEvents
