/*
 * Hands an analytics event to the given capture function, or to captureAnalyticsEvent when that
 * function is empty, never to both.
 */
#include "app/browser/CapturedEvent.h"

#include "app/services/ProductAnalytics.h"

namespace ferrowyn {

void sendCaptured(const std::function<void(std::string_view, const AnalyticsProperties&)>& capture,
                  std::string_view event, const AnalyticsProperties& properties) {
    if (capture)
        capture(event, properties);
    else
        captureAnalyticsEvent(event, properties);
}

} // namespace ferrowyn
