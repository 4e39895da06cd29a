// The block functions of SHA-256 are marked deprecated in favour of the EVP interface, whose per-call
// overhead is larger than hashing a short body.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "core/SigV4Signer.h"

#include "core/ByteCopy.h"
#include "core/Sha256.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ferrowyn::core {

namespace {

constexpr std::string_view algorithmName = "AWS4-HMAC-SHA256";
constexpr std::int64_t maxPresignSeconds = 604800;

using Digest = Sha256::Digest;

// A body can be large: OpenSSL's hashing is tuned for long input on every processor.
Digest sha256OfBody(std::string_view data) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, data.data(), data.size());
    Digest out;
    SHA256_Final(out.data(), &ctx);
    return out;
}

// An HMAC-SHA256 key with its inner and outer pads already hashed: each message then costs the
// hashing of the message and of one digest, not of the two pads as well.
class HmacKey {
public:
    HmacKey() = default;
    HmacKey(const unsigned char* key, std::size_t keyLength) { set(key, keyLength); }
    HmacKey(const HmacKey&) = delete;
    HmacKey& operator=(const HmacKey&) = delete;
    ~HmacKey() { wipe(); }

    void set(const unsigned char* key, std::size_t keyLength) {
        std::array<unsigned char, Sha256::blockSize> pad{};
        if (keyLength > pad.size()) {
            Digest digest = Sha256::of({reinterpret_cast<const char*>(key), keyLength});
            std::memcpy(pad.data(), digest.data(), digest.size());
            OPENSSL_cleanse(digest.data(), digest.size());
        } else if (keyLength > 0) {
            std::memcpy(pad.data(), key, keyLength);
        }
        for (unsigned char& b : pad)
            b ^= 0x36;
        inner_ = Sha256();
        inner_.update(pad.data(), pad.size());
        for (unsigned char& b : pad)
            b ^= 0x36 ^ 0x5c;
        outer_ = Sha256();
        outer_.update(pad.data(), pad.size());
        OPENSSL_cleanse(pad.data(), pad.size());
    }

    // The inner hash with the pad taken, to go on with the message.
    const Sha256& inner() const { return inner_; }

    // The MAC of the message whose inner hash `inner` (a copy of inner() that took its first part)
    // ends with `last`. `inner` is spent.
    Digest finish(Sha256& inner, std::string_view last) const {
        const Digest innerDigest = inner.finish(last);
        Sha256 outer = outer_;
        return outer.finish(innerDigest.data(), innerDigest.size());
    }

    Digest mac(std::string_view data) const {
        Sha256 ctx = inner_;
        return finish(ctx, data);
    }

    void wipe() {
        OPENSSL_cleanse(&inner_, sizeof inner_);
        OPENSSL_cleanse(&outer_, sizeof outer_);
    }

private:
    Sha256 inner_;
    Sha256 outer_;
};

Digest hmac(const unsigned char* key, std::size_t keyLength, std::string_view data) {
    return HmacKey(key, keyLength).mac(data);
}

Digest hmac(const Digest& key, std::string_view data) {
    return hmac(key.data(), key.size(), data);
}

// The two hex digits of every byte value, so a digest is written a byte at a time.
constexpr std::array<char, 512> hexPairs = [] {
    constexpr char hex[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (std::size_t b = 0; b < 256; ++b) {
        pairs[2 * b] = hex[b >> 4];
        pairs[2 * b + 1] = hex[b & 0x0F];
    }
    return pairs;
}();

// Writes the 64 hex digits of the digest at `out`; returns the end of them.
char* writeHex(char* out, const Digest& digest) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: their nibbles, high first, interleaved, and each nibble made '0'..'9'
    // or 'a'..'f' by adding '0', and 'a' - '0' - 10 more where it is above 9.
    const __m128i lowNibble = _mm_set1_epi8(0x0F);
    for (std::size_t i = 0; i < digest.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digest.data() + i));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), lowNibble);
        const __m128i low = _mm_and_si128(bytes, lowNibble);
        for (const __m128i nibbles : {_mm_unpacklo_epi8(high, low), _mm_unpackhi_epi8(high, low)}) {
            const __m128i letters =
                _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '0' - 10));
            const __m128i digits = _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits);
            out += 16;
        }
    }
    return out;
#else
    if constexpr (std::endian::native == std::endian::little) {
        // Four bytes at a time: each byte is spread to two bytes holding its nibbles, high first, and
        // each nibble becomes '0'..'9' or 'a'..'f' in the same word.
        constexpr std::uint64_t bytes = 0x0101010101010101;
        for (std::size_t i = 0; i < digest.size(); i += 4) {
            std::uint32_t four;
            std::memcpy(&four, digest.data() + i, 4);
            std::uint64_t spread = four;
            spread = (spread | spread << 16) & 0x0000FFFF0000FFFF;
            spread = (spread | spread << 8) & 0x00FF00FF00FF00FF;
            const std::uint64_t nibbles = (spread >> 4 & 0x000F000F000F000F) | (spread & 0x000F000F000F000F)
                                                                                   << 8;
            const std::uint64_t letters = (nibbles + bytes * 6) >> 4 & bytes; // 1 where a nibble is 10..15
            const std::uint64_t digits = nibbles + bytes * '0' + letters * ('a' - '0' - 10);
            std::memcpy(out, &digits, 8);
            out += 8;
        }
        return out;
    }
    for (unsigned char b : digest) {
        std::memcpy(out, &hexPairs[2 * std::size_t{b}], 2);
        out += 2;
    }
    return out;
#endif
}

void appendHex(std::string& out, const Digest& digest) {
    const std::size_t at = out.size();
    out.resize(at + 2 * digest.size());
    writeHex(out.data() + at, digest);
}

