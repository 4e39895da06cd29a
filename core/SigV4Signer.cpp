// The block functions of SHA-256 are marked deprecated in favour of the EVP interface, whose per-call
// overhead is larger than hashing the short texts of a signature.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "core/SigV4Signer.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ferrowyn::core {

namespace {

constexpr std::string_view algorithmName = "AWS4-HMAC-SHA256";
constexpr std::int64_t maxPresignSeconds = 604800;

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view data) {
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
        std::array<unsigned char, SHA256_CBLOCK> pad{};
        if (keyLength > pad.size()) {
            SHA256_CTX ctx;
            SHA256_Init(&ctx);
            SHA256_Update(&ctx, key, keyLength);
            SHA256_Final(pad.data(), &ctx);
            OPENSSL_cleanse(&ctx, sizeof ctx);
        } else if (keyLength > 0) {
            std::memcpy(pad.data(), key, keyLength);
        }
        for (unsigned char& b : pad)
            b ^= 0x36;
        SHA256_Init(&inner_);
        SHA256_Update(&inner_, pad.data(), pad.size());
        for (unsigned char& b : pad)
            b ^= 0x36 ^ 0x5c;
        SHA256_Init(&outer_);
        SHA256_Update(&outer_, pad.data(), pad.size());
        OPENSSL_cleanse(pad.data(), pad.size());
    }

    Digest mac(std::string_view data) const {
        SHA256_CTX ctx = inner_;
        SHA256_Update(&ctx, data.data(), data.size());
        Digest inner;
        SHA256_Final(inner.data(), &ctx);
        ctx = outer_;
        SHA256_Update(&ctx, inner.data(), inner.size());
        Digest out;
        SHA256_Final(out.data(), &ctx);
        OPENSSL_cleanse(&ctx, sizeof ctx);
        return out;
    }

    void wipe() {
        OPENSSL_cleanse(&inner_, sizeof inner_);
        OPENSSL_cleanse(&outer_, sizeof outer_);
    }

private:
    SHA256_CTX inner_{};
    SHA256_CTX outer_{};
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

