#pragma once

#include <cstdint>
#include <limits>

namespace ferrowyn::core {

// The largest object S3 stores (5 TiB). A listed or announced size beyond it (or below zero) is refused
// where it is read, so that no size the program holds is outside this range.
inline constexpr std::int64_t largestObjectSize = 5497558138880;

constexpr bool isObjectSize(std::int64_t size) noexcept { return size >= 0 && size <= largestObjectSize; }

// Adds byte counts where sizes are summed: the sum holds at the ends of the 64-bit range rather than
// overflow (a total of sizes that large is only ever shown, never relied on).
constexpr std::int64_t addSizes(std::int64_t total, std::int64_t size) noexcept {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(total, size, &sum))
        return size > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

} // namespace ferrowyn::core
