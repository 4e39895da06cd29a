/*
 * Turns S3 response bodies and headers into result structs, and request structs into XML bodies. A
 * response parser typically builds a Document, which throws on an empty body, broken XML or an
 * <Error> root, then asks requireRoot for the root and walks its children, reading values through
 * the Document so that a bad number, flag or escape fails with the operation's name and a body
 * excerpt. The two object listings first try scanListing and fall back to parseListingTree.
 * Builders start with openRoot, append escaped elements and end with closeRoot. Nothing is kept
 * between calls, but the lifecycle parser and builder belong together: XML the parser stores raw
 * is checked and written back by the builder.
 */
#include "core/S3XmlCodec.h"

#include "core/ByteSizes.h"
#include "core/S3ClientError.h"
#include "core/S3ListingScanner.h"

#include <openssl/evp.h>
#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace ferrowyn::core {

namespace {

// Written by openRoot as the default namespace of request roots. Reading pays no attention to
// namespaces: node names are compared as plain text, so an element sent with a prefix, such as
// "s3:Key", would not match "Key".
constexpr const char* s3Namespace = "http://s3.amazonaws.com/doc/2006-03-01/";

// Entity and character references are decoded; line ends are left as received (a key may hold a
// carriage return), and a whitespace-only value such as the key " " is kept.
constexpr unsigned parseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_ws_pcdata_single;

// Copies at most maxBodyExcerpt bytes; substr stops at the end of a shorter body. The copy lets
// the excerpt outlive the body view once it travels in an exception.
std::string excerpt(std::string_view body) {
    return std::string(body.substr(0, S3ClientError::maxBodyExcerpt));
}

// Common exit for answers that arrived but cannot be used, kept apart from the service kind, which
// carries an error the server itself reported. parseObjectHead passes an empty body, since its
// values come from headers.
[[noreturn]] void throwInvalid(std::string_view operation, std::string message, std::string_view body) {
    S3ClientError::Details d;
    d.kind = S3ClientError::Kind::invalidResponse;
    d.operation = std::string(operation);
    d.message = std::move(message);
    d.bodyExcerpt = excerpt(body);
    throw S3ClientError(std::move(d));
}

// Shows a value in an error message without letting control bytes through.
std::string printable(std::string_view text) {
    // The limit counts bytes of input, not characters, so output can be longer than 200: a line
    // feed (0x0A) becomes the four characters \x0A, its high half 0 and low half 10 each looked up
    // in this table. Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text.substr(0, 200)) {
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    if (text.size() > 200)
        out += "...";
    return out;
}

// Exact and case-sensitive. A null node or a text node has an empty name in pugixml, so callers
// can pass whatever a sibling walk yields without testing it first.
bool is(const pugi::xml_node& node, const char* name) {
    return std::strcmp(node.name(), name) == 0;
}

// Gives the first text or CDATA child, and an empty view when the node is null or has none, so a
// missing element and an empty one look alike here; optionalText tells them apart. The view points
// into the parsed document and must not outlive it.
std::string_view valueOf(const pugi::xml_node& node) {
    return node.child_value();
}

// Strips the four characters XML counts as white space and returns a view into the same buffer.
// Used for numbers, flags, dates and emptiness tests, but not for keys, where outer spaces belong
// to the name.
std::string_view trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Reads one response body; the checks every parse shares: not empty, well-formed, and not an <Error>
// document (S3 answers some operations with status 200 and an error body).
class Document {
public:
    // The order of checks decides which error the caller sees: an empty body gets its own message
    // instead of a parser error, and an <Error> root is reported as a service error before
    // requireRoot could complain about an unexpected root name. The body and operation are held as
    // views, so both must outlive this object.
    Document(std::string_view body, std::string_view operation) : body_(body), operation_(operation) {
        if (trimmed(body).empty())
            throwInvalid(operation, "The " + std::string(operation) + " response has an empty body.", body);
        const pugi::xml_parse_result result =
            doc_.load_buffer(body.data(), body.size(), parseOptions, pugi::encoding_utf8);
        if (!result)
            throwInvalid(operation,
                         "The " + std::string(operation) + " response is not well-formed XML (" +
                             result.description() + " at offset " + std::to_string(result.offset) + ").",
                         body);
        root_ = doc_.document_element();
        if (root_ && is(root_, "Error"))
            throwServiceError();
    }

    // S3 names the root after the result ("ListBucketResult"); servers built from the service model
    // may name it after the operation instead ("ListPartsResponse"); SDKs never look at the name.
    pugi::xml_node requireRoot(const char* name) const {
        // The length test comes first, so the substr calls below cannot run past the end of a
        // short root name. For operation "ListParts" and suffix "Response" the root must have 9 +
        // 8 = 17 characters, begin with "ListParts" and end with "Response".
        const auto named = [&](std::string_view suffix) {
            const std::string_view root = root_.name();
            return root.size() == operation_.size() + suffix.size() &&
                   root.substr(0, operation_.size()) == operation_ &&
                   root.substr(operation_.size()) == suffix;
        };
        if (!root_ || !(is(root_, name) || named("Result") || named("Response") || named("Output")))
            invalid("has no <" + std::string(name) + "> element" +
                    (root_ ? " (it holds <" + std::string(root_.name()) + ">)" : std::string()));
        return root_;
    }

    // Completes a sentence: `what` continues "The ListParts response ..." and gets the final full
    // stop here, so callers pass a fragment such as "has a <Part> without <PartNumber>".
    [[noreturn]] void invalid(const std::string& what) const {
        throwInvalid(operation_, "The " + std::string(operation_) + " response " + what + ".", body_);
    }

    // from_chars skips no white space, so the text is trimmed first. It stops at the first
    // character that is no digit, hence the comparison of `end` with the end of the text: "12x" is
    // refused rather than read as 12. Empty text, a value beyond 64 bits and a negative one are
    // refused too.
    std::int64_t integer(const pugi::xml_node& node) const {
        const std::string_view text = trimmed(valueOf(node));
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
            invalid("has an invalid number in <" + std::string(node.name()) + ">: \"" + printable(text) +
                    "\"");
        return value;
    }

    // An object's size: a number S3 could hold, so that sums of sizes stay within range.
    std::int64_t objectSize(const pugi::xml_node& node) const {
        const std::int64_t value = integer(node);
        if (!isObjectSize(value))
            invalid("has a size larger than an object can be in <" + std::string(node.name()) + ">: \"" +
                    printable(trimmed(valueOf(node))) + "\" (at most 5 TiB)");
        return value;
    }

