#pragma once

namespace ferrowyn::core {

// For the end of the process: every request in flight stops as if it were cancelled, and every later
// one ends at once the same way, so no worker is left waiting on the network while the process goes.
// It lasts for the rest of the process. Any thread may call either function.
void stopEveryRequest();
bool everyRequestStopped();

} // namespace ferrowyn::core
