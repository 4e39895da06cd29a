#include "ThreadsAtExit.h"

#include "app/storage/ProcessPools.h"

namespace ferrowyn::test {

void joinOwnThreads() {
    ferrowyn::joinProcessPools();
}

} // namespace ferrowyn::test