    // The ceiling of 1,000,000,000 lies below the largest 32-bit int, 2,147,483,647, so the cast
    // cannot change the value. Used for part numbers and their marker.
    int smallInteger(const pugi::xml_node& node) const {
        const std::int64_t value = integer(node);
        if (value < 0 || value > 1'000'000'000)
            invalid("has an out-of-range number in <" + std::string(node.name()) + ">");
        return static_cast<int>(value);
    }

    // Accepts "true" and "false" in any case; anything else, including an empty element or "1",
    // fails the parse. No return follows the last line because invalid does not return.
    bool boolean(const pugi::xml_node& node) const {
        const std::string_view text = trimmed(valueOf(node));
        if (equalsIgnoringCase(text, "true"))
            return true;
        if (equalsIgnoringCase(text, "false"))
            return false;
        invalid("has an invalid flag in <" + std::string(node.name()) + ">: \"" + printable(text) + "\"");
    }

    // Keys, prefixes and markers: url-decoded when the response says encoding-type url.
    std::string name(const pugi::xml_node& node, bool urlEncoded) const {
        // Not trimmed: a key may begin or end with a space, and losing it would name another
        // object.
        const std::string_view text = valueOf(node);
        if (!urlEncoded)
            return std::string(text);
        std::optional<std::string> decoded = S3XmlCodec::urlDecode(text);
        if (!decoded)
            invalid("has a url-encoded <" + std::string(node.name()) + "> that cannot be decoded: \"" +
                    printable(text) + "\"");
        return std::move(*decoded);
    }

    // A missing EncodingType means names are sent as they are. Listing parsers ask once per
    // response and hand the answer to name() for every key, prefix and key marker they read.
    bool urlEncoded() const {
        const pugi::xml_node node = root_.child("EncodingType");
        return node && equalsIgnoringCase(trimmed(valueOf(node)), "url");
    }

private:
    // Runs from the constructor. The status is fixed at 200 because these bodies are the errors
    // that come inside a successful answer. A missing <Code> leaves the code as the Details struct
    // starts it, while a missing or empty <Message> is replaced by a general sentence, so the
    // error has text to show.
    [[noreturn]] void throwServiceError() const {
        S3ClientError::Details d;
        d.kind = S3ClientError::Kind::service;
        d.operation = std::string(operation_);
        d.httpStatus = 200;
        if (auto code = root_.child("Code"))
            d.code = std::string(valueOf(code));
        d.message = std::string(valueOf(root_.child("Message")));
        if (d.message.empty())
            d.message = "The " + std::string(operation_) + " response reports an error.";
        if (auto id = root_.child("RequestId"))
            d.requestId = std::string(valueOf(id));
        if (auto id = root_.child("HostId"))
            d.hostId = std::string(valueOf(id));
        d.bodyExcerpt = excerpt(body_);
        throw S3ClientError(std::move(d));
    }

    std::string_view body_;
    std::string_view operation_;
    // Owns the tree that root_ and every node handed out point into. A Document must therefore
    // stay in scope until the last value has been copied out of its nodes.
    pugi::xml_document doc_;
    pugi::xml_node root_;
};

// Keeps the difference between absent and empty: no <VersionId> gives nullopt, while <VersionId/>
// gives an empty string.
std::optional<std::string> optionalText(const pugi::xml_node& node) {
    if (!node)
        return std::nullopt;
    return std::string(valueOf(node));
}

// Reads the checksum element into the matching field; false when the element is no checksum.
bool readChecksum(const pugi::xml_node& node, ObjectChecksums& checksums) {
    // Compares in two steps: the eight characters of "Checksum" first, then the rest, so
    // "ChecksumSHA256" is matched as "SHA256". Most other element names are turned away after the
    // first comparison.
    const char* n = node.name();
    if (std::strncmp(n, "Checksum", 8) != 0)
        return false;
    n += 8;
    std::optional<std::string>* field = nullptr;
    if (std::strcmp(n, "CRC32") == 0)
        field = &checksums.crc32;
    else if (std::strcmp(n, "CRC32C") == 0)
        field = &checksums.crc32c;
    else if (std::strcmp(n, "CRC64NVME") == 0)
        field = &checksums.crc64nvme;
    else if (std::strcmp(n, "SHA1") == 0)
        field = &checksums.sha1;
    else if (std::strcmp(n, "SHA256") == 0)
        field = &checksums.sha256;
    // Names such as "ChecksumType" share the prefix but hold no digest, and end here without
    // touching the struct.
    if (!field)
        return false;
    *field = std::string(valueOf(node));
    return true;
}

void readCommonPrefix(const Document& doc, const pugi::xml_node& node, bool urlEncoded,
                      std::vector<std::string>& prefixes) {
    // Entries without a Prefix are left out.
    if (const pugi::xml_node prefix = node.child("Prefix"))
        prefixes.push_back(doc.name(prefix, urlEncoded));
}

} // namespace

// The objects and prefixes of both listing versions, read through the tree: what the scanner leaves.
ListObjectsPage parseListingTree(std::string_view body, std::string_view operation, bool version2) {
    // version2 does not change how elements are read; it matters in completeListingPage, which
    // works out the marker for the older listing.
    Document doc(body, operation);
    const pugi::xml_node root = doc.requireRoot("ListBucketResult");
    const bool urlEncoded = doc.urlEncoded();

    ListObjectsPage page;
    // A first pass counts the entries so the vector is allocated once instead of growing and
    // moving entries while a long page is read.
    std::size_t contents = 0;
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling())
        contents += is(n, "Contents") ? 1 : 0;
    page.objects.reserve(contents);

    std::optional<std::string> nextMarker;
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        const char* name = n.name();
        if (std::strcmp(name, "Contents") == 0) {
            // The entry is created in the vector and filled in place, then popped again if no
            // <Key> turned up. The reference holds because nothing else is added to page.objects
            // until this entry's fields are done.
            S3ListedObject& object = page.objects.emplace_back();
            bool hasKey = false;
            for (pugi::xml_node f = n.first_child(); f; f = f.next_sibling()) {
                const char* field = f.name();
                // The first letter picks the few names worth comparing, which matters with many
                // entries per page. Text nodes have an empty name, so field[0] is the terminating
                // zero and they fall to the default. A new field needs its case under its own
                // first letter.
                switch (field[0]) {
                case 'K':
                    if (std::strcmp(field, "Key") == 0) {
                        // Both branches give what doc.name would; the plain one assigns straight
                        // into the key and avoids a temporary string.
                        if (urlEncoded)
                            object.key = doc.name(f, true);
                        else
                            object.key.assign(valueOf(f));
                        hasKey = true;
                    }
                    break;
                case 'S':
                    if (std::strcmp(field, "Size") == 0)
                        object.size = doc.objectSize(f);
                    else if (std::strcmp(field, "StorageClass") == 0)
                        object.storageClass.emplace(valueOf(f));
                    break;
                case 'L':
                    // A date that cannot be read leaves this entry without one instead of failing
                    // the page, unlike a bad Size, which throws.
                    if (std::strcmp(field, "LastModified") == 0)
                        object.lastModified = S3XmlCodec::parseIso8601(valueOf(f));
                    break;
                case 'E':
                    if (std::strcmp(field, "ETag") == 0)
                        object.eTag = S3XmlCodec::normalizedETag(valueOf(f));
                    break;
                case 'R':
                    if (std::strcmp(field, "RestoreStatus") == 0) {
                        if (const pugi::xml_node p = f.child("IsRestoreInProgress"))
                            object.restoreInProgress = doc.boolean(p);
                        if (const pugi::xml_node d = f.child("RestoreExpiryDate"))
                            object.restoreExpiryDate = S3XmlCodec::parseIso8601(valueOf(d));
                    }
                    break;
                default:
                    break;
                }
            }
            if (!hasKey)
                page.objects.pop_back(); // an entry without a key names nothing
        } else if (std::strcmp(name, "CommonPrefixes") == 0) {
            readCommonPrefix(doc, n, urlEncoded, page.commonPrefixes);
        } else if (std::strcmp(name, "IsTruncated") == 0) {
            page.isTruncated = doc.boolean(n);
        } else if (std::strcmp(name, "NextContinuationToken") == 0) {
            page.nextContinuationToken = std::string(valueOf(n));
        } else if (std::strcmp(name, "NextMarker") == 0) {
            // Held aside instead of stored in the page, because it counts only for a truncated
            // version 1 listing, and IsTruncated may come before or after it.
            nextMarker = doc.name(n, urlEncoded);
        } else if (std::strcmp(name, "KeyCount") == 0) {
            page.keyCount = doc.integer(n);
        }
    }

    // Has to follow the loop: it needs the final IsTruncated and, when no marker was sent, every
    // key and prefix of the page.
    completeListingPage(page, std::move(nextMarker), version2);
    return page;
}

void completeListingPage(ListObjectsPage& page, std::optional<std::string> nextMarker, bool version2) {
    // Version 2 pages continue by their token, and a complete page has no next one, so both are
    // left alone. An empty NextMarker counts as missing. For keys "a/1" and "b" with common prefix
    // "c/", the marker becomes "c/". A truncated page that holds no names gets no marker.
    if (!version2 && page.isTruncated) {
        if (nextMarker && !nextMarker->empty()) {
            page.nextMarker = std::move(nextMarker);
        } else {
            // Without NextMarker the next page starts after the greatest name of this one. S3 orders
            // names by their UTF-8 bytes, which is how std::string compares.
            const std::string* greatest = nullptr;
            for (const auto& object : page.objects)
                if (!greatest || *greatest < object.key)
                    greatest = &object.key;
            for (const auto& prefix : page.commonPrefixes)
                if (!greatest || *greatest < prefix)
                    greatest = &prefix;
            if (greatest)
                page.nextMarker = *greatest;
        }
    }
}

namespace {

// Receives the output of pugixml's print, which may arrive in several pieces, and joins them in
// order.
class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, std::size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
    std::string out;
};

