#include "core/HttpMessage.h"

#include "core/ByteCopy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace ferrowyn::core {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // ASCII only, as HTTP field names are; std::tolower would ask the locale for every character.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

HttpHeaders::HttpHeaders(const HttpHeaders& other) {
    entries_.reserve(other.entries_.size() + spareEntries);
    entries_.assign(other.entries_.begin(), other.entries_.end());
}

HttpHeaders& HttpHeaders::operator=(const HttpHeaders& other) {
    if (this != &other) {
        if (entries_.capacity() < other.entries_.size() + spareEntries) {
            entries_.clear();
            entries_.reserve(other.entries_.size() + spareEntries);
        }
        // Fields already here are assigned over, keeping their strings' buffers.
        entries_.assign(other.entries_.begin(), other.entries_.end());
    }
    return *this;
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
    for (const auto& [k, v] : entries_)
        if (equalsIgnoringCase(k, name))
            return v;
    return std::nullopt;
}

bool HttpHeaders::contains(std::string_view name) const {
    return get(name).has_value();
}

void HttpHeaders::set(std::string name, std::string value) {
    remove(name);
    entries_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::add(std::string name, std::string value) {
    entries_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(entries_, [&](const Entry& e) { return equalsIgnoringCase(e.first, name); });
}

void HttpHeaders::remove(std::initializer_list<std::string_view> names) {
    std::erase_if(entries_, [&](const Entry& e) {
        return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return equalsIgnoringCase(e.first, n); });
    });
}

std::optional<std::uint64_t> bodyLength(const HttpBody& body) {
    struct Visitor {
        std::optional<std::uint64_t> operator()(const std::monostate&) const { return 0; }
        std::optional<std::uint64_t> operator()(const std::string& s) const { return s.size(); }
        std::optional<std::uint64_t> operator()(const FileRangeBody& f) const { return f.length; }
        std::optional<std::uint64_t> operator()(const StreamBody& s) const { return s.length; }
    };
    return std::visit(Visitor{}, body);
}

std::string uriEncode(std::string_view text, bool encodeSlash) {
    std::string out;
    appendUriEncoded(out, text, encodeSlash);
    return out;
}

namespace {

// The bytes written as they are: A-Z a-z 0-9 - . _ ~, and '/' in the table for key paths.
constexpr std::array<bool, 256> keptBytes(bool keepSlash) {
    std::array<bool, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c)
        table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == '_' || c == '~' || (keepSlash && c == '/');
    return table;
}

constexpr std::array<bool, 256> keptEncodingSlash = keptBytes(false);
constexpr std::array<bool, 256> keptKeepingSlash = keptBytes(true);

} // namespace

char* writeUriEncoded(char* out, std::string_view text, bool encodeSlash) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const bool* const kept = encodeSlash ? keptEncodingSlash.data() : keptKeepingSlash.data();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p != end) {
        // A run of bytes kept as they are is copied at once; the byte after it is encoded.
        const auto* const run = p;
        while (p != end && kept[*p])
            ++p;
        const auto length = static_cast<std::size_t>(p - run);
        copyBytes(out, reinterpret_cast<const char*>(run), length);
        out += length;
        if (p == end)
            break;
        out[0] = '%';
        out[1] = hex[*p >> 4];
        out[2] = hex[*p & 0x0F];
        out += 3;
        ++p;
    }
    return out;
}

void appendUriEncoded(std::string& out, std::string_view text, bool encodeSlash) {
    // Sized for the worst case and cut to what was written.
    const std::size_t at = out.size();
    out.resize(at + 3 * text.size());
    char* const end = writeUriEncoded(out.data() + at, text, encodeSlash);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string HttpRequest::authority() const {
    if (!port || *port == defaultPort())
        return host;
    return host + ":" + std::to_string(*port);
}

std::string HttpRequest::encodedPath() const {
    return uriEncode(path.empty() ? "/" : path, false);
}

std::string HttpRequest::encodedQuery() const {
    std::string out;
    for (const auto& [name, value] : query) {
        if (!out.empty())
            out.push_back('&');
        out += uriEncode(name, true);
        out.push_back('=');
        out += uriEncode(value, true);
    }
    return out;
}

std::string HttpRequest::url() const {
    std::string u = scheme + "://" + authority() + encodedPath();
    std::string q = encodedQuery();
    if (!q.empty())
        u += "?" + q;
    return u;
}

} // namespace ferrowyn::core
