#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ferrowyn::core {

// SHA-256 (FIPS 180-4) for the short texts of a signature. A state is 32 bytes of chaining value, a
// length and at most one block of pending bytes, so it is copied and resumed cheaply: an HMAC keeps
// its two keyed pads as states that have taken one block each. The blocks are compressed with the
// processor's SHA instructions where it has them, else by OpenSSL's block function.
class Sha256 {
public:
    static constexpr std::size_t blockSize = 64;
    using Digest = std::array<unsigned char, 32>;

    // How blocks are compressed: `automatic` takes the SHA instructions when the processor has them.
    // Tests force `openSsl` to check that path on any machine.
    enum class Engine { automatic, openSsl };
    static void useEngine(Engine engine);
    // True when the SHA instructions compress the blocks now.
    static bool usesHardware();

    Sha256();

    void update(std::string_view data) { update(data.data(), data.size()); }
    void update(const void* data, std::size_t size);
    // Takes `data` as the last bytes and returns the digest. The state is spent.
    Digest finish(std::string_view data = {}) { return finish(data.data(), data.size()); }
    Digest finish(const void* data, std::size_t size);

    // The digest of `data`.
    static Digest of(std::string_view data) { return Sha256().finish(data); }

private:
    std::array<std::uint32_t, 8> chain_;
    std::uint64_t length_ = 0; // bytes taken; those past the last whole block wait in `pending_`
    std::array<unsigned char, blockSize> pending_;
};

} // namespace ferrowyn::core