// format_raw adds no indentation or line breaks, so element text is not padded. The move is
// explicit because a member of a local object is copied on return otherwise.
std::string rawXml(const pugi::xml_node& node) {
    StringWriter writer;
    node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return std::move(writer.out);
}

// True when every child element of node is one of the names.
bool onlyChildren(const pugi::xml_node& node, std::initializer_list<const char*> names) {
    // Decides whether an element fits the modelled fields completely. parseLifecycle keeps the
    // element as raw XML when this is false, so a child it does not know is not dropped on the way
    // back to the server. An element without children passes.
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        if (std::none_of(names.begin(), names.end(), [&](const char* n) { return is(c, n); }))
            return false;
    }
    return true;
}

// --- date parsing --------------------------------------------------------------------------------

constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts days from 1970-01-01. The year is taken to begin in March, so a leap day falls at its
    // end and does not shift later months; January and February therefore belong to the year
    // before.
    y -= m <= 2 ? 1 : 0;
    // Integer division rounds toward zero, so negative years are moved down by 399 to round toward
    // the earlier era. January of year 0 has y = -1 and lands in era -1 with yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days before the month, counted from March: March gives 2 / 5 = 0, April 155 / 5 = 31, May
    // 308 / 5 = 61. The day of the month then adds d - 1.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 moves the origin from 0000-03-01 to 1970-01-01.
    // For 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468
    // = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The month is checked before it indexes the table. February gets its extra day by the Gregorian
// rule: 2000-02-29 is valid since 2000 divides by 400, 1900-02-29 is not.
bool validDate(std::int64_t y, int m, int d) {
    static constexpr std::array<int, 12> lengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= lengths[static_cast<std::size_t>(m - 1)] + (m == 2 && leap ? 1 : 0);
}

std::optional<S3Time> makeTime(std::int64_t y, int mo, int d, int h, int mi, int s, std::int64_t nanos,
                               std::int64_t offsetSeconds) {
    // Second 60 is let through for leap seconds and simply runs on, so 23:59:60 becomes 00:00:00
    // of the next day. Negative fields are not tested for here; the callers pass values read from
    // digits.
    if (!validDate(y, mo, d) || h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    // The offset is subtracted because a local time ahead of UTC is an earlier instant:
    // 12:00:00+02:00 is stored as 10:00:00 UTC.
    const std::int64_t seconds =
        daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
        s - offsetSeconds;
    // The clock counts nanoseconds from 1970 and holds about 1677 to 2262: a date outside (Go's zero time
    // "0001-01-01", a far-off expiry) stays at the clock's nearest end rather than wrapping round.
    using Seconds = std::chrono::seconds;
    // The cast rounds toward zero, so both `first` and `last` are whole seconds the clock can
    // hold. A time within second `first` fits for any fraction, because the fraction moves it
    // later.
    constexpr std::int64_t first =
        std::chrono::duration_cast<Seconds>(S3Time::min().time_since_epoch()).count();
    constexpr std::int64_t last =
        std::chrono::duration_cast<Seconds>(S3Time::max().time_since_epoch()).count();
    // lastNanos and the comparison with `nanos` are right only while the clock ticks in
    // nanoseconds; a coarser S3Time would stop the build here.
    static_assert(std::is_same_v<S3Time::duration, std::chrono::nanoseconds>);
    // The part of the latest time beyond its last whole second. Within second `last`, a larger
    // fraction would overflow the sum below, so it is clamped as well.
    constexpr std::int64_t lastNanos = S3Time::max().time_since_epoch().count() % 1'000'000'000;
    if (seconds < first)
        return S3Time::min();
    if (seconds > last || (seconds == last && nanos > lastNanos))
        return S3Time::max();
    return S3Time(
        std::chrono::duration_cast<S3Time::duration>(Seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

// Reads exactly n digits at text[pos].
bool digits(std::string_view text, std::size_t pos, std::size_t n, int& out) {
    // The length test lets callers ask for positions past the end and get false. `out` is written
    // only on success, so a failed read leaves the caller's value as it was. Signs and spaces are
    // refused.
    if (pos + n > text.size())
        return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// Zero means the token is no month, which also serves parseHttpDate as its mark for a month not
// yet seen.
int monthFromName(std::string_view name) {
    static constexpr std::array<const char*, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                           "jul", "aug", "sep", "oct", "nov", "dec"};
    for (std::size_t i = 0; i < months.size(); ++i)
        if (equalsIgnoringCase(name, months[i]))
            return static_cast<int>(i) + 1;
    return 0;
}

// RFC 850 dates spell the weekday in full, the other two HTTP forms shorten it. The name is
// recognised so it can be skipped; whether it fits the date is not checked.
bool isWeekday(std::string_view name) {
    static constexpr std::array<const char*, 7> days = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    static constexpr std::array<const char*, 7> longDays = {"monday", "tuesday",  "wednesday", "thursday",
                                                            "friday", "saturday", "sunday"};
    for (std::size_t i = 0; i < days.size(); ++i)
        if (equalsIgnoringCase(name, days[i]) || equalsIgnoringCase(name, longDays[i]))
            return true;
    return false;
}

// --- XML writing ---------------------------------------------------------------------------------

[[noreturn]] void throwUnwritable(std::string_view operation, std::string_view what, std::string_view text) {
    S3ClientError::Details d;
    d.kind = S3ClientError::Kind::invalidRequest;
    d.operation = std::string(operation);
    d.message = std::string(what) + " \"" + printable(text) +
                "\" holds a character that cannot be sent in an XML request body.";
    throw S3ClientError(std::move(d));
}

[[noreturn]] void throwInvalidRequest(std::string_view operation, std::string message) {
    S3ClientError::Details d;
    d.kind = S3ClientError::Kind::invalidRequest;
    d.operation = std::string(operation);
    d.message = std::move(message);
    throw S3ClientError(std::move(d));
}

// Text is escaped and checked by appendXmlText, with `operation` and `what` used for its error
// message. The element name is written as given, so it must be a valid name already.
void element(std::string& out, const char* name, std::string_view text, std::string_view operation,
             std::string_view what) {
    out += '<';
    out += name;
    out += '>';
    S3XmlCodec::appendXmlText(out, text, operation, what);
    out += "</";
    out += name;
    out += '>';
}

// Decimal digits need no escaping, so numbers skip appendXmlText.
void element(std::string& out, const char* name, std::int64_t value) {
    out += '<';
    out += name;
    out += '>';
    out += std::to_string(value);
    out += "</";
    out += name;
    out += '>';
}

// Assigns instead of appending, so whatever `out` held is discarded: this has to be the first
// write of a builder, and closeRoot with the same name the last.
void openRoot(std::string& out, const char* name) {
    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<";
    out += name;
    out += " xmlns=\"";
    out += s3Namespace;
    out += "\">";
}

void closeRoot(std::string& out, const char* name) {
    out += "</";
    out += name;
    out += '>';
}

// XML kept from a read is written back as it came; it must still be one element and nothing else.
void appendRawElement(std::string& out, const std::string& xml, std::string_view operation) {
    pugi::xml_document doc;
    // These options turn comments, processing instructions, a declaration and a doctype into
    // nodes, where the default would drop them unseen, and let top-level text or several roots
    // parse. The loop can then count them: "<A/><B/>" has two elements and "<A/><!--x-->" has
    // another node, so both are refused.
    const pugi::xml_parse_result result =
        doc.load_buffer(xml.data(), xml.size(),
                        pugi::parse_default | pugi::parse_fragment | pugi::parse_comments | pugi::parse_pi |
                            pugi::parse_declaration | pugi::parse_doctype,
                        pugi::encoding_utf8);
    std::size_t elements = 0;
    bool other = false;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element)
            ++elements;
        else
            other = true;
    }
    if (!result || elements != 1 || other)
        throwInvalidRequest(operation, "A kept lifecycle element is not a single XML element: \"" +
                                           printable(xml) + "\"");
    // The stored text itself is appended, not a new print of the parsed tree, so the server
    // receives the same bytes that were kept.
    out += xml;
}

void appendChecksums(std::string& out, const ObjectChecksums& c, std::string_view operation) {
    const auto add = [&](const char* name, const std::optional<std::string>& value) {
        if (value)
            element(out, name, *value, operation, "The checksum");
    };
    add("ChecksumCRC32", c.crc32);
    add("ChecksumCRC32C", c.crc32c);
    add("ChecksumCRC64NVME", c.crc64nvme);
    add("ChecksumSHA1", c.sha1);
    add("ChecksumSHA256", c.sha256);
}

} // namespace

// --- Dates ---------------------------------------------------------------------------------------

std::optional<S3Time> S3XmlCodec::parseIso8601(std::string_view text) {
    // S3's own form, "2009-10-12T17:50:30.000Z", once for every object listed: read in one go.
    const auto s3Form = [](std::string_view t, std::optional<S3Time>& out) {
        // The length is tested first, so the fixed positions that follow exist. It also rules out
        // any other fraction length or offset, which the general reader below handles.
        if (t.size() != 24 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
            t[19] != '.' || t[23] != 'Z')
            return false;
        // Bad digits are collected rather than returned on at once, so the digit loops stay free
        // of exits. A character below '0' wraps to a huge unsigned value and is caught by the same
        // test as one above '9'. The numbers are dropped whenever `bad` is set.
        unsigned bad = 0;
        const auto number = [&](std::size_t at, std::size_t n) {
            int value = 0;
            for (std::size_t i = at; i < at + n; ++i) {
                const unsigned digit = static_cast<unsigned char>(t[i]) - unsigned{'0'};
                bad |= digit > 9 ? 1u : 0u;
                value = value * 10 + static_cast<int>(digit);
            }
            return value;
        };
        const int year = number(0, 4), month = number(5, 2), day = number(8, 2), hour = number(11, 2),
                  minute = number(14, 2), second = number(17, 2), millis = number(20, 3);
        if (bad)
            return false;
        // True means the form matched, not that the date exists: month 13 leaves `out` empty and
        // still ends the parse, as the general reader could not do better. Milliseconds are scaled
        // to nanoseconds, so ".250" becomes 250,000,000.
        out = makeTime(year, month, day, hour, minute, second, std::int64_t{millis} * 1'000'000, 0);
        return true;
    };
    std::optional<S3Time> time;
    if (s3Form(text, time))
        return time;
    // Trimming waits until the untouched text has failed, since values normally arrive without
    // white space and the first attempt then settles them.
    text = trimmed(text);
    if (s3Form(text, time))
        return time;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The first digits call and the size test guard the indexing after them: 19 characters reach
    // exactly to the end of the seconds. Text that ends there, as "2009-10-12T17:50:30", has no
    // zone and is taken as UTC.
    if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
        !digits(text, 17, 2, second))
        return std::nullopt;
    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        const std::size_t start = pos;
        // The first fraction digit is worth 100,000,000 ns and each later one a tenth of that, so
        // ".5" gives 500,000,000. After nine digits the scale is 0, and further digits are read
        // over without effect.
        std::int64_t scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
    }
    std::int64_t offset = 0;
    if (pos < text.size()) {
        const char zone = text[pos];
        if ((zone == 'Z' || zone == 'z') && pos + 1 == text.size()) {
            // UTC
        } else if (zone == '+' || zone == '-') {
            int oh = 0, om = 0;
            const std::string_view rest = text.substr(pos + 1);
            // Three offset forms are accepted, "+05:30", "+0530" and "+05". The digits calls in
            // the conditions already fill oh and om, which is why the branches are empty. The
            // lengths differ, so one form cannot leave values behind for another.
            if (rest.size() == 5 && rest[2] == ':' && digits(rest, 0, 2, oh) && digits(rest, 3, 2, om)) {
            } else if (rest.size() == 4 && digits(rest, 0, 2, oh) && digits(rest, 2, 2, om)) {
            } else if (rest.size() == 2 && digits(rest, 0, 2, oh)) {
            } else {
                return std::nullopt;
            }
            if (oh > 23 || om > 59)
                return std::nullopt;
            // "+05:30" gives 5 * 3600 + 30 * 60 = 19800 seconds, and "-05:30" the same negated;
            // makeTime subtracts it to reach UTC.
            offset = (zone == '+' ? 1 : -1) * (oh * 3600 + om * 60);
        } else {
            return std::nullopt;
        }
    }
    return makeTime(year, month, day, hour, minute, second, nanos, offset);
}

