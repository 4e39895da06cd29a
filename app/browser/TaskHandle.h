#pragma once

#include "core/Cancellation.h"

#include <cstdint>

namespace ferrowyn {

// The handle of a running task of the view model: cancelling it sets the token that the task checks
// after each await, so a superseded task stops there and applies nothing.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(core::CancellationToken token) : token_(std::move(token)) {}

    void cancel() const { token_.cancel(); }
    bool isCancelled() const { return token_.isCancelled(); }
    const core::CancellationToken& token() const { return token_; }

private:
    core::CancellationToken token_;
};

} // namespace ferrowyn
