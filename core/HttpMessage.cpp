#include "core/HttpMessage.h"

#include "core/ByteCopy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace ferrowyn::core {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // ASCII only, as HTTP field names are; std::tolower would ask the locale for every character.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

HttpHeaders::HttpHeaders(const HttpHeaders& other) {
    text_.reserve(other.text_.size() + spareBytes);
    text_.assign(other.text_);
    slots_.reserve(other.slots_.size() + spareEntries);
    slots_.assign(other.slots_.begin(), other.slots_.end());
}

HttpHeaders& HttpHeaders::operator=(const HttpHeaders& other) {
    if (this != &other) {
        // The buffers already here are written over when they have the room.
        if (text_.capacity() < other.text_.size() + spareBytes)
            text_.reserve(other.text_.size() + spareBytes);
        text_.assign(other.text_);
        if (slots_.capacity() < other.slots_.size() + spareEntries) {
            slots_.clear();
            slots_.reserve(other.slots_.size() + spareEntries);
        }
        slots_.assign(other.slots_.begin(), other.slots_.end());
    }
    return *this;
}

bool HttpHeaders::operator==(const HttpHeaders& other) const {
    // The text holds the fields in order, so equal texts and equal sizes mean equal fields.
    return text_ == other.text_ && slots_.size() == other.slots_.size() &&
           std::equal(slots_.begin(), slots_.end(), other.slots_.begin(), [](const Slot& a, const Slot& b) {
               return a.nameSize == b.nameSize && a.valueSize == b.valueSize;
           });
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
    for (const auto& [k, v] : *this)
        if (equalsIgnoringCase(k, name))
            return std::string(v);
    return std::nullopt;
}

bool HttpHeaders::contains(std::string_view name) const {
    return std::any_of(begin(), end(), [&](const Field& f) { return equalsIgnoringCase(f.first, name); });
}

std::vector<HttpHeaders::Entry> HttpHeaders::entries() const {
    std::vector<Entry> out;
    out.reserve(slots_.size());
    for (const auto& [name, value] : *this)
        out.emplace_back(name, value);
    return out;
}

// True when `text` lies in these headers' own buffer (a field read from them and passed back).
bool HttpHeaders::holds(std::string_view text) const {
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    const auto from = reinterpret_cast<std::uintptr_t>(text_.data());
    return !text.empty() && at >= from && at < from + text_.size();
}

void HttpHeaders::reserve(std::size_t count, std::size_t bytes) {
    slots_.reserve(count);
    text_.reserve(bytes);
}

void HttpHeaders::add(std::string_view name, std::string_view value) {
    if (holds(name) || holds(value)) {
        // Read from these headers' own text, which growing it would move.
        const std::string ownName(name);
        const std::string ownValue(value);
        add(ownName, ownValue);
        return;
    }
    constexpr std::size_t limit = std::numeric_limits<std::uint32_t>::max();
    if (name.size() > limit || value.size() > limit || text_.size() > limit - name.size() - value.size())
        throw std::length_error("HTTP header fields are too long");
    slots_.push_back({static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(name.size()),
                      static_cast<std::uint32_t>(value.size())});
    text_.append(name).append(value);
}

void HttpHeaders::set(std::string_view name, std::string_view value) {
    if (holds(name) || holds(value)) {
        const std::string ownName(name);
        const std::string ownValue(value);
        set(ownName, ownValue);
        return;
    }
    remove(name);
    add(name, value);
}

template <class Matches> void HttpHeaders::removeIf(Matches matches) {
    // The fields kept close up in one pass, in their order, so the text stays theirs alone.
    std::size_t kept = 0;
    std::size_t textEnd = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot slot = slots_[i];
        if (matches(std::string_view(text_).substr(slot.at, slot.nameSize)))
            continue;
        const std::size_t length = std::size_t{slot.nameSize} + slot.valueSize;
        if (slot.at != textEnd)
            std::memmove(text_.data() + textEnd, text_.data() + slot.at, length);
        slots_[kept++] = {static_cast<std::uint32_t>(textEnd), slot.nameSize, slot.valueSize};
        textEnd += length;
    }
    slots_.resize(kept);
    text_.resize(textEnd);
}

void HttpHeaders::remove(std::string_view name) {
    if (holds(name)) {
        const std::string ownName(name);
        remove(ownName);
        return;
    }
    removeIf([&](std::string_view field) { return equalsIgnoringCase(field, name); });
}

void HttpHeaders::remove(std::initializer_list<std::string_view> names) {
    if (std::any_of(names.begin(), names.end(), [&](std::string_view n) { return holds(n); })) {
        const std::vector<std::string> own(names.begin(), names.end());
        removeIf([&](std::string_view field) {
            return std::any_of(own.begin(), own.end(),
                               [&](const std::string& n) { return equalsIgnoringCase(field, n); });
        });
        return;
    }
    removeIf([&](std::string_view field) {
        return std::any_of(names.begin(), names.end(),
                           [&](std::string_view n) { return equalsIgnoringCase(field, n); });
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