std::optional<S3Time> S3XmlCodec::parseHttpDate(std::string_view text) {
    // The three HTTP date forms differ only in order and separators; read them as a set of tokens.
    int year = -1, month = 0, day = -1, hour = -1, minute = 0, second = 0;
    bool zoneSeen = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        // The hyphen separates so that "06-Nov-94" splits into three tokens. An offset such as
        // "-0500" thereby loses its sign, and after a year has been read its four digits are
        // refused as a second one.
        if (c == ' ' || c == ',' || c == '-' || c == '\t') {
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && text[end] != ' ' && text[end] != ',' && text[end] != '-' &&
               text[end] != '\t')
            ++end;
        const std::string_view token = text.substr(pos, end - pos);
        pos = end;
        if (token.find(':') != std::string_view::npos) {
            // A second time of day is refused because hour is already set. The token must be
            // exactly "HH:MM:SS".
            if (hour >= 0 || token.size() != 8 || token[2] != ':' || token[5] != ':' ||
                !digits(token, 0, 2, hour) || !digits(token, 3, 2, minute) || !digits(token, 6, 2, second))
                return std::nullopt;
        } else if (token[0] >= '0' && token[0] <= '9') {
            int value = 0;
            // Position decides what a bare number is. In "06 Nov 1994" the 06 arrives before any
            // month and is the day. In "Nov  6 08:49:37 1994" the 6 follows the month, and counts
            // as the day because neither year nor time has been read.
            if (token.size() <= 2 && day < 0 && month == 0 && digits(token, 0, token.size(), value)) {
                day = value; // day before month (IMF-fixdate, RFC 850)
            } else if (token.size() <= 2 && day < 0 && month != 0 && year < 0 && hour < 0 &&
                       digits(token, 0, token.size(), value)) {
                day = value; // asctime: "Nov  6 08:49:37 1994"
            } else if (token.size() == 4 && year < 0 && digits(token, 0, 4, value)) {
                year = value;
            } else if (token.size() == 2 && year < 0 && digits(token, 0, 2, value)) {
                // Two-digit years turn at 70: 94 becomes 1994, 70 becomes 1970 and 69 becomes
                // 2069.
                year = value < 70 ? 2000 + value : 1900 + value;
            } else {
                return std::nullopt;
            }
        } else if (token[0] == '+') {
            // HTTP dates are in GMT, so the one numeric offset accepted is zero. Any other would
            // need shifting and is refused instead of being ignored.
            if (token != "+0000" || zoneSeen)
                return std::nullopt;
            zoneSeen = true;
        } else if (int m = monthFromName(token); m != 0 && token.size() == 3) {
            if (month != 0)
                return std::nullopt;
            month = m;
        } else if (equalsIgnoringCase(token, "GMT") || equalsIgnoringCase(token, "UTC") ||
                   equalsIgnoringCase(token, "Z")) {
            if (zoneSeen)
                return std::nullopt;
            zoneSeen = true;
        } else if (!isWeekday(token)) {
            return std::nullopt;
        }
    }
    // The zone and the weekday may be missing, the time of day may not. Without a zone, as in the
    // asctime form, the time is read as UTC.
    if (year < 0 || month == 0 || day < 0 || hour < 0)
        return std::nullopt;
    return makeTime(year, month, day, hour, minute, second, 0, 0);
}

// --- Small helpers -------------------------------------------------------------------------------

std::string S3XmlCodec::normalizedETag(std::string_view sent) {
    // Brings entity tags to one quoted spelling, so a tag from a header and one from XML compare
    // equal: abc becomes "abc" with quotes, while "abc" and W/"abc" are returned as they are.
    // Empty or blank input stays empty and gains no quotes.
    std::string_view value = trimmed(sent);
    if (value.empty())
        return {};
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return std::string(value);
    if (value.size() >= 4 && value.starts_with("W/\"") && value.back() == '"')
        return std::string(value);
    // Reached by values with a quote on one side at most, or none. A stray quote is removed before
    // a full pair is added, so a lone leading quote does not end up doubled. The emptiness test
    // after it covers a value that was just one quote character.
    if (value.front() == '"')
        value.remove_prefix(1);
    if (!value.empty() && value.back() == '"')
        value.remove_suffix(1);
    return "\"" + std::string(value) + "\"";
}

