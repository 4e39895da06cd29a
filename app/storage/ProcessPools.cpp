#include "app/storage/ProcessPools.h"

#include <mutex>
#include <vector>

namespace ferrowyn {

namespace {
std::mutex poolsMutex;
std::vector<QThreadPool*>& processPools() {
    static std::vector<QThreadPool*> pools;
    return pools;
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