void appendHex(std::string& out, const Digest& digest) {
    const std::size_t at = out.size();
    out.resize(at + 2 * digest.size());
    char* p = out.data() + at;
    for (unsigned char b : digest) {
        std::memcpy(p, &hexPairs[2 * std::size_t{b}], 2);
        p += 2;
    }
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
    // Calendar arithmetic: gmtime_r would take the C library's time-zone lock on every request.
    const sys_days day = floor<days>(sys_seconds(std::chrono::seconds(seconds)));
    const year_month_day date(day);
    const std::int64_t inDay = seconds - duration_cast<std::chrono::seconds>(day.time_since_epoch()).count();
    Timestamp ts{};
    char* p = ts.text;
    auto put = [&p](int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            p[i] = static_cast<char>('0' + value % 10);
        p += digits;
    };
    put(static_cast<int>(date.year()), 4);
    put(static_cast<int>(static_cast<unsigned>(date.month())), 2);
    put(static_cast<int>(static_cast<unsigned>(date.day())), 2);
    *p++ = 'T';
    put(static_cast<int>(inDay / 3600), 2);
    put(static_cast<int>(inDay / 60 % 60), 2);
    put(static_cast<int>(inDay % 60), 2);
    *p++ = 'Z';
    *p = '\0';
    return ts;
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
    ~ThreadSigningKey() { OPENSSL_cleanse(secret_.data(), secret_.size()); }

    const HmacKey& get(const std::string& secret, std::string_view day, const std::string& region,
                       const std::string& service) {
        if (keyed_ && day_ == day && region_ == region && service_ == service && secret_ == secret)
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
        keyed_ = true;
        return key_;
    }

private:
    ThreadSigningKey() = default;

    std::string secret_;
    std::string day_;
    std::string region_;
    std::string service_;
    HmacKey key_;
    bool keyed_ = false;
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

// Writes the value at `out` trimmed, with every inner run of white space written as one space (never
// longer than the value); returns the end of what was written.
char* writeTrimmedValue(char* out, std::string_view value) {
    std::size_t begin = 0;
    std::size_t end = value.size();
    while (begin < end && isSpace(value[begin]))
        ++begin;
    while (end > begin && isSpace(value[end - 1]))
        --end;
    value = value.substr(begin, end - begin);
    // Already canonical when the only white space is single spaces.
    if (std::none_of(value.begin(), value.end(), isControlSpace) && value.find("  ") == std::string_view::npos) {
        std::memcpy(out, value.data(), value.size());
        return out + value.size();
    }
    bool inSpace = false;
    for (char c : value) {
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

// Proxies and the HTTP stack change or add these on the way, and the SDK's own bookkeeping headers
// differ per attempt, so signing them would break signatures for no protection.
bool isUnsignedHeader(std::string_view lowerName) {
    switch (lowerName.size()) {
    case 6:
        return lowerName == "expect";
    case 10:
        return lowerName == "user-agent" || lowerName == "connection";
    case 13:
        return lowerName == "authorization";
    case 15:
        return lowerName == "x-amzn-trace-id" || lowerName == "amz-sdk-request";
    case 17:
        return lowerName == "transfer-encoding";
    case 21:
        return lowerName == "amz-sdk-invocation-id";
    default:
        return false;
    }
}

struct CanonicalHeaders {
    std::string block;   // "name:value\n" per header, sorted
    std::string signed_; // "name;name"
    // Working storage: the lower-cased names, the authority and the (name, value) lines viewing them.
    std::string names;
    std::string authority;
    std::vector<std::pair<std::string_view, std::string_view>> lines;
};

// Lower-cased names that `include` accepts, values of repeated names joined by "," in their order;
// the Host value is the request's own "Host" header when it has one, else its authority.
// `out` is overwritten; its buffers are reused, so a caller that keeps one per thread allocates nothing
// once they have grown.
template <class Include>
void canonicalHeaders(CanonicalHeaders& out, const HttpRequest& request, Include include) {
    const auto& entries = request.headers.entries();
    // All lower-cased names live in one buffer, reserved up front so the views into it stay valid.
    std::size_t namesSize = 4;
    for (const auto& entry : entries)
        namesSize += entry.first.size();
    std::string& names = out.names;
    if (names.size() < namesSize)
        names.resize(namesSize);
    char* spare = names.data(); // the buffer is not resized again while the views are in use
    auto& lines = out.lines;
    lines.clear();
    lines.reserve(entries.size() + 1);
    bool hasHost = false;
    for (const auto& [name, value] : entries) {
        for (std::size_t i = 0; i < name.size(); ++i)
            spare[i] = asciiLower(name[i]);
        const std::string_view lower(spare, name.size());
        if (!include(lower))
            continue;
        spare += name.size();
        hasHost = hasHost || lower == "host";
        lines.emplace_back(lower, value);
    }
    if (!hasHost && include(std::string_view("host"))) {
        // The authority is the bare host unless the port is not the scheme's default.
        if (!request.port || *request.port == request.defaultPort()) {
            lines.emplace_back("host", request.host);
        } else {
            out.authority = request.authority();
            lines.emplace_back("host", out.authority);
        }
    }
    // Names mostly differ in their first byte, which is compared without a call.
    const auto byName = [](const auto& a, const auto& b) {
        if (!a.first.empty() && !b.first.empty() && a.first[0] != b.first[0])
            return static_cast<unsigned char>(a.first[0]) < static_cast<unsigned char>(b.first[0]);
        return a.first < b.first;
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

    // Both texts are written through pointers into buffers sized for the longest they can be, then
    // cut to what was written.
    std::size_t blockSize = 0;
    std::size_t signedSize = 0;
    for (const auto& line : lines) {
        blockSize += line.first.size() + line.second.size() + 2;
        signedSize += line.first.size() + 1;
    }
    out.block.resize(blockSize);
    out.signed_.resize(signedSize);
    char* const block = out.block.data();
    char* const signedNames = out.signed_.data();
    char* b = block;
    char* n = signedNames;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view name = lines[i].first;
        if (i > 0 && name == lines[i - 1].first) {
            b[-1] = ','; // replaces the previous line's "\n"
        } else {
            if (n != signedNames)
                *n++ = ';';
            std::memcpy(n, name.data(), name.size());
            n += name.size();
            std::memcpy(b, name.data(), name.size());
            b += name.size();
            *b++ = ':';
        }
        b = writeTrimmedValue(b, lines[i].second);
        *b++ = '\n';
    }
    out.block.resize(static_cast<std::size_t>(b - block));
    out.signed_.resize(static_cast<std::size_t>(n - signedNames));
}

// Signing reuses one per thread.
CanonicalHeaders& canonicalHeadersBuffer() {
    thread_local CanonicalHeaders buffer;
    return buffer;
}

using QueryItems = std::vector<std::pair<std::string, std::string>>;

// Appends the items sorted by encoded name, then encoded value; an item without value is "name=".
// The encoded texts live in one per-thread buffer, so a request's query costs no allocation once it
// has grown.
void appendCanonicalQuery(std::string& out, const QueryItems& items, const QueryItems& extra) {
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
            out.push_back('&');
        out.append(nameOf(sorted[i])).push_back('=');
        out.append(valueOf(sorted[i]));
    }
}

// Builds the canonical request in `out`; returns where its query stands in it.
std::pair<std::size_t, std::size_t> buildCanonicalRequest(std::string& out, const HttpRequest& request,
                                                          const QueryItems& query, const QueryItems& extraQuery,
                                                          const CanonicalHeaders& headers,
                                                          std::string_view signedHeaders,
                                                          std::string_view payloadHash) {
    out.clear();
    out.reserve(request.method.size() + 3 * request.path.size() + headers.block.size() + signedHeaders.size() +
                payloadHash.size() + 64);
    out += request.method;
    out.push_back('\n');
    // S3 signs the path as it goes on the wire: encoded once, not normalised ("a//b", "./" kept).
    appendUriEncoded(out, request.path.empty() ? std::string_view("/") : std::string_view(request.path), false);
    out.push_back('\n');
    const std::size_t queryAt = out.size();
    appendCanonicalQuery(out, query, extraQuery);
    const std::size_t queryLength = out.size() - queryAt;
    out.push_back('\n');
    out += headers.block;
    out.push_back('\n');
    out += signedHeaders;
    out.push_back('\n');
    out += payloadHash;
    return {queryAt, queryLength};
}

// The canonical request is only hashed, so signing builds it in one per-thread buffer.
std::string& canonicalRequestBuffer() {
    thread_local std::string buffer;
    return buffer;
}

// Valid until the thread's next call.
const std::string& scopeOf(const Timestamp& ts, const SigningParams& params) {
    thread_local std::string scope;
    scope.clear();
    scope.reserve(8 + params.region.size() + params.service.size() + 16);
    scope.append(ts.day());
    scope.push_back('/');
    scope.append(params.region);
    scope.push_back('/');
    scope.append(params.service);
    scope.append(std::string_view("/aws4_request"));
    return scope;
}

// Appends the hex signature of `canonical` to `out`.
void appendSignature(std::string& out, std::string_view canonical, const Timestamp& ts,
                     const std::string& scope, const SigningParams& params) {
    // The string to sign is rebuilt in the same per-thread buffer every time.
    thread_local std::string toSign;
    toSign.clear();
    toSign.append(algorithmName);
    toSign.push_back('\n');
    toSign.append(ts.full());
    toSign.push_back('\n');
    toSign.append(scope);
    toSign.push_back('\n');
    appendHex(toSign, sha256(canonical));
    const HmacKey& key = ThreadSigningKey::current().get(params.credentials.secretAccessKey, ts.day(),
                                                          params.region, params.service);
    appendHex(out, key.mac(toSign));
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

} // namespace

void SigV4Signer::sign(HttpRequest& request, const SigningParams& params) {
    const Timestamp ts = formatTimestamp(params.time);
    auto& headers = request.headers;
    // A retry or an interceptor signs again: the old signature headers go first.
    const bool s3 = params.service == "s3";
    if (s3)
        headers.remove({"Authorization", "X-Amz-Date", "X-Amz-Security-Token", "X-Amz-Content-SHA256"});
    else
        headers.remove({"Authorization", "X-Amz-Date", "X-Amz-Security-Token"});
    headers.reserve(headers.entries().size() + 4); // room for what is added below
    headers.add("X-Amz-Date", std::string(ts.full()));
    if (s3)
        headers.add("X-Amz-Content-SHA256", params.payloadHash);
    if (const std::string* token = sessionTokenOf(params))
        headers.add("X-Amz-Security-Token", *token);

    CanonicalHeaders& canonical = canonicalHeadersBuffer();
    canonicalHeaders(canonical, request, [](std::string_view name) { return !isUnsignedHeader(name); });
    std::string& creq = canonicalRequestBuffer();
    buildCanonicalRequest(creq, request, request.query, {}, canonical, canonical.signed_, params.payloadHash);
    const std::string& scope = scopeOf(ts, params);

    std::string authorization;
    authorization.reserve(algorithmName.size() + params.credentials.accessKeyId.size() + scope.size() +
                          canonical.signed_.size() + 64 + 48);
    authorization.append(algorithmName);
    authorization.append(std::string_view(" Credential="));
    authorization.append(params.credentials.accessKeyId);
    authorization.push_back('/');
    authorization.append(scope);
    authorization.append(std::string_view(", SignedHeaders="));
    authorization.append(canonical.signed_);
    authorization.append(std::string_view(", Signature="));
    appendSignature(authorization, creq, ts, scope, params);
    headers.add("Authorization", std::move(authorization));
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
    const std::string& scope = scopeOf(ts, params);

    QueryItems query;
    query.reserve(request.query.size());
    for (const auto& item : request.query)
        if (!isPresignItem(item.first))
            query.push_back(item);
    QueryItems auth = {{"X-Amz-Algorithm", std::string(algorithmName)},
                       {"X-Amz-Credential", params.credentials.accessKeyId + "/" + scope},
                       {"X-Amz-Date", std::string(ts.full())},
                       {"X-Amz-Expires", std::to_string(expires)},
                       {"X-Amz-SignedHeaders", canonical.signed_}};
    if (const std::string* token = sessionTokenOf(params))
        auth.emplace_back("X-Amz-Security-Token", *token);

    std::string& creq = canonicalRequestBuffer();
    const auto [queryAt, queryLength] =
        buildCanonicalRequest(creq, request, query, auth, canonical, canonical.signed_, unsignedPayload);
    std::string url = request.scheme + "://" + request.authority() + request.encodedPath() + "?";
    url.append(creq, queryAt, queryLength).append("&X-Amz-Signature=");
    appendSignature(url, creq, ts, scope, params);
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
    buildCanonicalRequest(out, request, request.query, {}, canonical, signedHeaders, payloadHash);
    return out;
}

std::string SigV4Signer::sha256Hex(std::string_view data) {
    return toHex(sha256(data));
}

} // namespace ferrowyn::core
