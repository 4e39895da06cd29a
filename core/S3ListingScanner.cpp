#include "core/S3ListingScanner.h"

#include "core/ByteSizes.h"
#include "core/HttpMessage.h"

#include <array>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ferrowyn::core {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// 1: may start a name, 2: may stand in one.
constexpr std::array<unsigned char, 256> nameClass = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
        const bool inside = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
        table[static_cast<std::size_t>(c)] = static_cast<unsigned char>((start ? 1 : 0) | (inside ? 2 : 0));
    }
    return table;
}();

bool isNameStart(char c) {
    return (nameClass[static_cast<unsigned char>(c)] & 1) != 0;
}

bool isNameChar(char c) {
    return (nameClass[static_cast<unsigned char>(c)] & 2) != 0;
}

// The first '<' in [p, end), and whether a '&' stands before it; nullptr when there is none. Values
// in a listing are short, so this looks at sixteen bytes at a time without the cost of a call.
const char* findMarkup(const char* p, const char* end, bool& amp) {
    bool seen = false;
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i ampersand = _mm_set1_epi8('&');
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned ltMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lt)));
        const unsigned ampMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, ampersand)));
        if (ltMask != 0) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(ltMask));
            amp = seen || (ampMask & ((1u << at) - 1)) != 0;
            return p + at;
        }
        seen = seen || ampMask != 0;
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        if (*p == '<') {
            amp = seen;
            return p;
        }
        seen = seen || *p == '&';
    }
    amp = seen;
    return nullptr;
}

// The first '&' in [p, end), or end.
const char* findAmpersand(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i ampersand = _mm_set1_epi8('&');
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, ampersand)));
        if (mask != 0)
            return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p < end && *p != '&')
        ++p;
    return p;
}

// Where the name that goes on at p ends: the first byte in [p, end) that cannot stand in a name.
const char* nameEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    const auto between = [](__m128i c, char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(static_cast<char>(low - 1))),
                             _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(high + 1)), c));
    };
    while (end - p >= 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Bytes from 0x80 up compare as negative and fall in no range: as in nameClass.
        __m128i inName = between(_mm_or_si128(c, _mm_set1_epi8(0x20)), 'a', 'z');
        inName = _mm_or_si128(inName, between(c, '0', '9'));
        inName = _mm_or_si128(inName, _mm_cmpeq_epi8(c, _mm_set1_epi8('-')));
        inName = _mm_or_si128(inName, _mm_cmpeq_epi8(c, _mm_set1_epi8('.')));
        inName = _mm_or_si128(inName, _mm_cmpeq_epi8(c, _mm_set1_epi8('_')));
        inName = _mm_or_si128(inName, _mm_cmpeq_epi8(c, _mm_set1_epi8(':')));
        const unsigned outside = ~static_cast<unsigned>(_mm_movemask_epi8(inName)) & 0xFFFFu;
        if (outside != 0)
            return p + __builtin_ctz(outside);
        p += 16;
    }
#endif
    while (p < end && isNameChar(*p))
        ++p;
    return p;
}

// Element names are short: compared in a few overlapping words, without a call.
bool sameBytes(const char* a, const char* b, std::size_t n) {
    const auto same = [&](std::size_t at, auto word) {
        decltype(word) x, y;
        std::memcpy(&x, a + at, sizeof x);
        std::memcpy(&y, b + at, sizeof y);
        return x == y;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 <= n; i += 8)
            if (!same(i, std::uint64_t{}))
                return false;
        return same(n - 8, std::uint64_t{});
    }
    if (n >= 4)
        return same(0, std::uint32_t{}) && same(n - 4, std::uint32_t{});
    if (n >= 2)
        return same(0, std::uint16_t{}) && same(n - 2, std::uint16_t{});
    return n == 0 || *a == *b;
}

