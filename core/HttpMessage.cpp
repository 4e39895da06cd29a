#include "core/HttpMessage.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace ferrowyn::core {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // ASCII only, as HTTP field names are; std::tolower would ask the locale for every character.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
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

void appendUriEncoded(std::string& out, std::string_view text, bool encodeSlash) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // The bytes written as they are ('/' is decided per call).
    static constexpr std::array<bool, 256> kept = [] {
        std::array<bool, 256> table{};
        for (std::size_t c = 0; c < table.size(); ++c)
            table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
        return table;
    }();
    // Sized for the worst case and cut to what was written.
    const std::size_t at = out.size();
    out.resize(at + 3 * text.size());
    char* p = out.data() + at;
    for (unsigned char c : text) {
        if (kept[c] || (c == '/' && !encodeSlash)) {
            *p++ = static_cast<char>(c);
        } else {
            p[0] = '%';
            p[1] = hex[c >> 4];
            p[2] = hex[c & 0x0F];
            p += 3;
        }
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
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
