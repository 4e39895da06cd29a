#pragma once

namespace ferrowyn {

// Ends the process's background work before `main` returns: every request in flight, and every later
// one, is stopped as if cancelled; then the work of every process pool (Qt's global pool among them)
// ends and their threads are joined, the threads of time-limited steps are given a little time to
// end, and the settings' pending changes are written. Without it a worker could still run when static
// destruction tears down what it uses (libcrypto, the loggers). For good: the process sends no request
// afterwards. Call it on the GUI thread once the event loop has returned.
void endBackgroundWork();

// Calls endBackgroundWork() when it goes out of scope: declared in `main` after the application's
// objects, it runs on every way out of `main`, before those objects are destroyed.
class BackgroundWorkScope {
public:
    BackgroundWorkScope() = default;
    BackgroundWorkScope(const BackgroundWorkScope&) = delete;
    BackgroundWorkScope& operator=(const BackgroundWorkScope&) = delete;
    ~BackgroundWorkScope() { endBackgroundWork(); }
};

} // namespace ferrowyn
