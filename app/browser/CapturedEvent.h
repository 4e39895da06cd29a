#pragma once

#include "app/services/AnalyticsValue.h"

#include <functional>
#include <string_view>

namespace ferrowyn {

// Records an event without a breadcrumb: through `capture` when the view model was given one (tests),
// else straight to the analytics pipeline.
void sendCaptured(const std::function<void(std::string_view, const AnalyticsProperties&)>& capture,
                  std::string_view event, const AnalyticsProperties& properties);

} // namespace ferrowyn