std::string toHex(const Digest& digest) {
    std::string out;
    out.reserve(64);
    appendHex(out, digest);
    return out;
}

// "20130524T000000Z" and its first eight characters, the credential scope's day.
struct Timestamp {
    char text[17];
    std::string_view full() const { return {text, 16}; }
    std::string_view day() const { return {text, 8}; }
};

Timestamp formatTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // 1000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
    constexpr std::int64_t earliest = -30610224000;
    constexpr std::int64_t latest = 253402300799;
    const std::int64_t seconds = floor<std::chrono::seconds>(time).time_since_epoch().count();
    if (seconds < earliest || seconds > latest)
        throw std::invalid_argument("signing time is outside the years 1000..9999");
    // A thread signs many requests a second: the text of its last second is kept.
    thread_local std::int64_t lastSecond = std::numeric_limits<std::int64_t>::min();
    thread_local Timestamp lastText{};
    if (seconds == lastSecond)
        return lastText;
    // Calendar arithmetic: gmtime_r would take the C library's time-zone lock on every request.
    const sys_days day = floor<days>(sys_seconds(std::chrono::seconds(seconds)));
    const std::int64_t inDay = seconds - duration_cast<std::chrono::seconds>(day.time_since_epoch()).count();
    Timestamp ts{};
    char* p = ts.text;
    auto put = [&p](int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            p[i] = static_cast<char>('0' + value % 10);
        p += digits;
    };
    // A thread signs many requests a day: the date's digits are worked out once per day.
    thread_local sys_days lastDay = sys_days::min();
    thread_local std::array<char, 8> lastDate{};
    if (day != lastDay) {
        const year_month_day date(day);
        put(static_cast<int>(date.year()), 4);
        put(static_cast<int>(static_cast<unsigned>(date.month())), 2);
        put(static_cast<int>(static_cast<unsigned>(date.day())), 2);
        std::memcpy(lastDate.data(), ts.text, lastDate.size());
        lastDay = day;
    } else {
        std::memcpy(ts.text, lastDate.data(), lastDate.size());
        p += lastDate.size();
    }
    *p++ = 'T';
    put(static_cast<int>(inDay / 3600), 2);
    put(static_cast<int>(inDay / 60 % 60), 2);
    put(static_cast<int>(inDay % 60), 2);
    *p++ = 'Z';
    *p = '\0';
    lastText = ts;
    lastSecond = seconds;
    return ts;
}

constexpr std::uint64_t everyByte = 0x0101010101010101;

std::uint64_t load8(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// Equal bytes. The pieces compared are short: up to 32 bytes are compared as two overlapping words or
// vectors, the first and the last, with one test.
[[gnu::always_inline]] inline bool sameBytes(const char* a, const char* b, std::size_t n) {
#if defined(__SSE2__)
    if (n >= 16) {
        const auto load16 = [](const char* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        for (std::size_t i = 0; i + 32 < n; i += 16)
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(load16(a + i), load16(b + i))) != 0xFFFF)
                return false;
        const std::size_t tail = n - 16;
        const std::size_t head = n > 32 ? tail - 16 : 0;
        return _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(load16(a + head), load16(b + head)),
                                               _mm_cmpeq_epi8(load16(a + tail), load16(b + tail)))) == 0xFFFF;
    }
#else
    if (n >= 16) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (load8(a + i) != load8(b + i))
                return false;
        return load8(a + n - 8) == load8(b + n - 8);
    }
#endif
    if (n >= 8)
        return ((load8(a) ^ load8(b)) | (load8(a + n - 8) ^ load8(b + n - 8))) == 0;
    if (n >= 4) {
        std::uint32_t x[2];
        std::uint32_t y[2];
        std::memcpy(&x[0], a, 4);
        std::memcpy(&x[1], a + n - 4, 4);
        std::memcpy(&y[0], b, 4);
        std::memcpy(&y[1], b + n - 4, 4);
        return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Equal texts, compared inline: the texts signing compares are short.
[[gnu::always_inline]] inline bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size());
}

// The derived key depends only on the secret, the day, the region and the service, so it is kept for
// the few identities a process signs with. Entries are overwritten in place and wiped when replaced.
class SigningKeyCache {
public:
    static SigningKeyCache& shared() {
        static SigningKeyCache cache;
        return cache;
    }

    ~SigningKeyCache() {
        for (auto& e : entries_)
            wipe(e);
    }

    Digest get(const std::string& secret, std::string_view day, const std::string& region,
               const std::string& service) {
        {
            std::lock_guard lock(mutex_);
            if (const Entry* e = find(secret, day, region, service))
                return e->key;
        }
        // Derived outside the lock; another thread may have stored the same key meanwhile.
        const Digest key = derive(secret, day, region, service);
        std::lock_guard lock(mutex_);
        if (find(secret, day, region, service))
            return key;
        Entry& slot = *std::min_element(entries_.begin(), entries_.end(),
                                        [](const Entry& a, const Entry& b) { return a.used < b.used; });
        wipe(slot);
        slot.secret.assign(secret);
        slot.day.assign(day);
        slot.region = region;
        slot.service = service;
        slot.key = key;
        slot.used = ++clock_;
        return key;
    }

private:
    struct Entry {
        std::string secret;
        std::string day;
        std::string region;
        std::string service;
        Digest key{};
        std::uint64_t used = 0; // 0: empty
    };

    Entry* find(const std::string& secret, std::string_view day, const std::string& region,
                const std::string& service) {
        for (auto& e : entries_) {
            if (e.used != 0 && e.day == day && e.region == region && e.service == service &&
                e.secret == secret) {
                e.used = ++clock_;
                return &e;
            }
        }
        return nullptr;
    }

