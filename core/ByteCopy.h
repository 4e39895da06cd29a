#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ferrowyn::core {

// Copies n bytes that do not overlap. The short pieces signing writes (names, values, separators,
// hosts and hex digests) are copied inline with at most four loads and four stores of 16 bytes, without
// a call; longer ones go to memcpy.
[[gnu::always_inline]] inline void copyBytes(char* out, const char* in, std::size_t n) {
    struct Bytes16 {
        unsigned char b[16];
    };
    if (n > 64) {
        std::memcpy(out, in, n);
    } else if (n >= 32) {
        // The first and last pairs overlap when n < 64.
        Bytes16 a, b, c, d;
        std::memcpy(&a, in, 16);
        std::memcpy(&b, in + 16, 16);
        std::memcpy(&c, in + n - 32, 16);
        std::memcpy(&d, in + n - 16, 16);
        std::memcpy(out, &a, 16);
        std::memcpy(out + 16, &b, 16);
        std::memcpy(out + n - 32, &c, 16);
        std::memcpy(out + n - 16, &d, 16);
    } else if (n >= 16) {
        Bytes16 head, tail;
        std::memcpy(&head, in, 16);
        std::memcpy(&tail, in + n - 16, 16);
        std::memcpy(out, &head, 16);
        std::memcpy(out + n - 16, &tail, 16);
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