// Writes the UTF-8 form of a code point at `out`; returns the end of what was written.
char* writeUtf8(char* out, std::uint32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// The character data of one element as it stands in the body: raw, or with references to resolve.
struct Text {
    std::string_view raw;
    bool escaped = false; // holds '&'

    // Writes the value into `out` (replacing it); false for a reference this reader does not resolve.
    // A reference is never shorter than what it stands for, so the value is written in place into a
    // buffer of the raw text's size and cut to what was written.
    bool decodeInto(std::string& out) const {
        if (!escaped) {
            out.assign(raw);
            return true;
        }
        out.resize(raw.size());
        char* w = out.data();
        const char* p = raw.data();
        const char* const end = p + raw.size();
        while (p < end) {
            const char* const amp = findAmpersand(p, end);
            std::memcpy(w, p, static_cast<std::size_t>(amp - p));
            w += amp - p;
            if (amp == end)
                break;
            // The five entities XML defines, or a character reference.
            const std::string_view rest(amp + 1, static_cast<std::size_t>(end - amp - 1));
            std::size_t length = 0; // of the reference after '&', with its ';'
            if (rest.starts_with("amp;")) {
                *w++ = '&';
                length = 4;
            } else if (rest.starts_with("quot;")) {
                *w++ = '"';
                length = 5;
            } else if (rest.starts_with("lt;")) {
                *w++ = '<';
                length = 3;
            } else if (rest.starts_with("gt;")) {
                *w++ = '>';
                length = 3;
            } else if (rest.starts_with("apos;")) {
                *w++ = '\'';
                length = 5;
            } else if (rest.starts_with('#')) {
                const std::size_t semi = rest.find(';');
                if (semi == std::string_view::npos || semi < 2 || semi > 9)
                    return false;
                const bool hex = rest[1] == 'x';
                const std::string_view digits = rest.substr(hex ? 2 : 1, semi - (hex ? 2 : 1));
                std::uint32_t cp = 0;
                const auto [last, ec] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
                if (digits.empty() || ec != std::errc() || last != digits.data() + digits.size() ||
                    digits.front() == '+' || digits.front() == '-' || cp == 0 || cp > 0x10FFFF ||
                    (cp >= 0xD800 && cp <= 0xDFFF))
                    return false;
                w = writeUtf8(w, cp);
                length = semi + 1;
            } else {
                return false;
            }
            p = amp + 1 + length;
        }
        out.resize(static_cast<std::size_t>(w - out.data()));
        return true;
    }

    std::string decoded(bool& ok) const {
        std::string out;
        ok = decodeInto(out);
        return out;
    }
};

class Scanner {
public:
    explicit Scanner(std::string_view body)
        : begin_(body.data()), p_(body.data()), end_(body.data() + body.size()) {}

    // Before and after the root: white space and comments, and the declaration first of all.
    bool skipMisc() {
        if (p_ == begin_ && startsWith("<?xml") && !skipPast("?>"))
            return false;
        for (;;) {
            while (p_ < end_ && isSpace(*p_))
                ++p_;
            if (!startsWith("<!--"))
                return true;
            if (!skipPast("-->"))
                return false;
        }
    }

    bool atEnd() const { return p_ == end_; }
    bool atMarkup() const { return p_ < end_ && *p_ == '<'; }

    // Reads "<name attributes>" or "<name attributes/>"; the caller has checked that an element starts.
    bool startTag(std::string_view& name, bool& empty) {
        ++p_; // '<'
        const char* start = p_;
        if (p_ == end_ || !isNameStart(*p_))
            return false;
        p_ = nameEnd(p_, end_);
        name = std::string_view(start, static_cast<std::size_t>(p_ - start));
        for (;;) {
            const char* beforeSpace = p_;
            while (p_ < end_ && isSpace(*p_))
                ++p_;
            if (p_ == end_)
                return false;
            if (*p_ == '>') {
                ++p_;
                empty = false;
                return true;
            }
            if (*p_ == '/') {
                if (end_ - p_ < 2 || p_[1] != '>')
                    return false;
                p_ += 2;
                empty = true;
                return true;
            }
            // An attribute, after white space.
            if (p_ == beforeSpace || !isNameStart(*p_))
                return false;
            p_ = nameEnd(p_, end_);
            while (p_ < end_ && isSpace(*p_))
                ++p_;
            if (p_ == end_ || *p_ != '=')
                return false;
            ++p_;
            while (p_ < end_ && isSpace(*p_))
                ++p_;
            if (p_ == end_ || (*p_ != '"' && *p_ != '\''))
                return false;
            const char quote = *p_++;
            const char* close = static_cast<const char*>(std::memchr(p_, quote, static_cast<std::size_t>(end_ - p_)));
            if (!close)
                return false;
            for (const char* c = p_; c < close; ++c)
                if (*c == '<' || *c == '&')
                    return false;
            p_ = close + 1;
        }
    }

    // Inside an element: white space and comments up to the next child element (`element` true) or the
    // end tag (`element` false); false on anything this reader does not read.
    bool nextChild(bool& element) {
        for (;;) {
            while (p_ < end_ && isSpace(*p_))
                ++p_;
            if (p_ == end_ || *p_ != '<')
                return false;
            if (startsWith("<!--")) {
                if (!skipPast("-->"))
                    return false;
            } else if (startsWith("</")) {
                element = false;
                return true;
            } else if (startsWith("<!")) {
                return false; // CDATA or a declaration among elements
            } else {
                element = true;
                return true;
            }
        }
    }

    bool endTag(std::string_view name) {
        if (!startsWith("</"))
            return false;
        p_ += 2;
        if (static_cast<std::size_t>(end_ - p_) < name.size() || std::memcmp(p_, name.data(), name.size()) != 0)
            return false;
        p_ += name.size();
        if (p_ == end_ || *p_ != '>')
            return false;
        ++p_;
        return true;
    }

    // The form nearly every element of a listing has, read without the general path: white space, then
    // "<Name>", character data, "</Name>". False, with the scanner where it was, for anything else.
    bool plainLeaf(std::string_view& name, Text& text) {
        const char* p = p_;
        while (p < end_ && isSpace(*p))
            ++p;
        if (end_ - p < 4 || *p != '<' || !isNameStart(p[1]))
            return false;
        const char* n = nameEnd(p + 2, end_);
        if (n == end_ || *n != '>')
            return false;
        const std::size_t length = static_cast<std::size_t>(n - p - 1);
        bool amp = false;
        const char* lt = findMarkup(n + 1, end_, amp);
        if (!lt || static_cast<std::size_t>(end_ - lt) < length + 3 || lt[1] != '/' || lt[2 + length] != '>' ||
            !sameBytes(lt + 2, p + 1, length))
            return false;
        name = std::string_view(p + 1, length);
        text.raw = std::string_view(n + 1, static_cast<std::size_t>(lt - n - 1));
        text.escaped = amp;
        p_ = lt + 3 + length;
        return true;
    }

    // The content of a leaf element up to and with its end tag: plain character data, or one CDATA
    // section alone. An empty element reads as empty text.
    bool leaf(std::string_view name, bool empty, Text& text) {
        text = Text{};
        if (empty)
            return true;
        if (startsWith("<![CDATA[")) {
            p_ += 9;
            const char* close = find("]]>");
            if (!close)
                return false;
            text.raw = std::string_view(p_, static_cast<std::size_t>(close - p_));
            p_ = close + 3;
            return endTag(name);
        }
        bool amp = false;
        const char* lt = findMarkup(p_, end_, amp);
        if (!lt)
            return false;
        text.raw = std::string_view(p_, static_cast<std::size_t>(lt - p_));
        text.escaped = amp;
        p_ = lt;
        return endTag(name);
    }

    // Reads the children of element `name` up to and with its end tag, handing each child's start to
    // `child(name, empty)`, which reads the rest of it; false as soon as anything fails.
    template <typename Child> bool children(std::string_view name, bool empty, Child&& child) {
        while (!empty) {
            bool element = false;
            if (!nextChild(element))
                return false;
            if (!element)
                return endTag(name);
            std::string_view childName;
            bool childEmpty = false;
            if (!startTag(childName, childEmpty) || !child(childName, childEmpty))
                return false;
        }
        return true;
    }

    // Skips an element's whole content and its end tag, checking that every tag inside is closed.
    bool skipElement(std::string_view name, bool empty, int depth = 0) {
        if (empty)
            return true;
        if (depth > 64)
            return false;
        for (;;) {
            if (startsWith("<![CDATA[")) {
                const char* close = find("]]>");
                if (!close)
                    return false;
                p_ = close + 3;
                continue;
            }
            if (p_ < end_ && *p_ != '<') {
                p_ = static_cast<const char*>(std::memchr(p_, '<', static_cast<std::size_t>(end_ - p_)));
                if (!p_)
                    return false;
                continue;
            }
            bool element = false;
            if (!nextChild(element))
                return false;
            if (!element)
                return endTag(name);
            std::string_view child;
            bool childEmpty = false;
            if (!startTag(child, childEmpty) || !skipElement(child, childEmpty, depth + 1))
                return false;
        }
    }

private:
    bool startsWith(std::string_view text) const {
        return static_cast<std::size_t>(end_ - p_) >= text.size() && std::memcmp(p_, text.data(), text.size()) == 0;
    }

    const char* find(std::string_view text) const {
        const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
        const std::size_t at = rest.find(text);
        return at == std::string_view::npos ? nullptr : p_ + at;
    }

    bool skipPast(std::string_view text) {
        const char* at = find(text);
        if (!at)
            return false;
        p_ = at + text.size();
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
};

bool readInteger(const Text& text, std::int64_t& value) {
    // Digits alone, as servers write sizes and counts; eighteen of them cannot overflow.
    if (!text.escaped && !text.raw.empty() && text.raw.size() <= 18) {
        std::uint64_t v = 0; // unsigned: what other bytes add up to is thrown away, never undefined
        bool digitsOnly = true;
        for (const char c : text.raw) {
            const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
            digitsOnly = digitsOnly && digit <= 9;
            v = v * 10 + digit;
        }
        if (digitsOnly) {
            value = static_cast<std::int64_t>(v);
            return true;
        }
    }
    bool ok = true;
    std::string buffer;
    std::string_view digits = text.raw;
    if (text.escaped) {
        buffer = text.decoded(ok);
        digits = buffer;
    }
    digits = trimmed(digits);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ok && !digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && value >= 0;
}

bool readBoolean(const Text& text, bool& value) {
    bool ok = true;
    const std::string buffer = text.decoded(ok);
    const std::string_view flag = trimmed(buffer);
    if (!ok)
        return false;
    if (equalsIgnoringCase(flag, "true"))
        value = true;
    else if (equalsIgnoringCase(flag, "false"))
        value = false;
    else
        return false;
    return true;
}

// A key, prefix or marker: url-decoded when the page says so.
bool readName(const Text& text, bool urlEncoded, std::string& out) {
    if (!text.decodeInto(out))
        return false;
    if (!urlEncoded)
        return true;
    std::optional<std::string> decoded = S3XmlCodec::urlDecode(out);
    if (!decoded)
        return false;
    out = std::move(*decoded);
    return true;
}

bool isRootName(std::string_view root, std::string_view operation) {
    if (root == "ListBucketResult")
        return true;
    if (root.size() <= operation.size() || root.substr(0, operation.size()) != operation)
        return false;
    const std::string_view suffix = root.substr(operation.size());
    return suffix == "Result" || suffix == "Response" || suffix == "Output";
}

bool readDate(const Text& text, std::optional<S3Time>& date, std::string& buffer) {
    if (!text.escaped) {
        date = S3XmlCodec::parseIso8601(text.raw);
        return true;
    }
    if (!text.decodeInto(buffer))
        return false;
    date = S3XmlCodec::parseIso8601(buffer);
    return true;
}

// What S3XmlCodec::normalizedETag leaves as it is.
bool isNormalizedETag(std::string_view tag) {
    if (tag.size() < 2 || tag.back() != '"')
        return tag.empty();
    return tag.front() == '"' || (tag.size() >= 4 && tag.starts_with("W/\""));
}

// One <Contents>, read into `object` as it goes; the key url-decoded when the page is known to be
// url-encoded.
class ContentsReader {
public:
    ContentsReader(S3ListedObject& object, bool urlEncoded, std::string& buffer)
        : object_(object), urlEncoded_(urlEncoded), buffer_(buffer) {}

    bool read(Scanner& scanner) {
        for (;;) {
            std::string_view name;
            Text text;
            if (scanner.plainLeaf(name, text)) {
                if (!field(name, text))
                    return false;
                continue;
            }
            bool element = false;
            if (!scanner.nextChild(element))
                return false;
            if (!element)
                return scanner.endTag("Contents");
            bool empty = false;
            if (!scanner.startTag(name, empty))
                return false;
            if (name == "RestoreStatus") {
                if (!restoreStatus(scanner, empty))
                    return false;
            } else if (isField(name)) {
                if (!scanner.leaf(name, empty, text) || !field(name, text))
                    return false;
            } else if (!scanner.skipElement(name, empty)) {
                return false;
            }
        }
    }

    bool hasKey() const { return hasKey_; }

private:
    static bool isField(std::string_view name) {
        return name == "Key" || name == "Size" || name == "StorageClass" || name == "LastModified" ||
               name == "ETag";
    }

    // A field sent twice is left to the tree reader, which reads (and may refuse) each in turn.
    static bool once(bool& seen) { return !std::exchange(seen, true); }

    // One leaf of the entry; a leaf that is no field of it is passed over.
    bool field(std::string_view name, const Text& text) {
        switch (name.size()) {
        case 3:
            if (name == "Key")
                return once(hasKey_) && readName(text, urlEncoded_, object_.key);
            break;
        case 4:
            if (name == "Size")
                return once(hasSize_) && readInteger(text, object_.size) && isObjectSize(object_.size);
            if (name == "ETag") {
                if (!once(hasETag_))
                    return false;
                // Decoded straight into the field: S3 sends it quoted already.
                std::string& tag = object_.eTag.emplace();
                if (!text.decodeInto(tag))
                    return false;
                if (!isNormalizedETag(tag))
                    tag = S3XmlCodec::normalizedETag(tag);
                return true;
            }
            break;
        case 12:
            if (name == "StorageClass")
                return once(hasClass_) && text.decodeInto(object_.storageClass.emplace());
            if (name == "LastModified")
                return once(hasDate_) && readDate(text, object_.lastModified, buffer_);
            break;
        case 13:
            // Text alone names no restore state, but it is the entry's one RestoreStatus.
            if (name == "RestoreStatus")
                return once(hasRestore_);
            break;
        default:
            break;
        }
        return true;
    }

    // The first of each child counts.
    bool restoreStatus(Scanner& scanner, bool empty) {
        if (!once(hasRestore_))
            return false;
        bool progress = false, expiry = false;
        return scanner.children("RestoreStatus", empty, [&](std::string_view child, bool childEmpty) {
            Text text;
            if (child == "IsRestoreInProgress" && once(progress)) {
                bool flag = false;
                if (!scanner.leaf(child, childEmpty, text) || !readBoolean(text, flag))
                    return false;
                object_.restoreInProgress = flag;
                return true;
            }
            if (child == "RestoreExpiryDate" && once(expiry))
                return scanner.leaf(child, childEmpty, text) && readDate(text, object_.restoreExpiryDate, buffer_);
            return scanner.skipElement(child, childEmpty);
        });
    }

    S3ListedObject& object_;
    bool urlEncoded_;
    std::string& buffer_;
    bool hasKey_ = false, hasSize_ = false, hasClass_ = false, hasDate_ = false, hasETag_ = false,
         hasRestore_ = false;
};

// <CommonPrefixes>: its first <Prefix>, if any.
bool readCommonPrefixes(Scanner& scanner, bool empty, std::optional<Text>& prefix) {
    return scanner.children("CommonPrefixes", empty, [&](std::string_view name, bool childEmpty) {
        if (name != "Prefix" || prefix)
            return scanner.skipElement(name, childEmpty);
        return scanner.leaf(name, childEmpty, prefix.emplace());
    });
}

} // namespace

namespace {

// One pass over the page. Servers send <EncodingType> after the objects, so the names are read as
// plain text unless `urlEncoded` says otherwise; a page that turns out to be url-encoded sets
// `readAgain` and is read again with the names decoded as they come.
std::optional<ListObjectsPage> scanPage(std::string_view body, std::string_view operation, bool version2,
                                        bool urlEncoded, bool& readAgain) {
    // A NUL byte, a byte-order mark or an empty body: the tree reader's concern.
    if (body.empty() || body.front() != '<' || std::memchr(body.data(), '\0', body.size()))
        return std::nullopt;
    Scanner scanner(body);
    if (!scanner.skipMisc() || !scanner.atMarkup())
        return std::nullopt;
    std::string_view root;
    bool rootEmpty = false;
    if (!scanner.startTag(root, rootEmpty) || !isRootName(root, operation))
        return std::nullopt;

    ListObjectsPage page;
    std::optional<Text> nextMarker, encodingType;
    std::string buffer;
    while (!rootEmpty) {
        bool element = false;
        if (!scanner.nextChild(element))
            return std::nullopt;
        if (!element) {
            if (!scanner.endTag(root))
                return std::nullopt;
            break;
        }
        std::string_view name;
        bool empty = false;
        if (!scanner.startTag(name, empty))
            return std::nullopt;
        Text text;
        if (name == "Contents") {
            if (page.objects.empty()) {
                // Most of a page is its objects; each takes at least a hundred bytes as S3 writes them.
                const std::size_t estimate = std::min<std::size_t>(body.size() / 100 + 1, 10000);
                page.objects.reserve(estimate);
            }
            S3ListedObject& object = page.objects.emplace_back();
            ContentsReader reader(object, urlEncoded, buffer);
            if (!empty && !reader.read(scanner))
                return std::nullopt;
            if (!reader.hasKey())
                page.objects.pop_back(); // an entry without a key names nothing
        } else if (name == "CommonPrefixes") {
            std::optional<Text> prefix;
            if (!readCommonPrefixes(scanner, empty, prefix))
                return std::nullopt;
            // Entries without a Prefix are left out.
            if (prefix && !readName(*prefix, urlEncoded, page.commonPrefixes.emplace_back()))
                return std::nullopt;
        } else if (name == "IsTruncated") {
            bool flag = false;
            if (!scanner.leaf(name, empty, text) || !readBoolean(text, flag))
                return std::nullopt;
            page.isTruncated = flag;
        } else if (name == "NextContinuationToken") {
            if (!scanner.leaf(name, empty, text) || !text.decodeInto(page.nextContinuationToken.emplace()))
                return std::nullopt;
        } else if (name == "KeyCount") {
            std::int64_t count = 0;
            if (!scanner.leaf(name, empty, text) || !readInteger(text, count))
                return std::nullopt;
            page.keyCount = count;
        } else if (name == "NextMarker") {
            // A second marker is decoded, and may be refused, by the tree reader.
            if (nextMarker || !scanner.leaf(name, empty, text))
                return std::nullopt;
            nextMarker = text;
        } else if (name == "EncodingType" && !encodingType) {
            if (!scanner.leaf(name, empty, text))
                return std::nullopt;
            encodingType = text;
        } else if (!scanner.skipElement(name, empty)) {
            return std::nullopt;
        }
    }
    if (!scanner.skipMisc() || !scanner.atEnd())
        return std::nullopt;

    bool sentEncoded = false;
    if (encodingType) {
        if (!encodingType->decodeInto(buffer))
            return std::nullopt;
        sentEncoded = equalsIgnoringCase(trimmed(buffer), "url");
    }
    if (sentEncoded != urlEncoded) {
        readAgain = sentEncoded && !urlEncoded;
        return std::nullopt;
    }
    std::optional<std::string> marker;
    if (nextMarker && !readName(*nextMarker, urlEncoded, marker.emplace()))
        return std::nullopt;
    completeListingPage(page, std::move(marker), version2);
    return page;
}

} // namespace

std::optional<ListObjectsPage> scanListing(std::string_view body, std::string_view operation, bool version2) {
    bool readAgain = false;
    std::optional<ListObjectsPage> page = scanPage(body, operation, version2, false, readAgain);
    if (!page && readAgain)
        page = scanPage(body, operation, version2, true, readAgain);
    return page;
}

} // namespace ferrowyn::core
