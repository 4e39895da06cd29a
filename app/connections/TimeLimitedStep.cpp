#include "app/connections/TimeLimitedStep.h"

#include <spdlog/spdlog.h>

namespace ferrowyn {

TimeLimitedStepThreads::TimeLimitedStepThreads() {
    // The logging registry is made first, so it outlives this and the steps this waits for.
    spdlog::default_logger();
}

} // namespace ferrowyn
