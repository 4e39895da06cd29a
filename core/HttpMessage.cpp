#include "core/HttpMessage.h"

#include "core/ByteCopy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ferrowyn::core {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // ASCII only, as HTTP field names are; std::tolower would ask the locale for every character.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

namespace {

// The offsets of a field are 32-bit numbers.
constexpr std::size_t maxHeaderBytes = std::numeric_limits<std::uint32_t>::max();

} // namespace

HttpHeaders::HttpHeaders(const HttpHeaders& other) {
    *this = other;
}

HttpHeaders::HttpHeaders(HttpHeaders&& other) noexcept
    : storage_(std::move(other.storage_)), count_(std::exchange(other.count_, 0)),
      slotRoom_(std::exchange(other.slotRoom_, 0)), textSize_(std::exchange(other.textSize_, 0)),
      textRoom_(std::exchange(other.textRoom_, 0)) {}

HttpHeaders& HttpHeaders::operator=(HttpHeaders&& other) noexcept {
    if (this != &other) {
        storage_ = std::move(other.storage_);
        count_ = std::exchange(other.count_, 0);
        slotRoom_ = std::exchange(other.slotRoom_, 0);
        textSize_ = std::exchange(other.textSize_, 0);
        textRoom_ = std::exchange(other.textRoom_, 0);
    }
    return *this;
}

HttpHeaders& HttpHeaders::operator=(const HttpHeaders& other) {
    if (this == &other)
        return *this;
    count_ = 0;
    textSize_ = 0;
    if (other.count_ == 0)
        return *this;
    // The allocation already here is written over when it has the room, spare room included.
    if (slotRoom_ < other.count_ + spareEntries || textRoom_ < other.textSize_ + spareBytes)
        reallocate(other.count_ + spareEntries, other.textSize_ + spareBytes);
    std::memcpy(table(), other.table(), other.count_ * sizeof(Slot));
    std::memcpy(text(), other.text(), other.textSize_);
    count_ = other.count_;
    textSize_ = other.textSize_;
    return *this;
}

void HttpHeaders::reallocate(std::size_t slotRoom, std::size_t textRoom) {
    if (textRoom > maxHeaderBytes || slotRoom > maxHeaderBytes)
        throw std::length_error("HTTP header fields are too long");
    auto storage = std::make_unique_for_overwrite<std::byte[]>(slotRoom * sizeof(Slot) + textRoom);
    if (count_ > 0)
        std::memcpy(storage.get(), storage_.get(), count_ * sizeof(Slot));
    if (textSize_ > 0)
        std::memcpy(storage.get() + slotRoom * sizeof(Slot), text(), textSize_);
    storage_ = std::move(storage);
    slotRoom_ = slotRoom;
    textRoom_ = textRoom;
}

