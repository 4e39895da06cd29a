#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>

namespace ferrowyn::core {

// Shared cancellation flag: copies observe the same flag. Long calls check it between steps and the
// transport checks it while bytes move, so a cancelled transfer stops promptly.
class CancellationToken {
public:
    CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { flag_->store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return flag_->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// The one error type of cancellation. It is never a failure: callers do not show or record it.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

// Whether a failure is a cancellation (and so no failure to show or record).
inline bool isCancellation(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

inline void throwIfCancelled(const CancellationToken& token) {
    if (token.isCancelled())
        throw CancellationError();
}

} // namespace ferrowyn::core