    static void wipe(Entry& e) {
        OPENSSL_cleanse(e.secret.data(), e.secret.size());
        OPENSSL_cleanse(e.key.data(), e.key.size());
        e.secret.clear();
        e.used = 0;
    }

    static Digest derive(const std::string& secret, std::string_view day, const std::string& region,
                         const std::string& service) {
        std::string seed;
        seed.reserve(4 + secret.size());
        seed.append("AWS4").append(secret);
        Digest k = hmac(reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), day);
        OPENSSL_cleanse(seed.data(), seed.size());
        k = hmac(k, region);
        k = hmac(k, service);
        return hmac(k, "aws4_request");
    }

    std::mutex mutex_;
    std::array<Entry, 16> entries_;
    std::uint64_t clock_ = 0;
};

// The signing key of the thread's last request, its pads hashed: a thread that goes on signing for the
// same identity and day takes neither the shared cache's lock nor the hashing of the pads.
class ThreadSigningKey {
public:
    static ThreadSigningKey& current() {
        thread_local ThreadSigningKey instance;
        return instance;
    }

    ThreadSigningKey(const ThreadSigningKey&) = delete;
    ThreadSigningKey& operator=(const ThreadSigningKey&) = delete;
    ~ThreadSigningKey() {
        OPENSSL_cleanse(secret_.data(), secret_.size());
        OPENSSL_cleanse(&head_, sizeof head_);
    }

    const HmacKey& get(const std::string& secret, std::string_view day, const std::string& region,
                       const std::string& service) {
        if (keyed_ && sameText(day_, day) && sameText(region_, region) && sameText(service_, service) &&
            sameText(secret_, secret))
            return key_;
        keyed_ = false;
        Digest key = SigningKeyCache::shared().get(secret, day, region, service);
        key_.set(key.data(), key.size());
        OPENSSL_cleanse(key.data(), key.size());
        OPENSSL_cleanse(secret_.data(), secret_.size());
        secret_.assign(secret);
        day_.assign(day);
        region_.assign(region);
        service_.assign(service);
        scope_.clear();
        scope_.append(day).append("/").append(region).append("/").append(service).append("/aws4_request");
        headTime_.fill('\0');
        keyed_ = true;
        return key_;
    }

    // "day/region/service/aws4_request" of the key `get` last returned.
    const std::string& scope() const { return scope_; }

    // The signature of the canonical request whose hash is `canonicalHash`, signed at `time` with the
    // key `get` last returned, as 64 hex digits at `out`; returns the end of them.
    char* writeSignature(char* out, const Digest& canonicalHash, std::string_view time) {
        // The string to sign is "AWS4-HMAC-SHA256\n<time>\n<scope>\n<hash>": all but the hash is the
        // same for every request the thread signs in one second, so the inner hash of that head is
        // kept for the second, its whole blocks already compressed.
        if (!sameText(std::string_view(headTime_.data(), headTime_.size()), time)) {
            head_ = key_.inner();
            head_.update(algorithmName);
            head_.update("\n");
            head_.update(time);
            head_.update("\n");
            head_.update(scope_);
            head_.update("\n");
            copyBytes(headTime_.data(), time.data(), headTime_.size());
        }
        std::array<char, 64> hashHex;
        writeHex(hashHex.data(), canonicalHash);
        Sha256 inner = head_;
        return writeHex(out, key_.finish(inner, std::string_view(hashHex.data(), hashHex.size())));
    }

private:
    ThreadSigningKey() = default;

    std::string secret_;
    std::string day_;
    std::string region_;
    std::string service_;
    std::string scope_;
    HmacKey key_;
    bool keyed_ = false;
    // The inner hash of the string to sign up to its hash, and the time it was worked out for (none
    // while it holds zeros).
    Sha256 head_;
    std::array<char, 16> headTime_{};
};

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string toLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = asciiLower(c);
    return out;
}

// '\t', '\n', '\v', '\f' and '\r' are the consecutive codes 9..13.
bool isControlSpace(char c) {
    return static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

bool isSpace(char c) {
    return c == ' ' || isControlSpace(c);
}

// True when one of the eight bytes is below 0x21: white space or a control (the classic "has a byte
// less than" test).
bool hasSpaceOrControl(std::uint64_t word) {
    return ((word - everyByte * 0x21) & ~word & (everyByte * 0x80)) != 0;
}

// True when the value is already canonical: no white space at either end, and none inside but
// single spaces. Eight bytes at a time, looking closer only where some byte is at most ' '.
bool isCanonicalValue(std::string_view value) {
    const std::size_t n = value.size();
    if (n == 0)
        return true;
    if (isSpace(value[0]) || isSpace(value[n - 1]))
        return false;
    const char* const p = value.data();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (hasSpaceOrControl(load8(p + i)))
            break;
    }
    // The last bytes are checked as the word that ends the value.
    if (i + 8 > n && n >= 8 && !hasSpaceOrControl(load8(p + n - 8)))
        return true;
    for (; i + 1 < n; ++i) {
        if (static_cast<unsigned char>(p[i]) <= ' ' && isSpace(p[i]) && (p[i] != ' ' || isSpace(p[i + 1])))
            return false;
    }
    return true;
}

// writeTrimmedValue for a value that holds white space or a control byte.
[[gnu::noinline]] char* writeValueWithSpaces(char* out, std::string_view value) {
    if (isCanonicalValue(value)) {
        copyBytes(out, value.data(), value.size());
        return out + value.size();
    }
    std::size_t begin = 0;
    std::size_t end = value.size();
    while (begin < end && isSpace(value[begin]))
        ++begin;
    while (end > begin && isSpace(value[end - 1]))
        --end;
    bool inSpace = false;
    for (char c : value.substr(begin, end - begin)) {
        if (isSpace(c)) {
            if (!inSpace)
                *out++ = ' ';
            inSpace = true;
        } else {
            *out++ = c;
            inSpace = false;
        }
    }
    return out;
}

