#include "core/Sha256.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <vector>

using namespace ferrowyn::core;

namespace {

std::string hex(const Sha256::Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string openSslHex(const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, EVP_sha256(), nullptr);
    Sha256::Digest digest{};
    std::copy_n(out, digest.size(), digest.begin());
    return length == digest.size() ? hex(digest) : std::string("(no digest)");
}

// Bytes that differ from block to block, so a block taken twice or skipped changes the digest.
std::string bytesOfLength(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

// Each test runs on the processor's SHA instructions (where it has them) and on OpenSSL's block
// function, and leaves the automatic choice behind.
class Sha256Test : public ::testing::TestWithParam<Sha256::Engine> {
protected:
    void SetUp() override { Sha256::useEngine(GetParam()); }
    void TearDown() override { Sha256::useEngine(Sha256::Engine::automatic); }
};

TEST_P(Sha256Test, PublishedVectors) {
    const struct {
        std::string input;
        std::string digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& v : vectors)
        EXPECT_EQ(hex(Sha256::of(v.input)), v.digest) << v.input.size() << " bytes";
}

TEST_P(Sha256Test, AgreesWithOpenSslAtEveryBlockEdgeAndAnyCut) {
    const std::size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 1000, 1 << 20};
    const std::size_t cuts[] = {1, 7, 63, 64, 65, 1000};
    for (std::size_t n : lengths) {
        const std::string data = bytesOfLength(n);
        const std::string expected = openSslHex(data);
        EXPECT_EQ(hex(Sha256::of(data)), expected) << n << " bytes at once";
        for (std::size_t cut : cuts) {
            // Fed in pieces of `cut` bytes; the last piece goes to finish().
            Sha256 hash;
            std::size_t at = 0;
            while (n - at > cut) {
                hash.update(data.data() + at, cut);
                at += cut;
            }
            EXPECT_EQ(hex(hash.finish(data.data() + at, n - at)), expected)
                << n << " bytes in pieces of " << cut;
        }
    }
}

TEST_P(Sha256Test, ACopiedStateGoesOnFromWhereItWas) {
    // A keyed pad's state is kept and copied for every message; each copy must give the digest of the
    // whole text, and the kept state must stay as it was.
    const std::string head = bytesOfLength(64);
    Sha256 kept;
    kept.update(head);
    for (const std::string& tail : {std::string(), std::string("x"), bytesOfLength(200)}) {
        Sha256 copy = kept;
        EXPECT_EQ(hex(copy.finish(tail)), openSslHex(head + tail)) << tail.size() << " bytes after the pad";
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha256Test,
                         ::testing::Values(Sha256::Engine::automatic, Sha256::Engine::openSsl),
                         [](const auto& info) {
                             return info.param == Sha256::Engine::openSsl ? std::string("OpenSsl")
                                                                          : std::string("Automatic");
                         });

TEST(Sha256EngineTest, TheAutomaticChoiceTakesTheShaInstructionsWhereTheProcessorHasThem) {
#if defined(__x86_64__)
    Sha256::useEngine(Sha256::Engine::automatic);
    EXPECT_EQ(Sha256::usesHardware(), __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") &&
                                          __builtin_cpu_supports("ssse3"));
    Sha256::useEngine(Sha256::Engine::openSsl);
    EXPECT_FALSE(Sha256::usesHardware());
    Sha256::useEngine(Sha256::Engine::automatic);
#else
    EXPECT_FALSE(Sha256::usesHardware());
#endif
}

} // namespace
