#pragma once

#include "core/Cancellation.h"

#include <cstddef>
#include <functional>

namespace ferrowyn::core {

// Runs the parts of a multipart transfer with a bounded number in flight. A distant server limits
// each connection, so a few parts at once decide the speed; each part in flight holds at most its own
// bytes, so memory stays bounded by the parts in flight.
class S3PartsInFlight {
public:
    static constexpr std::size_t defaultLimit = 4;

    // Sends part `index` (0-based); `cancel` stops it early (caller cancelled, or another part failed).
    using PartWork = std::function<void(std::size_t index, const CancellationToken& cancel)>;
    // Called on the calling thread with the number of parts done: 1, 2, ... in order, until a part
    // fails or the transfer is cancelled.
    using PartsDone = std::function<void(std::size_t done)>;

    // Runs parts 0 ... count-1 with at most `limit` at once (1 or less: one after another on the
    // calling thread). Returns when every part is done. When a part fails, no new part starts, the parts in
    // flight are cancelled, and the first failure is thrown once all have stopped; when `cancel` fires,
    // CancellationError is thrown the same way.
    static void run(std::size_t count, std::size_t limit, const PartWork& work, const PartsDone& done,
                    const CancellationToken& cancel);
};

} // namespace ferrowyn::core