// Writes the value at `out` trimmed, with every inner run of white space written as one space (never
// longer than the value); returns the end of what was written. Inline, as most values take only the
// copy below.
[[gnu::always_inline]] inline char* writeTrimmedValue(char* out, std::string_view value) {
    const std::size_t n = value.size();
    const char* const p = value.data();
    // Most values hold no white space at all: they are checked and copied in the same pass, sixteen,
    // eight or four bytes at a time, the last piece ending the value.
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i space = _mm_set1_epi8(' ');
        // True when one of the sixteen bytes is at most ' ': white space or a control.
        const auto spaceOrControl = [space](__m128i bytes) {
            return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, space), space)) != 0;
        };
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            if (spaceOrControl(bytes))
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
        }
        if (i == n)
            return out + n;
        if (i + 16 > n) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
            if (!spaceOrControl(bytes)) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 16), bytes);
                return out + n;
            }
        }
    } else
#endif
        if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t word = load8(p + i);
            if (hasSpaceOrControl(word))
                break;
            std::memcpy(out + i, &word, 8);
        }
        if (i == n)
            return out + n;
        if (i + 8 > n) {
            const std::uint64_t word = load8(p + n - 8);
            if (!hasSpaceOrControl(word)) {
                std::memcpy(out + n - 8, &word, 8);
                return out + n;
            }
        }
    } else if (n >= 4) {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        // The word test on the two pieces side by side.
        if (!hasSpaceOrControl(std::uint64_t{head} | std::uint64_t{tail} << 32)) {
            std::memcpy(out, &head, 4);
            std::memcpy(out + n - 4, &tail, 4);
            return out + n;
        }
    }
    return writeValueWithSpaces(out, value);
}

// Proxies and the HTTP stack change or add these on the way, and the SDK's own bookkeeping headers
// differ per attempt, so signing them would break signatures for no protection.
bool isUnsignedHeader(std::string_view lowerName) {
    // Compares of a known length compile to a few loads, without a call.
    const auto is = [&lowerName]<std::size_t n>(const char(&name)[n]) {
        return std::memcmp(lowerName.data(), name, n - 1) == 0;
    };
    switch (lowerName.size()) {
    case 6:
        return is("expect");
    case 10:
        return is("user-agent") || is("connection");
    case 13:
        return is("authorization");
    case 15:
        return is("x-amzn-trace-id") || is("amz-sdk-request");
    case 17:
        return is("transfer-encoding");
    case 21:
        return is("amz-sdk-invocation-id");
    default:
        return false;
    }
}

// Byte order of two names, eight bytes at a time: names share long prefixes ("x-amz-", "content-").
bool nameLess(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                x = __builtin_bswap64(x);
                y = __builtin_bswap64(y);
            }
            return x < y;
        }
    }
    for (; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    return a.size() < b.size();
}

// The eight bytes with the ASCII capitals among them in lower case.
std::uint64_t lowerWord(std::uint64_t word) {
    const std::uint64_t low = word & (everyByte * 0x7F);
    // Per byte, the high bit of: past 'Z', at least 'A', and an ASCII byte.
    const std::uint64_t pastZ = low + everyByte * (0x7F - 'Z');
    const std::uint64_t fromA = low + everyByte * (0x80 - 'A');
    const std::uint64_t upper = (fromA ^ pastZ) & ~word & (everyByte * 0x80);
    return word | (upper >> 2);
}

// Writes `name` at `out` with ASCII letters in lower case, eight bytes at a time.
void writeLowerCase(char* out, std::string_view name) {
    const char* const p = name.data();
    const std::size_t n = name.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t lowered = lowerWord(load8(p + i));
        std::memcpy(out + i, &lowered, 8);
    }
    if (i < n && n >= 8) {
        // The last bytes as the word that ends the name, some of them lowered again.
        const std::uint64_t word = load8(p + n - 8);
        const std::uint64_t lowered = lowerWord(word);
        std::memcpy(out + n - 8, &lowered, 8);
        return;
    }
    for (; i < n; ++i)
        out[i] = asciiLower(p[i]);
}

// A signed header: its lower-cased name, its value, and the name's first eight bytes as a number
// that orders as they do (zeros past a short name's end), so most comparisons of names are one.
struct HeaderLine {
    // The field of a line that is not one of the request's own: the Host taken from its authority.
    static constexpr std::uint32_t authorityField = std::numeric_limits<std::uint32_t>::max();

    HeaderLine() = default;
    HeaderLine(std::string_view lowerName, std::string_view headerValue, std::uint32_t fieldIndex)
        : key(keyOf(lowerName)), name(lowerName), value(headerValue), field(fieldIndex) {}

    static std::uint64_t keyOf(std::string_view name) {
        if (name.size() >= 8) {
            std::uint64_t word = load8(name.data());
            if constexpr (std::endian::native == std::endian::little)
                word = __builtin_bswap64(word);
            return word;
        }
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < 8; ++i)
            key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0);
        return key;
    }

    std::uint64_t key = 0;
    std::string_view name;
    std::string_view value;
    std::uint32_t field = authorityField; // the index of the request's field the line is
    bool repeatsName = false;             // the line before it in sorted order has the same name
};

struct CanonicalHeaders {
    // The signed headers sorted by name, repeated names in their order.
    std::vector<HeaderLine> lines;
    // Working storage the lines view: the lower-cased names and the authority.
    std::string names;
    std::string authority;
};

// The Host value taken from the request's authority: the bare host unless the port is not the scheme's
// default (then kept in `out`).
std::string_view authorityValue(CanonicalHeaders& out, const HttpRequest& request) {
    if (!request.port || *request.port == request.defaultPort())
        return request.host;
    out.authority = request.authority();
    return out.authority;
}