std::optional<std::string> S3XmlCodec::urlDecode(std::string_view text) {
    // Gives -1 for anything that is no hex digit, so one sign test per character is enough below.
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // In this encoding a plus stands for a space; a real plus arrives as %2B.
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // The count includes the percent sign itself, so three characters must remain: "%4" at
            // the end is refused rather than read past the view.
            if (text.size() - i < 3)
                return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // Escapes are decoded byte by byte: %20 gives 2 * 16 + 0 = 32, a space. Characters of
            // several bytes come together again from consecutive escapes, and the result is not
            // checked to be valid UTF-8.
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string S3XmlCodec::contentMd5(std::string_view bytes) {
    // Returns base64 of the raw digest, not hex: 16 bytes of MD5 become 24 characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throwInvalidRequest("", "The MD5 digest of the request body could not be computed.");
    // Base64 writes 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a
    // terminating zero, hence the extra 1. The returned count leaves that zero out, so it does not
    // enter the string.
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
}

void S3XmlCodec::appendXmlText(std::string& out, std::string_view text, std::string_view operation,
                               std::string_view what) {
    // Read as unsigned so that bytes from 0x80 up compare as large values and not as negative ones
    // where char is signed.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            // An XML reader turns a raw carriage return into a line feed, so a key holding one
            // would arrive as a different key. The character reference survives that step.
            case '\r':
                out += "&#13;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\t':
                out += "&#9;";
                break;
            default:
                // XML 1.0 has no way to write the other control characters, not even as
                // references, so the request fails here with the value named. Text before the bad
                // character is already in `out` at that point.
                if (c < 0x20)
                    throwUnwritable(operation, what, text);
                out.push_back(static_cast<char>(c));
            }
            ++p;
            continue;
        }
        // A UTF-8 sequence: well-formed, shortest form, no surrogate, and a character XML allows.
        std::size_t length = 0;
        char32_t cp = 0;
        // The first byte gives the length. 0x80 to 0xBF can only continue a sequence, 0xC0 and
        // 0xC1 could only start an overlong one, and bytes above 0xF4 would go past U+10FFFF; they
        // all fail in the last branch.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
        } else {
            throwUnwritable(operation, what, text);
        }
        if (static_cast<std::size_t>(end - p) < length)
            throwUnwritable(operation, what, text);
        // Every further byte must look like 10xxxxxx and adds six bits. For C3 A9, cp starts as 3
        // and becomes 3 * 64 + 41 = 233, which is U+00E9.
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                throwUnwritable(operation, what, text);
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // A sequence longer than its value needs is refused: E0 80 AF decodes to 0x2F, which one
        // byte can hold. Two-byte sequences need no test because their first byte starts at 0xC2.
        const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            throwUnwritable(operation, what, text);
        out.append(reinterpret_cast<const char*>(p), length);
        p += length;
    }
}

// --- Response bodies -----------------------------------------------------------------------------

std::optional<S3ErrorBody> S3XmlCodec::parseError(std::string_view body) {
    // Does not go through Document, whose constructor throws on exactly the bodies this has to
    // cope with. Empty text, broken XML or another root all give nullopt, so the caller can go on
    // to report a failure that has no S3 error body.
    pugi::xml_document doc;
    if (trimmed(body).empty() ||
        !doc.load_buffer(body.data(), body.size(), parseOptions, pugi::encoding_utf8))
        return std::nullopt;
    const pugi::xml_node root = doc.document_element();
    if (!root || !is(root, "Error"))
        return std::nullopt;
    S3ErrorBody error;
    error.code = optionalText(root.child("Code"));
    error.message = optionalText(root.child("Message"));
    error.requestId = optionalText(root.child("RequestId"));
    error.hostId = optionalText(root.child("HostId"));
    return error;
}

ListBucketsResult S3XmlCodec::parseListBuckets(std::string_view body) {
    Document doc(body, "ListBuckets");
    const pugi::xml_node root = doc.requireRoot("ListAllMyBucketsResult");
    ListBucketsResult result;
    // A missing <Buckets> gives a null node whose first child is null too, so the loop does not
    // run and the list stays empty.
    for (pugi::xml_node b = root.child("Buckets").first_child(); b; b = b.next_sibling()) {
        if (!is(b, "Bucket"))
            continue;
        // A bucket without a name is left out, as it could not be addressed.
        const pugi::xml_node name = b.child("Name");
        if (!name)
            continue;
        ListedBucket bucket;
        bucket.name = std::string(valueOf(name));
        if (const pugi::xml_node date = b.child("CreationDate"))
            bucket.creationDate = parseIso8601(valueOf(date));
        bucket.bucketRegion = optionalText(b.child("BucketRegion"));
        result.buckets.push_back(std::move(bucket));
    }
    result.continuationToken = optionalText(root.child("ContinuationToken"));
    return result;
}

ListObjectsPage S3XmlCodec::parseListObjects(std::string_view body) {
    // A page from the scanner is final. Without one the tree parser starts again from the
    // beginning of the body, so nothing read so far is carried over.
    if (std::optional<ListObjectsPage> page = scanListing(body, "ListObjects", false))
        return std::move(*page);
    return parseListingTree(body, "ListObjects", false);
}

ListObjectsPage S3XmlCodec::parseListObjectsV2(std::string_view body) {
    // Same order as for version 1. The flag has to agree with the operation name here and in the
    // fallback, because it decides whether a marker is worked out.
    if (std::optional<ListObjectsPage> page = scanListing(body, "ListObjectsV2", true))
        return std::move(*page);
    return parseListingTree(body, "ListObjectsV2", true);
}

namespace {

// CopyObjectResult and CopyPartResult have the same members.
template <typename Result> void readCopyResult(const pugi::xml_node& root, Result& result) {
    // The result of readChecksum is ignored on purpose: an element it does not know is skipped, so
    // new members in an answer do no harm.
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (is(n, "ETag"))
            result.eTag = S3XmlCodec::normalizedETag(valueOf(n));
        else if (is(n, "LastModified"))
            result.lastModified = S3XmlCodec::parseIso8601(valueOf(n));
        else
            readChecksum(n, result.checksums);
    }
}

} // namespace

CopyObjectResult S3XmlCodec::parseCopyObjectResult(std::string_view body) {
    // A copy can fail after status 200 has been sent; Document turns that <Error> body into an
    // exception. An empty body throws as well, unlike in parseCopyPartResult, which returns
    // nullopt for it.
    Document doc(body, "CopyObject");
    const pugi::xml_node root = doc.requireRoot("CopyObjectResult");
    CopyObjectResult result;
    readCopyResult(root, result);
    return result;
}

DeleteObjectsResult S3XmlCodec::parseDeleteObjects(std::string_view body) {
    Document doc(body, "DeleteObjects");
    const pugi::xml_node root = doc.requireRoot("DeleteResult");
    DeleteObjectsResult result;
    // The <Error> children here report single keys and go into the result. Only an <Error> as the
    // root makes Document throw, so callers have to look at `errors` even when this returns
    // normally.
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (is(n, "Deleted")) {
            DeletedObject deleted;
            deleted.key = std::string(valueOf(n.child("Key")));
            deleted.versionId = optionalText(n.child("VersionId"));
            if (const pugi::xml_node marker = n.child("DeleteMarker"))
                deleted.deleteMarker = doc.boolean(marker);
            deleted.deleteMarkerVersionId = optionalText(n.child("DeleteMarkerVersionId"));
            result.deleted.push_back(std::move(deleted));
        } else if (is(n, "Error")) {
            DeleteObjectError error;
            error.key = std::string(valueOf(n.child("Key")));
            error.versionId = optionalText(n.child("VersionId"));
            error.code = optionalText(n.child("Code"));
            error.message = optionalText(n.child("Message"));
            result.errors.push_back(std::move(error));
        }
    }
    return result;
}

