#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ferrowyn::core {

// Copies n bytes that do not overlap. The short pieces signing writes (names, values, separators) are
// copied inline with at most two loads and two stores, without a call; longer ones go to memcpy.
inline void copyBytes(char* out, const char* in, std::size_t n) {
    if (n >= 16) {
        std::memcpy(out, in, n);
    } else if (n >= 8) {
        std::uint64_t head;
        std::uint64_t tail;
        std::memcpy(&head, in, 8);
        std::memcpy(&tail, in + n - 8, 8);
        std::memcpy(out, &head, 8);
        std::memcpy(out + n - 8, &tail, 8);
    } else if (n >= 4) {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, in, 4);
        std::memcpy(&tail, in + n - 4, 4);
        std::memcpy(out, &head, 4);
        std::memcpy(out + n - 4, &tail, 4);
    } else if (n > 0) {
        out[0] = in[0];
        out[n / 2] = in[n / 2];
        out[n - 1] = in[n - 1];
    }
}

} // namespace ferrowyn::core
