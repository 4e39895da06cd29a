#include "core/RequestShutdown.h"

#include <atomic>

namespace ferrowyn::core {

namespace {
// Constant-initialised and trivially destructible: workers may still read it during static destruction.
std::atomic<bool> stopped{false};
} // namespace

void stopEveryRequest() {
    stopped.store(true);
}

bool everyRequestStopped() {
    return stopped.load(std::memory_order_relaxed);
}

} // namespace ferrowyn::core