std::optional<std::string> S3XmlCodec::parseUploadId(std::string_view body) {
    // An empty body, a missing <UploadId> and an empty one all give nullopt, leaving it to the
    // caller to treat them as having no upload. Malformed XML or a foreign root still throws.
    if (trimmed(body).empty())
        return std::nullopt;
    Document doc(body, "CreateMultipartUpload");
    const pugi::xml_node root = doc.requireRoot("InitiateMultipartUploadResult");
    const pugi::xml_node id = root.child("UploadId");
    if (!id || valueOf(id).empty())
        return std::nullopt;
    return std::string(valueOf(id));
}

std::optional<CopyPartResult> S3XmlCodec::parseCopyPartResult(std::string_view body) {
    if (trimmed(body).empty())
        return std::nullopt;
    Document doc(body, "UploadPartCopy");
    const pugi::xml_node root = doc.requireRoot("CopyPartResult");
    CopyPartResult result;
    readCopyResult(root, result);
    return result;
}

CompleteMultipartUploadResult S3XmlCodec::parseCompleteMultipartUpload(std::string_view body) {
    CompleteMultipartUploadResult result;
    if (trimmed(body).empty())
        return result; // nothing to read, and no error either
    // Completion may answer 200 and then report failure in the body. Document throws in that case,
    // so a result returned from here does not hide an <Error>.
    Document doc(body, "CompleteMultipartUpload");
    const pugi::xml_node root = doc.requireRoot("CompleteMultipartUploadResult");
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (is(n, "Location"))
            result.location = std::string(valueOf(n));
        else if (is(n, "Bucket"))
            result.bucket = std::string(valueOf(n));
        else if (is(n, "Key"))
            result.key = std::string(valueOf(n));
        else if (is(n, "ETag"))
            result.eTag = normalizedETag(valueOf(n));
        else if (is(n, "ChecksumType"))
            result.checksumType = std::string(valueOf(n));
        else
            readChecksum(n, result.checksums);
    }
    return result;
}

ListMultipartUploadsResult S3XmlCodec::parseListMultipartUploads(std::string_view body) {
    Document doc(body, "ListMultipartUploads");
    const pugi::xml_node root = doc.requireRoot("ListMultipartUploadsResult");
    const bool urlEncoded = doc.urlEncoded();
    ListMultipartUploadsResult result;
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (is(n, "Upload")) {
            const pugi::xml_node key = n.child("Key");
            const pugi::xml_node id = n.child("UploadId");
            // Stricter than the object listing, which drops entries without a key: an upload needs
            // both values to be continued or aborted, so leaving it out would hide it.
            if (!key || !id)
                doc.invalid("has an <Upload> without <Key> or <UploadId>");
            MultipartUploadEntry upload;
            upload.key = doc.name(key, urlEncoded);
            upload.uploadId = std::string(valueOf(id));
            if (const pugi::xml_node initiated = n.child("Initiated"))
                upload.initiated = parseIso8601(valueOf(initiated));
            upload.storageClass = optionalText(n.child("StorageClass"));
            result.uploads.push_back(std::move(upload));
        } else if (is(n, "CommonPrefixes")) {
            readCommonPrefix(doc, n, urlEncoded, result.commonPrefixes);
        } else if (is(n, "IsTruncated")) {
            result.isTruncated = doc.boolean(n);
        } else if (is(n, "NextKeyMarker")) {
            result.nextKeyMarker = doc.name(n, urlEncoded);
        } else if (is(n, "NextUploadIdMarker")) {
            // Upload ids are taken as sent; url decoding applies to keys and prefixes alone.
            result.nextUploadIdMarker = std::string(valueOf(n));
        }
    }
    return result;
}

ListPartsResult S3XmlCodec::parseListParts(std::string_view body) {
    Document doc(body, "ListParts");
    const pugi::xml_node root = doc.requireRoot("ListPartsResult");
    ListPartsResult result;
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (is(n, "Part")) {
            ListedPart part;
            bool hasNumber = false;
            for (pugi::xml_node f = n.first_child(); f; f = f.next_sibling()) {
                if (is(f, "PartNumber")) {
                    part.partNumber = doc.smallInteger(f);
                    hasNumber = true;
                } else if (is(f, "ETag")) {
                    part.eTag = normalizedETag(valueOf(f));
                } else if (is(f, "Size")) {
                    part.size = doc.objectSize(f);
                } else if (is(f, "LastModified")) {
                    part.lastModified = parseIso8601(valueOf(f));
                } else {
                    readChecksum(f, part.checksums);
                }
            }
            // A part without its number cannot be placed in the object, so the whole answer is
            // refused instead of keeping a default number.
            if (!hasNumber)
                doc.invalid("has a <Part> without <PartNumber>");
            result.parts.push_back(std::move(part));
        } else if (is(n, "IsTruncated")) {
            result.isTruncated = doc.boolean(n);
        } else if (is(n, "NextPartNumberMarker")) {
            // An empty marker is treated as none. Handing it to smallInteger would throw, since
            // empty text is no number.
            if (!trimmed(valueOf(n)).empty())
                result.nextPartNumberMarker = doc.smallInteger(n);
        }
    }
    return result;
}

std::vector<ObjectTag> S3XmlCodec::parseTagging(std::string_view body) {
    Document doc(body, "GetObjectTagging");
    const pugi::xml_node root = doc.requireRoot("Tagging");
    std::vector<ObjectTag> tags;
    // Without a <TagSet> the list is empty. Tags keep a missing key or value apart from an empty
    // one through optionalText.
    for (pugi::xml_node t = root.child("TagSet").first_child(); t; t = t.next_sibling()) {
        if (!is(t, "Tag"))
            continue;
        tags.push_back(ObjectTag{optionalText(t.child("Key")), optionalText(t.child("Value"))});
    }
    return tags;
}

BucketVersioningConfiguration S3XmlCodec::parseVersioning(std::string_view body) {
    Document doc(body, "GetBucketVersioning");
    const pugi::xml_node root = doc.requireRoot("VersioningConfiguration");
    BucketVersioningConfiguration configuration;
    // A bucket whose versioning was never set answers with an empty root element, so both fields
    // stay nullopt. That differs from a status of "Suspended".
    configuration.status = optionalText(root.child("Status"));
    configuration.mfaDelete = optionalText(root.child("MfaDelete"));
    return configuration;
}

ListObjectVersionsPage S3XmlCodec::parseListObjectVersions(std::string_view body) {
    Document doc(body, "ListObjectVersions");
    const pugi::xml_node root = doc.requireRoot("ListVersionsResult");
    const bool urlEncoded = doc.urlEncoded();
    ListObjectVersionsPage page;
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        // Versions and delete markers go into one list in the order sent, so the history of a key
        // stays together. The element name is what tells them apart, and isDeleteMarker records
        // it.
        const bool version = is(n, "Version");
        if (version || is(n, "DeleteMarker")) {
            ObjectVersionEntry entry;
            entry.isDeleteMarker = !version;
            bool hasKey = false;
            for (pugi::xml_node f = n.first_child(); f; f = f.next_sibling()) {
                if (is(f, "Key")) {
                    entry.key = doc.name(f, urlEncoded);
                    hasKey = true;
                } else if (is(f, "VersionId")) {
                    entry.versionId = std::string(valueOf(f));
                } else if (is(f, "IsLatest")) {
                    entry.isLatest = doc.boolean(f);
                } else if (is(f, "Size")) {
                    entry.size = doc.objectSize(f);
                } else if (is(f, "LastModified")) {
                    entry.lastModified = parseIso8601(valueOf(f));
                } else if (is(f, "ETag")) {
                    entry.eTag = normalizedETag(valueOf(f));
                } else if (is(f, "StorageClass")) {
                    entry.storageClass = std::string(valueOf(f));
                }
            }
            // Entries without a key are dropped, as in the object listing.
            if (hasKey)
                page.entries.push_back(std::move(entry));
        } else if (is(n, "CommonPrefixes")) {
            readCommonPrefix(doc, n, urlEncoded, page.commonPrefixes);
        } else if (is(n, "IsTruncated")) {
            page.isTruncated = doc.boolean(n);
        } else if (is(n, "NextKeyMarker")) {
            page.nextKeyMarker = doc.name(n, urlEncoded);
        } else if (is(n, "NextVersionIdMarker")) {
            page.nextVersionIdMarker = std::string(valueOf(n));
        }
    }
    return page;
}