// Lower-cased names that `include` accepts; the Host value is the request's own "Host" header when it
// has one, else its authority. `out` is overwritten; its buffers are reused, so a caller that keeps one
// per thread allocates nothing once they have grown.
template <class Include>
void canonicalHeaders(CanonicalHeaders& out, const HttpRequest& request, Include include) {
    const HttpHeaders& fields = request.headers;
    // All lower-cased names live in one buffer, reserved up front so the views into it stay valid.
    std::size_t namesSize = 4;
    for (const auto& [name, value] : fields)
        namesSize += name.size();
    std::string& names = out.names;
    if (names.size() < namesSize)
        names.resize(namesSize);
    char* spare = names.data(); // the buffer is not resized again while the views are in use
    auto& lines = out.lines;
    lines.clear();
    lines.reserve(fields.size() + 1);
    bool hasHost = false;
    for (std::uint32_t i = 0; i < fields.size(); ++i) {
        const auto [name, value] = fields.field(i);
        writeLowerCase(spare, name);
        const std::string_view lower(spare, name.size());
        if (!include(lower))
            continue;
        spare += name.size();
        hasHost = hasHost || lower == "host";
        lines.emplace_back(lower, value, i);
    }
    if (!hasHost && include(std::string_view("host")))
        lines.emplace_back("host", authorityValue(out, request), HeaderLine::authorityField);
    const auto byName = [](const HeaderLine& a, const HeaderLine& b) {
        return a.key != b.key ? a.key < b.key : nameLess(a.name, b.name);
    };
    if (lines.size() <= 32) {
        // A request has a handful of headers: an insertion sort keeps repeated names in their order
        // without the temporary buffer stable_sort allocates.
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto line = lines[i];
            std::size_t j = i;
            for (; j > 0 && byName(line, lines[j - 1]); --j)
                lines[j] = lines[j - 1];
            lines[j] = line;
        }
    } else {
        std::stable_sort(lines.begin(), lines.end(), byName);
    }
    for (std::size_t i = 1; i < lines.size(); ++i)
        lines[i].repeatsName = lines[i].name == lines[i - 1].name;
}

// The longest "name;name" of the sorted lines can be.
std::size_t signedNamesRoom(const CanonicalHeaders& headers) {
    std::size_t size = 0;
    for (const auto& line : headers.lines)
        size += line.name.size() + 1;
    return size;
}

// Writes "name;name" of the sorted lines, each name once, at `out` (signedNamesRoom bytes); returns the
// end of what was written.
char* writeSignedNames(char* out, const CanonicalHeaders& headers) {
    char* const start = out;
    std::string_view previous;
    for (const auto& line : headers.lines) {
        const std::string_view name = line.name;
        if (out != start && name == previous)
            continue;
        if (out != start)
            *out++ = ';';
        copyBytes(out, name.data(), name.size());
        out += name.size();
        previous = name;
    }
    return out;
}

// Signing reuses one per thread.
CanonicalHeaders& canonicalHeadersBuffer() {
    thread_local CanonicalHeaders buffer;
    return buffer;
}

// The signed headers of the thread's last signed request, kept with the names of its fields as they
// were given. A thread signs one kind of request again and again, with the same names in the same
// order: those give the same lines in the same order with the same lower-cased and signed names, so
// only the values are taken anew, and the names are neither lowered nor sorted again.
class SignedHeaders {
public:
    static SignedHeaders& current() {
        thread_local SignedHeaders instance;
        return instance;
    }

    // The signed headers of `request`, sorted; their values stay valid while the request's do.
    const CanonicalHeaders& of(const HttpRequest& request) {
        if (takeValuesOfSameNames(request))
            return headers_;
        canonicalHeaders(headers_, request, [](std::string_view name) { return !isUnsignedHeader(name); });
        givenNames_.clear();
        nameEnds_.clear();
        for (const auto& [name, value] : request.headers) {
            givenNames_.append(name);
            nameEnds_.push_back(givenNames_.size());
        }
        lineOfField_.assign(request.headers.size(), noLine);
        authorityLine_ = noLine;
        for (std::uint32_t j = 0; j < headers_.lines.size(); ++j) {
            const std::uint32_t field = headers_.lines[j].field;
            (field == HeaderLine::authorityField ? authorityLine_ : lineOfField_[field]) = j;
        }
        signedNames_.resize(signedNamesRoom(headers_));
        signedNames_.resize(
            static_cast<std::size_t>(writeSignedNames(signedNames_.data(), headers_) - signedNames_.data()));
        return headers_;
    }

    // "name;name" of the headers `of` last returned.
    std::string_view signedNames() const { return signedNames_; }

private:
    static constexpr std::uint32_t noLine = std::numeric_limits<std::uint32_t>::max();

    SignedHeaders() = default;

    // True when the request's fields have the names of the last one's, in order; their values are
    // then taken into the lines in the same pass.
    bool takeValuesOfSameNames(const HttpRequest& request) {
        const HttpHeaders::View fields = request.headers.view();
        if (fields.size() != nameEnds_.size() || nameEnds_.empty())
            return false;
        std::size_t at = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto [name, value] = fields[i];
            if (name.size() != nameEnds_[i] - at ||
                !sameBytes(name.data(), givenNames_.data() + at, name.size()))
                return false;
            if (lineOfField_[i] != noLine)
                headers_.lines[lineOfField_[i]].value = value;
            at = nameEnds_[i];
        }
        if (authorityLine_ != noLine)
            headers_.lines[authorityLine_].value = authorityValue(headers_, request);
        return true;
    }

    CanonicalHeaders headers_;
    std::string givenNames_;            // the names of the fields as given, one after another
    std::vector<std::size_t> nameEnds_; // where each ends in givenNames_
    // The line each field is (noLine for a field not signed), and the line of the Host taken from
    // the authority.
    std::vector<std::uint32_t> lineOfField_;
    std::uint32_t authorityLine_ = noLine;
    std::string signedNames_;
};