bool HttpHeaders::operator==(const HttpHeaders& other) const {
    // The text holds the fields in order, so equal texts and equal sizes mean equal fields.
    if (count_ != other.count_ || textSize_ != other.textSize_ ||
        (textSize_ > 0 && std::memcmp(text(), other.text(), textSize_) != 0))
        return false;
    return std::equal(table(), table() + count_, other.table(), [](const Slot& a, const Slot& b) {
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
    out.reserve(count_);
    for (const auto& [name, value] : *this)
        out.emplace_back(name, value);
    return out;
}

// True when `text` lies in these headers' own buffer (a field read from them and passed back).
bool HttpHeaders::holds(std::string_view text) const {
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    const auto from = reinterpret_cast<std::uintptr_t>(this->text());
    return !text.empty() && count_ > 0 && at >= from && at < from + textSize_;
}

void HttpHeaders::reserve(std::size_t count, std::size_t bytes) {
    if (count > slotRoom_ || bytes > textRoom_)
        reallocate(std::max(count, slotRoom_), std::max(bytes, textRoom_));
}

// Inline: the fields signing adds find the room made for them.
inline void HttpHeaders::makeRoomForField(std::size_t nameSize, std::size_t valueSize) {
    if (nameSize > maxHeaderBytes || valueSize > maxHeaderBytes - nameSize)
        throw std::length_error("HTTP header fields are too long");
    const std::size_t textSize = textSize_ + nameSize + valueSize;
    if (count_ == slotRoom_ || textSize > textRoom_)
        grow(textSize);
}

void HttpHeaders::grow(std::size_t textSize) {
    // Growing doubles what ran out, so a run of additions moves the fields a few times only.
    const std::size_t slotRoom = count_ == slotRoom_ ? std::max<std::size_t>(8, 2 * slotRoom_) : slotRoom_;
    const std::size_t textRoom =
        textSize > textRoom_ ? std::min(maxHeaderBytes, std::max({textSize, 2 * textRoom_, std::size_t{256}}))
                             : textRoom_;
    reallocate(slotRoom, std::max(textRoom, textSize));
}

void HttpHeaders::add(std::string_view name, std::string_view value) {
    if (holds(name) || holds(value)) {
        // Read from these headers' own text, which growing them would move.
        const std::string ownName(name);
        const std::string ownValue(value);
        add(ownName, ownValue);
        return;
    }
    makeRoomForField(name.size(), value.size());
    table()[count_] = {static_cast<std::uint32_t>(textSize_), static_cast<std::uint32_t>(name.size()),
                       static_cast<std::uint32_t>(value.size())};
    char* const at = text() + textSize_;
    copyBytes(at, name.data(), name.size());
    copyBytes(at + name.size(), value.data(), value.size());
    textSize_ += name.size() + value.size();
    ++count_;
}

char* HttpHeaders::addWrittenValue(std::string_view name, std::size_t valueRoom) {
    makeRoomForField(name.size(), valueRoom);
    // The field counts with an empty value until endWrittenValue gives the value's end.
    table()[count_] = {static_cast<std::uint32_t>(textSize_), static_cast<std::uint32_t>(name.size()), 0};
    char* const at = text() + textSize_;
    copyBytes(at, name.data(), name.size());
    textSize_ += name.size();
    ++count_;
    return at + name.size();
}

void HttpHeaders::endWrittenValue(const char* end) {
    Slot& slot = table()[count_ - 1];
    const auto valueSize = static_cast<std::size_t>(end - (text() + slot.at + slot.nameSize));
    slot.valueSize = static_cast<std::uint32_t>(valueSize);
    textSize_ += valueSize;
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
    Slot* const slot = table();
    char* const bytes = text();
    std::size_t kept = 0;
    std::size_t textEnd = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const Slot s = slot[i];
        if (matches(std::string_view(bytes + s.at, s.nameSize)))
            continue;
        const std::size_t length = std::size_t{s.nameSize} + s.valueSize;
        if (s.at != textEnd)
            std::memmove(bytes + textEnd, bytes + s.at, length);
        slot[kept++] = {static_cast<std::uint32_t>(textEnd), s.nameSize, s.valueSize};
        textEnd += length;
    }
    count_ = kept;
    textSize_ = textEnd;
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

namespace {

constexpr char upperHexDigits[] = "0123456789ABCDEF";

char* writeEscaped(char* out, unsigned char byte) {
    out[0] = '%';
    out[1] = upperHexDigits[byte >> 4];
    out[2] = upperHexDigits[byte & 0x0F];
    return out + 3;
}

#if defined(__SSE2__)

// 0xFF in the lanes whose byte lies in lo..hi.
__m128i bytesInRange(__m128i bytes, char lo, char hi) {
    const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8(lo));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(hi - lo))), offset);
}

// A bit for each of the 16 bytes at `p` that is written as it is.
unsigned keptBits(const char* p, bool encodeSlash) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Setting the 0x20 bit folds the capitals onto the small letters and nothing else onto them.
    const __m128i letters = bytesInRange(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), 'a', 'z');
    // '-', '.', '/' and the digits are the consecutive codes 0x2D..0x39.
    __m128i digitsAndMarks = bytesInRange(bytes, '-', '9');
    if (encodeSlash)
        digitsAndMarks = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('/')), digitsAndMarks);
    const __m128i others =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('_')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('~')));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letters, digitsAndMarks), others)));
}

// Writes the `count` bytes at `p`, those whose bit is set in `escaped` as %XX; returns the end of what
// was written. A byte at a time: a piece with bytes to encode has them close together.
char* writeWithEscapes(char* out, const char* p, unsigned count, unsigned escaped) {
    for (unsigned i = 0; i < count; ++i, escaped >>= 1) {
        if (escaped & 1)
            out = writeEscaped(out, static_cast<unsigned char>(p[i]));
        else
            *out++ = p[i];
    }
    return out;
}

#endif

} // namespace

char* writeUriEncoded(char* out, std::string_view text, bool encodeSlash) {
    const char* p = text.data();
    const char* const end = p + text.size();
#if defined(__SSE2__)
    // Sixteen bytes are classified at once: a block with nothing to encode is copied whole, the others
    // a byte at a time as their bits say. The bytes past the last whole block are classified as
    // the end of the block that ends the text, so nothing is read outside it.
    if (text.size() >= 16) {
        for (; end - p >= 16; p += 16) {
            const unsigned escaped = ~keptBits(p, encodeSlash) & 0xFFFF;
            if (escaped == 0) {
                std::memcpy(out, p, 16);
                out += 16;
            } else {
                out = writeWithEscapes(out, p, 16, escaped);
            }
        }
        const auto left = static_cast<unsigned>(end - p);
        if (left > 0)
            out = writeWithEscapes(out, p, left, (~keptBits(end - 16, encodeSlash) & 0xFFFF) >> (16 - left));
        return out;
    }
#endif
    const bool* const kept = encodeSlash ? keptEncodingSlash.data() : keptKeepingSlash.data();
    for (; p != end; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (kept[byte])
            *out++ = *p;
        else
            out = writeEscaped(out, byte);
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
