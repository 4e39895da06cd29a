// The block functions of SHA-256 are marked deprecated in favour of the EVP interface; this file needs
// the block function alone.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "core/Sha256.h"

#include "core/ByteCopy.h"

#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FERROWYN_SHA256_X86 1
#endif

namespace ferrowyn::core {

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
alignas(16) constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
constexpr std::array<std::uint32_t, 8> initialChain = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

using Compress = void (*)(std::uint32_t* chain, const unsigned char* blocks, std::size_t count);

// Processors without the SHA instructions compress with OpenSSL's block function, which picks the best
// code for them: given whole blocks and nothing pending, SHA256_Update hands them straight to it.
void compressWithOpenSsl(std::uint32_t* chain, const unsigned char* blocks, std::size_t count) {
    SHA256_CTX ctx{};
    std::copy_n(chain, 8, ctx.h);
    SHA256_Update(&ctx, blocks, count * Sha256::blockSize);
    std::copy_n(ctx.h, 8, chain);
}

#ifdef FERROWYN_SHA256_X86

// The SHA instructions work on the chaining value as two vectors, (a, b, e, f) and (c, d, g, h),
// highest lane first; each sha256rnds2 does two rounds with two words of schedule plus constants.
__attribute__((target("sha,sse4.1,ssse3"))) void
compressWithShaInstructions(std::uint32_t* chain, const unsigned char* blocks, std::size_t count) {
    // Reverses the bytes of each 32-bit lane: the message words are big-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    const __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
    const __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain + 4));
    const __m128i badc = _mm_shuffle_epi32(abcd, 0xB1);
    const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
    __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);    // lanes f, e, b, a
    __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xF0); // lanes h, g, d, c

    for (; count > 0; --count, blocks += Sha256::blockSize) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        // Four words of schedule each; group i holds words 4i..4i+3 and takes the place of group i-4.
        __m128i groups[4];
        for (int i = 0; i < 4; ++i)
            groups[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)),
                                         byteSwap);
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            if (i >= 4) {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four words at once.
                __m128i next = _mm_sha256msg1_epu32(groups[i & 3], groups[(i + 1) & 3]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(groups[(i + 3) & 3], groups[(i + 2) & 3], 4));
                groups[i & 3] = _mm_sha256msg2_epu32(next, groups[(i + 3) & 3]);
            }
            __m128i words = _mm_add_epi32(
                groups[i & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(roundConstants + 4 * i)));
            // Two rounds turn (a, b, e, f) into the next (c, d, g, h): the vectors trade roles twice.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
            words = _mm_shuffle_epi32(words, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    const __m128i abfe = _mm_shuffle_epi32(abef, 0x1B); // lanes a, b, e, f
    const __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xB1); // lanes g, h, c, d
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), _mm_blend_epi16(abfe, ghcd, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chain + 4), _mm_alignr_epi8(ghcd, abfe, 8));
}

bool hasShaInstructions() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") &&
           __builtin_cpu_supports("ssse3");
}

#endif

Compress automaticCompress() {
#ifdef FERROWYN_SHA256_X86
    if (hasShaInstructions())
        return &compressWithShaInstructions;
#endif
    return &compressWithOpenSsl;
}

void compressFirst(std::uint32_t* chain, const unsigned char* blocks, std::size_t count);

// Chosen at the first use, so no static initialiser runs before it can be called.
constinit std::atomic<Compress> compressor{&compressFirst};

void compressFirst(std::uint32_t* chain, const unsigned char* blocks, std::size_t count) {
    const Compress chosen = automaticCompress();
    Compress expected = &compressFirst;
    compressor.compare_exchange_strong(expected, chosen, std::memory_order_relaxed);
    compressor.load(std::memory_order_relaxed)(chain, blocks, count);
}

void compress(std::uint32_t* chain, const unsigned char* blocks, std::size_t count) {
    compressor.load(std::memory_order_relaxed)(chain, blocks, count);
}

} // namespace

void Sha256::useEngine(Engine engine) {
    compressor.store(engine == Engine::openSsl ? &compressWithOpenSsl : automaticCompress(),
                     std::memory_order_relaxed);
}

bool Sha256::usesHardware() {
    Compress current = compressor.load(std::memory_order_relaxed);
    if (current == &compressFirst)
        current = automaticCompress();
    return current != &compressWithOpenSsl;
}

Sha256::Sha256() : chain_(initialChain) {}

void Sha256::update(const void* data, std::size_t size) {
    if (size == 0)
        return; // `data` may then be null, which memcpy must not be given
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t used = length_ % blockSize;
    length_ += size;
    if (used > 0) {
        const std::size_t take = std::min(blockSize - used, size);
        // Less than a block: copied inline.
        copyBytes(reinterpret_cast<char*>(pending_.data()) + used, reinterpret_cast<const char*>(p), take);
        p += take;
        size -= take;
        if (used + take < blockSize)
            return;
        compress(chain_.data(), pending_.data(), 1);
    }
    const std::size_t blocks = size / blockSize;
    if (blocks > 0)
        compress(chain_.data(), p, blocks);
    p += blocks * blockSize;
    size -= blocks * blockSize;
    copyBytes(reinterpret_cast<char*>(pending_.data()), reinterpret_cast<const char*>(p), size);
}

Sha256::Digest Sha256::finish(const void* data, std::size_t size) {
    update(data, size);
    // The padding: one bit, zeros, and the length in bits in the last eight bytes of a block; the
    // pending bytes and the padding take one block, or two when fewer than nine bytes are left after
    // them. They are written in a block pair of fixed size, zeroed without a call, and compressed at
    // once.
    const std::size_t used = length_ % blockSize;
    const std::size_t blocks = used < blockSize - 8 ? 1 : 2;
    alignas(16) unsigned char last[2 * blockSize] = {};
#if defined(__SSE2__)
    // The pending bytes are taken sixteen at a time, those past `used` masked out.
    const __m128i usedBytes = _mm_set1_epi8(static_cast<char>(used));
    for (std::size_t i = 0; i < blockSize; i += 16) {
        const __m128i index =
            _mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                         _mm_set1_epi8(static_cast<char>(i)));
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pending_.data() + i));
        _mm_store_si128(reinterpret_cast<__m128i*>(last + i),
                        _mm_and_si128(bytes, _mm_cmplt_epi8(index, usedBytes)));
    }
#else
    std::memcpy(last, pending_.data(), used);
#endif
    last[used] = 0x80;
    std::uint64_t bits = length_ * 8;
    if constexpr (std::endian::native == std::endian::little)
        bits = __builtin_bswap64(bits);
    std::memcpy(last + blocks * blockSize - 8, &bits, 8);
    compress(chain_.data(), last, blocks);
    Digest out;
#if defined(__SSE2__)
    // The chaining value's words big-endian, four at a time: the bytes of each 16-bit half swapped,
    // then the halves.
    for (std::size_t i = 0; i < chain_.size(); i += 4) {
        __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain_.data() + i));
        words = _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8));
        words = _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, 0xB1), 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + 4 * i), words);
    }
#else
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        std::uint32_t word = chain_[i];
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap32(word);
        std::memcpy(out.data() + 4 * i, &word, 4);
    }
#endif
    return out;
}

} // namespace ferrowyn::core
