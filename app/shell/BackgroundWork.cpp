#include "app/shell/BackgroundWork.h"

#include "app/connections/TimeLimitedStep.h"
#include "app/storage/ProcessPools.h"
#include "core/RequestShutdown.h"

#include <chrono>

namespace ferrowyn {

void endBackgroundWork() {
    core::stopEveryRequest();
    joinProcessPools();
    // A step holds no pool thread; stopped like every request, it ends within a poll interval.
    TimeLimitedStepThreads::instance().waitUntilIdle(std::chrono::seconds(10));
}

} // namespace ferrowyn
