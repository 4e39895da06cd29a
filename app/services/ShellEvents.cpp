/*
 * Passes the shell's events on to product analytics, first showing them to an optional observer,
 * which gets the name and properties before captureAnalyticsEvent checks or cleans them.
 */
#include "app/services/ShellEvents.h"

#include "app/services/ProductAnalytics.h"

namespace ferrowyn::ShellEvents {

namespace {
Observer& observer() {
    static Observer instance;
    return instance;
}
} // namespace

void track(std::string_view name, const AnalyticsProperties& properties) {
    if (observer())
        observer()(name, properties);
    trackEvent(name, properties);
}

// Unlike in track, the observer is called only while analytics is enabled.
void capture(std::string_view name, const AnalyticsProperties& properties) {
    if (observer() && isAnalyticsEnabled())
        observer()(name, properties);
    captureAnalyticsEvent(name, properties);
}

void setObserver(Observer newObserver) {
    observer() = std::move(newObserver);
}

} // namespace ferrowyn::ShellEvents
