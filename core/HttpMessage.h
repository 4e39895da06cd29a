#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ferrowyn::core {

// Header fields in order; names compare without regard to case.
class HttpHeaders {
public:
    using Entry = std::pair<std::string, std::string>;

    // A copy keeps room for the fields signing adds, so adding them does not move the others.
    static constexpr std::size_t spareEntries = 4;

    HttpHeaders() = default;
    HttpHeaders(const HttpHeaders& other);
    HttpHeaders(HttpHeaders&&) noexcept = default;
    HttpHeaders& operator=(const HttpHeaders& other);
    HttpHeaders& operator=(HttpHeaders&&) noexcept = default;

    std::optional<std::string> get(std::string_view name) const;
    bool contains(std::string_view name) const;
    void set(std::string name, std::string value); // replaces every field of that name
    void add(std::string name, std::string value);
    void remove(std::string_view name);
    void remove(std::initializer_list<std::string_view> names); // every field of any of the names
    void reserve(std::size_t count) { entries_.reserve(count); }

    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    bool operator==(const HttpHeaders&) const = default;

private:
    std::vector<Entry> entries_;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// A body read from a byte range of a file: only one buffer of it is in memory at a time.
struct FileRangeBody {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A body produced by the caller. read() fills up to `capacity` bytes and returns how many; 0 ends
// the body. rewind() starts it again for a retry; without it the request is not retried once sent.
struct StreamBody {
    std::function<std::size_t(char* buffer, std::size_t capacity)> read;
    std::optional<std::uint64_t> length;
    std::function<bool()> rewind;
};

using HttpBody = std::variant<std::monostate, std::string, FileRangeBody, StreamBody>;

std::optional<std::uint64_t> bodyLength(const HttpBody& body);

// One HTTP request. `path` and the query items hold decoded text; they are percent-encoded with S3's
// rules only when the request is written out (encodedPath, encodedQuery, url), so an object key goes
// on the wire exactly as given.
struct HttpRequest {
    std::string method = "GET";
    std::string scheme = "https";
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> query;
    HttpHeaders headers;
    HttpBody body;

    std::uint16_t defaultPort() const { return scheme == "http" ? 80 : 443; }
    // "host" or "host:port" when the port is not the scheme's default.
    std::string authority() const;
    std::string encodedPath() const;
    std::string encodedQuery() const; // in the items' order, without "?"
    std::string url() const;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;
    std::string body; // empty when the body went to a sink
};

// S3's URI encoding: every byte but A-Z a-z 0-9 - . _ ~ is written as %XX (upper-case hex); "/" is
// kept when encodeSlash is false (object key paths).
std::string uriEncode(std::string_view text, bool encodeSlash);
// The same, appended to `out`.
void appendUriEncoded(std::string& out, std::string_view text, bool encodeSlash);
// The same, written at `out`, which has room for 3 * text.size() bytes; returns the end of what was written.
char* writeUriEncoded(char* out, std::string_view text, bool encodeSlash);

} // namespace ferrowyn::core
