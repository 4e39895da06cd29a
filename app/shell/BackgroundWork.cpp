#include "app/shell/BackgroundWork.h"

#include "app/connections/TimeLimitedStep.h"
#include "app/services/UITestEnvironment.h"
#include "app/services/UserDefaults.h"
#include "app/storage/ProcessPools.h"
#include "core/RequestShutdown.h"

#include <chrono>

namespace ferrowyn {

void endBackgroundWork() {
    core::stopEveryRequest();
    joinProcessPools();
    // A step holds no pool thread; stopped like every request, it ends within a poll interval.
    TimeLimitedStepThreads::instance().waitUntilIdle(std::chrono::seconds(10));
    // The settings changed last are written now, and their writer's thread ends with the rest.
    UITestEnvironment::appUserDefaults().finishDeferredWrites();
    if (&UITestEnvironment::appUserDefaults() != &UserDefaults::standard())
        UserDefaults::standard().finishDeferredWrites();
}

} // namespace ferrowyn