// Where the canonical request is written: a string (to show it, or to take the query out of it for
// a presigned URL), or the SHA-256 of it, fed through a buffer as it is written (a request's canonical
// text mostly fits in it whole, so it is hashed in one call). `space(n)` gives room for n bytes (at
// most maxSpace) that `commit` then takes up to the end of what was written.
class StringSink {
public:
    static constexpr std::size_t maxSpace = std::numeric_limits<std::size_t>::max() / 4;

    explicit StringSink(std::string& out) : out_(out) {}

    void put(std::string_view text) { out_.append(text); }
    void put(char c) { out_.push_back(c); }
    char* space(std::size_t n) {
        const std::size_t at = out_.size();
        out_.resize(at + n);
        return out_.data() + at;
    }
    void commit(char* end) { out_.resize(static_cast<std::size_t>(end - out_.data())); }
    std::size_t position() const { return out_.size(); }

private:
    std::string& out_;
};

class HashSink {
public:
    static constexpr std::size_t maxSpace = 1024;

    void put(std::string_view text) {
        if (text.size() > maxSpace - used_) {
            flush();
            if (text.size() >= maxSpace) {
                hash_.update(text);
                hashed_ += text.size();
                return;
            }
        }
        copyBytes(buffer_.data() + used_, text.data(), text.size());
        used_ += text.size();
    }
    void put(char c) {
        if (used_ == maxSpace)
            flush();
        buffer_[used_++] = c;
    }
    char* space(std::size_t n) {
        if (n > maxSpace - used_)
            flush();
        return buffer_.data() + used_;
    }
    void commit(char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
    std::size_t position() const { return hashed_ + used_; }

    Digest finish() { return hash_.finish(buffer_.data(), used_); }

private:
    void flush() {
        if (used_ > 0)
            hash_.update(buffer_.data(), used_);
        hashed_ += used_;
        used_ = 0;
    }

    Sha256 hash_;
    std::size_t hashed_ = 0;
    std::size_t used_ = 0;
    std::array<char, maxSpace> buffer_;
};

template <class Sink> void putUriEncoded(Sink& sink, std::string_view text, bool encodeSlash) {
    // In pieces the sink has room for; each byte is encoded on its own, so any cut gives the same text.
    constexpr std::size_t piece = Sink::maxSpace / 3;
    while (!text.empty()) {
        const std::string_view part = text.substr(0, piece);
        sink.commit(writeUriEncoded(sink.space(3 * part.size()), part, encodeSlash));
        text.remove_prefix(part.size());
    }
}

template <class Sink> void putTrimmedValue(Sink& sink, std::string_view value) {
    if (value.size() <= Sink::maxSpace) {
        sink.commit(writeTrimmedValue(sink.space(value.size()), value));
        return;
    }
    thread_local std::string longValue;
    longValue.resize(value.size());
    longValue.resize(static_cast<std::size_t>(writeTrimmedValue(longValue.data(), value) - longValue.data()));
    sink.put(longValue);
}

// "name:value\n" per sorted line, values of repeated names joined by "," in their order.
template <class Sink> void putHeaderBlock(Sink& sink, const CanonicalHeaders& headers) {
    const auto& lines = headers.lines;
    // A block that fits the sink's room is written in one piece: each line takes at most its name,
    // its value and two bytes (":" and the "\n" after it).
    std::size_t blockRoom = 0;
    for (const HeaderLine& line : lines)
        blockRoom += line.name.size() + line.value.size() + 2;
    if (blockRoom <= Sink::maxSpace) {
        char* p = sink.space(blockRoom);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string_view name = lines[i].name;
            if (lines[i].repeatsName) {
                *p++ = ',';
            } else {
                if (i > 0)
                    *p++ = '\n';
                copyBytes(p, name.data(), name.size());
                p += name.size();
                *p++ = ':';
            }
            p = writeTrimmedValue(p, lines[i].value);
        }
        if (!lines.empty())
            *p++ = '\n';
        sink.commit(p);
        return;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view name = lines[i].name;
        const std::string_view value = lines[i].value;
        const bool repeated = lines[i].repeatsName;
        const std::size_t room = 1 + (repeated ? 0 : name.size() + 1) + value.size();
        if (room > Sink::maxSpace) {
            if (repeated) {
                sink.put(',');
            } else {
                if (i > 0)
                    sink.put('\n');
                sink.put(name);
                sink.put(':');
            }
            putTrimmedValue(sink, value);
            continue;
        }
        // The line is written straight into the sink's room for it.
        char* p = sink.space(room);
        if (repeated) {
            *p++ = ',';
        } else {
            if (i > 0)
                *p++ = '\n';
            copyBytes(p, name.data(), name.size());
            p += name.size();
            *p++ = ':';
        }
        sink.commit(writeTrimmedValue(p, value));
    }
    if (!lines.empty())
        sink.put('\n');
}

using QueryItems = std::vector<std::pair<std::string, std::string>>;