// Reads rules so that buildLifecycleConfiguration can write them back without loss. Elements the
// struct models become fields; others, and modelled ones that are repeated or hold unknown
// children, are kept as raw XML.
std::vector<LifecycleRule> S3XmlCodec::parseLifecycle(std::string_view body) {
    Document doc(body, "GetBucketLifecycleConfiguration");
    const pugi::xml_node root = doc.requireRoot("LifecycleConfiguration");
    std::vector<LifecycleRule> rules;
    for (pugi::xml_node r = root.first_child(); r; r = r.next_sibling()) {
        if (!is(r, "Rule"))
            continue;
        LifecycleRule rule;
        bool hasStatus = false;
        for (pugi::xml_node n = r.first_child(); n; n = n.next_sibling()) {
            if (n.type() != pugi::node_element)
                continue;
            if (is(n, "ID")) {
                rule.id = std::string(valueOf(n));
            } else if (is(n, "Status")) {
                rule.status = std::string(valueOf(n));
                hasStatus = true;
            } else if (is(n, "Prefix")) {
                rule.prefix = std::string(valueOf(n));
            } else if (is(n, "Filter")) {
                LifecycleFilter filter;
                for (pugi::xml_node f = n.first_child(); f; f = f.next_sibling()) {
                    // Text between elements is skipped, because kept as raw XML it would later
                    // fail the single-element check in appendRawElement.
                    if (f.type() != pugi::node_element)
                        continue;
                    if (is(f, "Prefix") && !filter.prefix)
                        filter.prefix = std::string(valueOf(f));
                    else
                        filter.otherElements.push_back(rawXml(f));
                }
                // Set even when <Filter/> is empty, because a rule with an empty filter is not the
                // same as a rule without one; the builder writes the empty element again.
                rule.filter = std::move(filter);
            } else if (is(n, "Expiration") && !rule.expiration &&
                       onlyChildren(n, {"Days", "Date", "ExpiredObjectDeleteMarker"})) {
                // Reached for the first <Expiration>, and only if its children are all modelled.
                // One unknown child sends the whole element to otherElements instead, so its parts
                // are not split between fields and raw XML. The date stays text and goes back as
                // it came.
                LifecycleExpiration expiration;
                if (const pugi::xml_node d = n.child("Days"))
                    expiration.days = doc.integer(d);
                expiration.date = optionalText(n.child("Date"));
                if (const pugi::xml_node m = n.child("ExpiredObjectDeleteMarker"))
                    expiration.expiredObjectDeleteMarker = doc.boolean(m);
                rule.expiration = std::move(expiration);
            } else if (is(n, "NoncurrentVersionExpiration") && !rule.noncurrentVersionExpiration &&
                       onlyChildren(n, {"NoncurrentDays", "NewerNoncurrentVersions"})) {
                NoncurrentVersionExpiration expiration;
                if (const pugi::xml_node d = n.child("NoncurrentDays"))
                    expiration.noncurrentDays = doc.integer(d);
                if (const pugi::xml_node k = n.child("NewerNoncurrentVersions"))
                    expiration.newerNoncurrentVersions = doc.integer(k);
                rule.noncurrentVersionExpiration = expiration;
            } else if (is(n, "AbortIncompleteMultipartUpload") && !rule.abortIncompleteMultipartUploadDays &&
                       onlyChildren(n, {"DaysAfterInitiation"}) && n.child("DaysAfterInitiation")) {
                // The condition asks for the child to be present because integer() would throw on
                // a missing one; an element without it is kept raw.
                rule.abortIncompleteMultipartUploadDays = doc.integer(n.child("DaysAfterInitiation"));
            } else {
                // Whatever this codec does not model travels on unchanged.
                rule.otherElements.push_back(rawXml(n));
            }
        }
        // Status is written for every rule by the builder, so a rule lacking it is refused here
        // rather than sent back with an empty one.
        if (!hasStatus)
            doc.invalid("has a <Rule> without <Status>");
        rules.push_back(std::move(rule));
    }
    return rules;
}

// --- Response headers ----------------------------------------------------------------------------

ObjectChecksums S3XmlCodec::parseChecksumHeaders(const HttpHeaders& headers) {
    ObjectChecksums c;
    c.crc32 = headers.get("x-amz-checksum-crc32");
    c.crc32c = headers.get("x-amz-checksum-crc32c");
    c.crc64nvme = headers.get("x-amz-checksum-crc64nvme");
    c.sha1 = headers.get("x-amz-checksum-sha1");
    c.sha256 = headers.get("x-amz-checksum-sha256");
    return c;
}

std::optional<S3XmlCodec::RestoreHeader> S3XmlCodec::parseRestoreHeader(std::string_view value) {
    // Searching runs on a lower-case copy. Only ASCII letters change, one byte for one byte, so
    // positions found in the copy are valid in the trimmed original as well.
    std::string lower(trimmed(value));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (lower.find("ongoing-request=\"true\"") != std::string::npos)
        return RestoreHeader{true, std::nullopt};
    // The header counts as unreadable unless it says plainly whether a restore is running. While
    // one is running no expiry date is looked for.
    if (lower.find("ongoing-request=\"false\"") == std::string::npos)
        return std::nullopt;
    RestoreHeader header;
    static constexpr std::string_view marker = "expiry-date=\"";
    const std::size_t start = lower.find(marker);
    if (start != std::string::npos) {
        // With expiry-date="Fri, 21 Dec 2012 00:00:00 GMT" this points just behind the opening
        // quote, and the date is cut from the original text up to the closing one. A date that
        // cannot be read leaves expiryDate empty but keeps the header.
        const std::size_t from = start + marker.size();
        const std::size_t end = lower.find('"', from);
        if (end != std::string::npos)
            header.expiryDate = parseHttpDate(trimmed(value).substr(from, end - from));
    }
    return header;
}

ObjectHead S3XmlCodec::parseObjectHead(const HttpHeaders& headers, std::string_view operation) {
    ObjectHead head;
    // Separates a missing header, which gives nullopt, from one that holds no usable number, which
    // throws. The excerpt is empty because a header answer has no body to quote.
    const auto number = [&](std::string_view name) -> std::optional<std::int64_t> {
        const std::optional<std::string> text = headers.get(name);
        if (!text)
            return std::nullopt;
        const std::string_view t = trimmed(*text);
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
        if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !isObjectSize(value))
            throwInvalid(operation,
                         "The " + std::string(operation) + " response has an invalid " + std::string(name) +
                             " header: \"" + printable(*text) + "\".",
                         {});
        return value;
    };
    // An answer without Content-Length is recorded as size 0, so a caller cannot tell it from an
    // empty object by this field.
    head.size = number("Content-Length").value_or(0);
    head.partsCount = number("x-amz-mp-parts-count");
    if (const auto eTag = headers.get("ETag"))
        head.eTag = normalizedETag(*eTag);
    if (const auto date = headers.get("Last-Modified"))
        head.lastModified = parseHttpDate(*date);
    head.storageClass = headers.get("x-amz-storage-class");
    head.versionId = headers.get("x-amz-version-id");
    // More lenient than Document::boolean: any value other than "true" in some spelling counts as
    // false and does not throw.
    if (const auto marker = headers.get("x-amz-delete-marker"))
        head.deleteMarker = equalsIgnoringCase(trimmed(*marker), "true");
    // The header text is kept beside its parsed form, so an unreadable value still reaches the
    // caller while the two parsed fields keep their defaults.
    head.restore = headers.get("x-amz-restore");
    if (head.restore) {
        if (const auto restore = parseRestoreHeader(*head.restore)) {
            head.restoreInProgress = restore->inProgress;
            head.restoreExpiryDate = restore->expiryDate;
        }
    }
    head.archiveStatus = headers.get("x-amz-archive-status");
    head.contentRange = headers.get("Content-Range");
    head.checksums = parseChecksumHeaders(headers);
    head.checksumType = headers.get("x-amz-checksum-type");

    StoredObjectHeaders& s = head.stored;
    s.contentType = headers.get("Content-Type");
    s.cacheControl = headers.get("Cache-Control");
    s.contentDisposition = headers.get("Content-Disposition");
    s.contentEncoding = headers.get("Content-Encoding");
    s.contentLanguage = headers.get("Content-Language");
    s.expires = headers.get("Expires");
    s.websiteRedirectLocation = headers.get("x-amz-website-redirect-location");
    s.serverSideEncryption = headers.get("x-amz-server-side-encryption");
    s.sseKmsKeyId = headers.get("x-amz-server-side-encryption-aws-kms-key-id");
    if (const auto enabled = headers.get("x-amz-server-side-encryption-bucket-key-enabled"))
        s.bucketKeyEnabled = equalsIgnoringCase(trimmed(*enabled), "true");
    s.objectLockMode = headers.get("x-amz-object-lock-mode");
    s.objectLockRetainUntilDate = headers.get("x-amz-object-lock-retain-until-date");
    s.objectLockLegalHoldStatus = headers.get("x-amz-object-lock-legal-hold");
    static constexpr std::string_view metaPrefix = "x-amz-meta-";
    for (const auto& [name, value] : headers) {
        // Header names compare without regard to case, and at least one character must follow the
        // prefix. "X-Amz-Meta-Color" is stored under "Color": the 11 prefix characters are cut and
        // the rest keeps the case it arrived in.
        if (name.size() > metaPrefix.size() &&
            equalsIgnoringCase(std::string_view(name).substr(0, metaPrefix.size()), metaPrefix))
            s.metadata.emplace_back(name.substr(metaPrefix.size()), value);
    }
    return head;
}

