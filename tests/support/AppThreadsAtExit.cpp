/*
 * Joins the process pools first, then finishes the deferred writes of the standard defaults.
 */
#include "ThreadsAtExit.h"

#include "app/services/UserDefaults.h"
#include "app/storage/ProcessPools.h"

namespace ferrowyn::test {

void joinOwnThreads() {
    ferrowyn::joinProcessPools();
    ferrowyn::UserDefaults::standard().finishDeferredWrites();
}

} // namespace ferrowyn::test
