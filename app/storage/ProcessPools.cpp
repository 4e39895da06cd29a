#include "app/storage/ProcessPools.h"

#include <mutex>
#include <vector>

namespace ferrowyn {

namespace {
std::mutex poolsMutex;
// Never destroyed, as the pools themselves: they live as long as the process, and a pool made by a
// caller that keeps no hold of it stays reachable through this list to the end.
std::vector<QThreadPool*>& processPools() {
    static auto* pools = new std::vector<QThreadPool*>;
    return *pools;
}
} // namespace

QThreadPool& makeProcessPool(int maxThreadCount, int expiryTimeoutMs) {
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(maxThreadCount);
    pool->setExpiryTimeout(expiryTimeoutMs);
    std::lock_guard lock(poolsMutex);
    processPools().push_back(pool);
    return *pool;
}

void joinProcessPools() {
    // Work of one pool may start work on another: repeat until a round finds every pool idle.
    for (bool busy = true; busy;) {
        busy = false;
        std::vector<QThreadPool*> pools;
        {
            std::lock_guard lock(poolsMutex);
            pools = processPools();
        }
        // Qt's global pool goes with the application object, which waits for it.
        if (QThreadPool* global = QThreadPool::globalInstance())
            pools.push_back(global);
        for (QThreadPool* pool : pools) {
            if (pool->activeThreadCount() > 0)
                busy = true;
            pool->waitForDone();
        }
    }
}

} // namespace ferrowyn
