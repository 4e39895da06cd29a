#pragma once

#include <QThreadPool>

namespace ferrowyn {

// A pool for the whole run of the process, never destroyed: a call still running at exit holds what it
// needs, and nothing waits for it while the application shuts down. Called once, on first use.
QThreadPool& makeProcessPool(int maxThreadCount, int expiryTimeoutMs = 30000);
// Waits for the work of every process pool and of Qt's global pool, and joins their threads. For a test
// process, which must end with no thread of its own still running or ending.
void joinProcessPools();

} // namespace ferrowyn