// Writes the items sorted by encoded name, then encoded value; an item without value is "name=".
// The encoded texts live in one per-thread buffer, so a request's query costs no allocation once it
// has grown.
template <class Sink> void putCanonicalQuery(Sink& sink, const QueryItems& items, const QueryItems& extra) {
    if (items.empty() && extra.empty())
        return;
    struct Item {
        std::size_t name, nameLength, value, valueLength;
    };
    thread_local std::string text;
    thread_local std::vector<Item> sorted;
    text.clear();
    sorted.clear();
    for (const auto* list : {&items, &extra}) {
        for (const auto& [name, value] : *list) {
            Item item{};
            item.name = text.size();
            appendUriEncoded(text, name, true);
            item.nameLength = text.size() - item.name;
            item.value = text.size();
            appendUriEncoded(text, value, true);
            item.valueLength = text.size() - item.value;
            sorted.push_back(item);
        }
    }
    const auto nameOf = [](const Item& i) { return std::string_view(text).substr(i.name, i.nameLength); };
    const auto valueOf = [](const Item& i) { return std::string_view(text).substr(i.value, i.valueLength); };
    std::sort(sorted.begin(), sorted.end(), [&](const Item& a, const Item& b) {
        const std::string_view an = nameOf(a), bn = nameOf(b);
        return an != bn ? an < bn : valueOf(a) < valueOf(b);
    });
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0)
            sink.put('&');
        sink.put(nameOf(sorted[i]));
        sink.put('=');
        sink.put(valueOf(sorted[i]));
    }
}

// The canonical request, written to `sink`: signing hashes it as it goes, the others keep its text.
// Returns where its query stands in what the sink took.
template <class Sink>
std::pair<std::size_t, std::size_t>
putCanonicalRequest(Sink& sink, const HttpRequest& request, const QueryItems& query,
                    const QueryItems& extraQuery, const CanonicalHeaders& headers,
                    std::string_view signedHeaders, std::string_view payloadHash) {
    sink.put(request.method);
    sink.put('\n');
    // S3 signs the path as it goes on the wire: encoded once, not normalised ("a//b", "./" kept).
    putUriEncoded(sink, request.path.empty() ? std::string_view("/") : std::string_view(request.path), false);
    sink.put('\n');
    const std::size_t queryAt = sink.position();
    putCanonicalQuery(sink, query, extraQuery);
    const std::size_t queryLength = sink.position() - queryAt;
    sink.put('\n');
    putHeaderBlock(sink, headers);
    sink.put('\n');
    sink.put(signedHeaders);
    sink.put('\n');
    sink.put(payloadHash);
    return {queryAt, queryLength};
}

// A presigned URL takes the query out of the canonical request, so presigning builds its text in one
// per-thread buffer.
std::string& canonicalRequestBuffer() {
    thread_local std::string buffer;
    return buffer;
}

const std::string* sessionTokenOf(const SigningParams& params) {
    const auto& token = params.credentials.sessionToken;
    return token && !token->empty() ? &*token : nullptr;
}

bool isPresignItem(std::string_view name) {
    static constexpr std::string_view items[] = {
        "x-amz-algorithm",     "x-amz-credential",     "x-amz-date",     "x-amz-expires",
        "x-amz-signedheaders", "x-amz-security-token", "x-amz-signature"};
    return std::any_of(std::begin(items), std::end(items),
                       [&](std::string_view item) { return equalsIgnoringCase(item, name); });
}

// The headers signing sets: those of an earlier signature go first (a retry or an interceptor signs
// again). The Content-SHA256 header is S3's alone.
bool isSignatureHeader(std::string_view name, bool s3) {
    switch (name.size()) {
    case 10:
        return equalsIgnoringCase(name, "X-Amz-Date");
    case 13:
        return equalsIgnoringCase(name, "Authorization");
    case 20:
        return equalsIgnoringCase(name, "X-Amz-Security-Token") ||
               (s3 && equalsIgnoringCase(name, "X-Amz-Content-SHA256"));
    default:
        return false;
    }
}

} // namespace

void SigV4Signer::sign(HttpRequest& request, const SigningParams& params) {
    const Timestamp ts = formatTimestamp(params.time);
    auto& headers = request.headers;
    const bool s3 = sameText(params.service, "s3");
    // One pass over the names: the room they take, and whether an earlier signature left its headers
    // (their names then count in the room too, which only makes it larger).
    std::size_t givenNamesSize = 0;
    bool signedBefore = false;
    const HttpHeaders::View given = headers.view();
    for (std::size_t i = 0; i < given.size(); ++i) {
        const std::string_view name = given[i].first;
        givenNamesSize += name.size();
        signedBefore |= isSignatureHeader(name, s3);
    }
    if (signedBefore) {
        if (s3)
            headers.remove({"Authorization", "X-Amz-Date", "X-Amz-Security-Token", "X-Amz-Content-SHA256"});
        else
            headers.remove({"Authorization", "X-Amz-Date", "X-Amz-Security-Token"});
    }
    ThreadSigningKey& signingKey = ThreadSigningKey::current();
    signingKey.get(params.credentials.secretAccessKey, ts.day(), params.region, params.service);
    const std::string& scope = signingKey.scope();

    constexpr std::string_view dateName = "X-Amz-Date";
    constexpr std::string_view contentHashName = "X-Amz-Content-SHA256";
    constexpr std::string_view tokenName = "X-Amz-Security-Token";
    constexpr std::string_view authorizationName = "Authorization";
    constexpr std::string_view credentialItem = " Credential=";
    constexpr std::string_view signedHeadersItem = ", SignedHeaders=";
    constexpr std::string_view signatureItem = ", Signature=";
    const std::string& accessKeyId = params.credentials.accessKeyId;
    const std::string* const token = sessionTokenOf(params);

    // Room for all that is added below, taken at once (a copied request has it already): the fields,
    // and the Authorization value at its longest, whose signed names are at most every name, the
    // Host and a separator each.
    const std::size_t namesRoom =
        givenNamesSize + dateName.size() + contentHashName.size() + tokenName.size() + 4 + headers.size() + 4;
    const std::size_t authorizationRoom = algorithmName.size() + credentialItem.size() + accessKeyId.size() +
                                          1 + scope.size() + signedHeadersItem.size() + namesRoom +
                                          signatureItem.size() + 64;
    headers.reserve(headers.size() + 4, headers.textSize() + dateName.size() + ts.full().size() +
                                            contentHashName.size() + params.payloadHash.size() +
                                            (token ? tokenName.size() + token->size() : 0) +
                                            authorizationName.size() + authorizationRoom);
    // The signer's own fields, none of them a text of the headers, are written in place.
    const auto addField = [&headers](std::string_view name, std::string_view value) {
        char* const at = headers.addWrittenValue(name, value.size());
        copyBytes(at, value.data(), value.size());
        headers.endWrittenValue(at + value.size());
    };
    addField(dateName, ts.full());
    if (s3)
        addField(contentHashName, params.payloadHash);
    if (token)
        addField(tokenName, *token);

    SignedHeaders& signedHeadersOfThread = SignedHeaders::current();
    const CanonicalHeaders& canonical = signedHeadersOfThread.of(request);
    const std::string_view signedNamesText = signedHeadersOfThread.signedNames();

    HashSink hash;
    putCanonicalRequest(hash, request, request.query, {}, canonical, signedNamesText, params.payloadHash);
    const Digest canonicalHash = hash.finish();

    // The Authorization value is written in place as the last field, in the room reserved above.
    char* p = headers.addWrittenValue(authorizationName,
                                      algorithmName.size() + credentialItem.size() + accessKeyId.size() + 1 +
                                          scope.size() + signedHeadersItem.size() + signedNamesText.size() +
                                          signatureItem.size() + 64);
    const auto put = [&p](std::string_view text) {
        copyBytes(p, text.data(), text.size());
        p += text.size();
    };
    put(algorithmName);
    put(credentialItem);
    put(accessKeyId);
    *p++ = '/';
    put(scope);
    put(signedHeadersItem);
    put(signedNamesText);
    put(signatureItem);
    p = signingKey.writeSignature(p, canonicalHash, ts.full());
    headers.endWrittenValue(p);
}