// --- Request bodies ------------------------------------------------------------------------------

std::string S3XmlCodec::buildDeleteObjects(const std::vector<ObjectIdentifier>& objects, bool quiet) {
    static constexpr std::string_view op = "DeleteObjects";
    // The count is checked before anything is built, so a call with too many keys fails as a
    // whole; splitting into batches is up to the caller.
    if (objects.empty())
        throwInvalidRequest(op, "DeleteObjects needs at least one key.");
    if (objects.size() > maxDeleteObjects)
        throwInvalidRequest(op, "DeleteObjects takes at most 1000 keys; " + std::to_string(objects.size()) +
                                    " were given.");
    std::string out;
    openRoot(out, "Delete");
    // Room for about 64 bytes per object, an estimate that spares reallocations. Longer keys just
    // make the string grow. It follows openRoot because openRoot assigns the string anew.
    out.reserve(out.size() + objects.size() * 64);
    for (const auto& object : objects) {
        if (object.key.empty())
            throwInvalidRequest(op, "An object key must not be empty.");
        out += "<Object>";
        element(out, "Key", object.key, op, "The key");
        // Without a version id the element is left out, which asks S3 to delete the current object
        // rather than one given version.
        if (object.versionId)
            element(out, "VersionId", *object.versionId, op, "The version id");
        out += "</Object>";
    }
    out += quiet ? "<Quiet>true</Quiet>" : "<Quiet>false</Quiet>";
    closeRoot(out, "Delete");
    return out;
}

std::string S3XmlCodec::buildCompleteMultipartUpload(const std::vector<CompletedPart>& parts) {
    static constexpr std::string_view op = "CompleteMultipartUpload";
    std::string out;
    openRoot(out, "CompleteMultipartUpload");
    // Parts are written in the order given. S3 expects ascending part numbers, so the caller has
    // to pass them sorted. Quotes in the ETag stay as they are, since element text does not need
    // them escaped.
    for (const auto& part : parts) {
        out += "<Part>";
        element(out, "PartNumber", part.partNumber);
        element(out, "ETag", part.eTag, op, "The part ETag");
        appendChecksums(out, part.checksums, op);
        out += "</Part>";
    }
    closeRoot(out, "CompleteMultipartUpload");
    return out;
}

std::string S3XmlCodec::buildCreateBucketConfiguration(std::string_view locationConstraint) {
    std::string out;
    openRoot(out, "CreateBucketConfiguration");
    element(out, "LocationConstraint", locationConstraint, "CreateBucket", "The location constraint");
    closeRoot(out, "CreateBucketConfiguration");
    return out;
}

std::string S3XmlCodec::buildVersioningConfiguration(const BucketVersioningConfiguration& configuration) {
    static constexpr std::string_view op = "PutBucketVersioning";
    std::string out;
    openRoot(out, "VersioningConfiguration");
    // Fields that are not set leave no element behind, so a configuration read by parseVersioning
    // goes back without invented values.
    if (configuration.mfaDelete)
        element(out, "MfaDelete", *configuration.mfaDelete, op, "The MFA delete state");
    if (configuration.status)
        element(out, "Status", *configuration.status, op, "The versioning status");
    closeRoot(out, "VersioningConfiguration");
    return out;
}

std::string S3XmlCodec::buildLifecycleConfiguration(const std::vector<LifecycleRule>& rules) {
    static constexpr std::string_view op = "PutBucketLifecycleConfiguration";
    // An empty configuration would be refused by S3, so it is stopped here with a message that
    // points to the right operation.
    if (rules.empty())
        throwInvalidRequest(op, "A lifecycle configuration needs at least one rule; delete the configuration "
                                "instead.");
    std::string out;
    openRoot(out, "LifecycleConfiguration");
    for (const auto& rule : rules) {
        out += "<Rule>";
        if (rule.id)
            element(out, "ID", *rule.id, op, "The rule ID");
        if (rule.prefix)
            element(out, "Prefix", *rule.prefix, op, "The rule prefix");
        if (rule.filter) {
            // Filter children kept raw follow the prefix and are checked one by one, so a damaged
            // one stops the build with its text in the message.
            out += "<Filter>";
            if (rule.filter->prefix)
                element(out, "Prefix", *rule.filter->prefix, op, "The filter prefix");
            for (const auto& xml : rule.filter->otherElements)
                appendRawElement(out, xml, op);
            out += "</Filter>";
        }
        element(out, "Status", rule.status, op, "The rule status");
        if (rule.expiration) {
            out += "<Expiration>";
            if (rule.expiration->date)
                element(out, "Date", *rule.expiration->date, op, "The expiration date");
            if (rule.expiration->days)
                element(out, "Days", *rule.expiration->days);
            // Three states: not set writes nothing, while an explicit false is written out, as it
            // may have been read that way.
            if (rule.expiration->expiredObjectDeleteMarker)
                out += *rule.expiration->expiredObjectDeleteMarker
                           ? "<ExpiredObjectDeleteMarker>true</ExpiredObjectDeleteMarker>"
                           : "<ExpiredObjectDeleteMarker>false</ExpiredObjectDeleteMarker>";
            out += "</Expiration>";
        }
        // Raw elements land here, after <Expiration>, wherever they stood when read. A second
        // <Expiration> that the parser kept raw therefore still follows the modelled one.
        for (const auto& xml : rule.otherElements)
            appendRawElement(out, xml, op);
        if (rule.noncurrentVersionExpiration) {
            out += "<NoncurrentVersionExpiration>";
            if (rule.noncurrentVersionExpiration->noncurrentDays)
                element(out, "NoncurrentDays", *rule.noncurrentVersionExpiration->noncurrentDays);
            if (rule.noncurrentVersionExpiration->newerNoncurrentVersions)
                element(out, "NewerNoncurrentVersions",
                        *rule.noncurrentVersionExpiration->newerNoncurrentVersions);
            out += "</NoncurrentVersionExpiration>";
        }
        if (rule.abortIncompleteMultipartUploadDays) {
            out += "<AbortIncompleteMultipartUpload>";
            element(out, "DaysAfterInitiation", *rule.abortIncompleteMultipartUploadDays);
            out += "</AbortIncompleteMultipartUpload>";
        }
        out += "</Rule>";
    }
    closeRoot(out, "LifecycleConfiguration");
    return out;
}

std::string S3XmlCodec::buildRestoreRequest(std::optional<std::int64_t> days,
                                            const std::optional<std::string>& tier) {
    std::string out;
    openRoot(out, "RestoreRequest");
    // Days and tier are independent, and without either the root is sent empty. The tier sits
    // inside its own wrapper element, which is written only together with it.
    if (days)
        element(out, "Days", *days);
    if (tier) {
        out += "<GlacierJobParameters>";
        element(out, "Tier", *tier, "RestoreObject", "The restore tier");
        out += "</GlacierJobParameters>";
    }
    closeRoot(out, "RestoreRequest");
    return out;
}

} // namespace ferrowyn::core