std::string SigV4Signer::presign(const HttpRequest& request, const SigningParams& params,
                                 std::chrono::seconds lifetime) {
    const Timestamp ts = formatTimestamp(params.time);
    auto expires = std::clamp<std::int64_t>(lifetime.count(), 1, maxPresignSeconds);
    // A link signed with temporary credentials stops working when they expire: it is signed for no
    // longer, so what it says of itself is what it gives.
    if (params.credentials.expiration) {
        const auto left =
            std::chrono::duration_cast<std::chrono::seconds>(*params.credentials.expiration - params.time)
                .count();
        expires = std::clamp<std::int64_t>(left, 1, expires);
    }

    // Whoever opens the link sends only what the URL carries, so only the host and the x-amz-* headers
    // the caller set on purpose are signed; the header-signing items travel in the query instead.
    CanonicalHeaders& canonical = canonicalHeadersBuffer();
    canonicalHeaders(canonical, request, [](std::string_view name) {
        return name == "host" || (name.starts_with("x-amz-") && name != "x-amz-date" &&
                                  name != "x-amz-security-token" && name != "x-amz-content-sha256");
    });
    std::string signedHeaders(signedNamesRoom(canonical), '\0');
    signedHeaders.resize(
        static_cast<std::size_t>(writeSignedNames(signedHeaders.data(), canonical) - signedHeaders.data()));
    ThreadSigningKey& signingKey = ThreadSigningKey::current();
    signingKey.get(params.credentials.secretAccessKey, ts.day(), params.region, params.service);
    const std::string& scope = signingKey.scope();

    QueryItems query;
    query.reserve(request.query.size());
    for (const auto& item : request.query)
        if (!isPresignItem(item.first))
            query.push_back(item);
    QueryItems auth = {{"X-Amz-Algorithm", std::string(algorithmName)},
                       {"X-Amz-Credential", params.credentials.accessKeyId + "/" + scope},
                       {"X-Amz-Date", std::string(ts.full())},
                       {"X-Amz-Expires", std::to_string(expires)},
                       {"X-Amz-SignedHeaders", signedHeaders}};
    if (const std::string* token = sessionTokenOf(params))
        auth.emplace_back("X-Amz-Security-Token", *token);

    std::string& creq = canonicalRequestBuffer();
    creq.clear();
    StringSink text(creq);
    const auto [queryAt, queryLength] =
        putCanonicalRequest(text, request, query, auth, canonical, signedHeaders, unsignedPayload);
    std::string url = request.scheme + "://" + request.authority() + request.encodedPath() + "?";
    url.append(creq, queryAt, queryLength).append("&X-Amz-Signature=");
    const std::size_t signatureAt = url.size();
    url.resize(signatureAt + 64);
    signingKey.writeSignature(url.data() + signatureAt, Sha256::of(creq), ts.full());
    return url;
}

std::string SigV4Signer::canonicalRequest(const HttpRequest& request, const std::string& signedHeaders,
                                          const std::string& payloadHash) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= signedHeaders.size();) {
        std::size_t end = signedHeaders.find(';', start);
        if (end == std::string::npos)
            end = signedHeaders.size();
        if (end > start)
            names.push_back(toLower(std::string_view(signedHeaders).substr(start, end - start)));
        start = end + 1;
    }
    CanonicalHeaders canonical;
    canonicalHeaders(canonical, request, [&](std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    });
    std::string out;
    StringSink sink(out);
    putCanonicalRequest(sink, request, request.query, {}, canonical, signedHeaders, payloadHash);
    return out;
}

std::string SigV4Signer::sha256Hex(std::string_view data) {
    return toHex(sha256OfBody(data));
}

} // namespace ferrowyn::core
