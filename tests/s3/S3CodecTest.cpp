/*
 * Checks an S3 codec in both directions: response bodies and headers are read into typed values,
 * and typed requests are turned into the method, query, headers and body to send. Nothing here
 * touches a network; inputs are literals and the results are compared in memory. Most tests are
 * tables of cases walked by a loop, and expected failures go through one shared helper that checks
 * the kind of S3ClientError and hands back its details. Readers and builders meet in a few places,
 * such as lifecycle rules that are read, written and read again.
 */
#include "core/S3ClientError.h"
#include "core/S3CopySource.h"
#include "core/S3Operations.h"
#include "core/S3XmlCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace ferrowyn::core;

namespace {

// Builds the expected instants from Unix seconds plus nanoseconds. The sum is computed in
// nanoseconds before it is cast to the clock's own duration, so with a 64-bit count the seconds
// must stay within about ±9223372036; the range test below uses exactly those two values. Negative
// seconds give instants before 1970.
S3Time at(std::int64_t seconds, std::int64_t nanos = 0) {
    return S3Time(std::chrono::duration_cast<S3Time::duration>(std::chrono::seconds(seconds) +
                                                               std::chrono::nanoseconds(nanos)));
}

constexpr std::int64_t oct12 = 1255369830; // 2009-10-12T17:50:30Z

// Runs f, which must throw S3ClientError of the kind; returns the error's details.
S3ClientError::Details expectError(const std::function<void()>& f, S3ClientError::Kind kind) {
    // Only S3ClientError is caught here. Another exception type leaves this function and fails the
    // running test through GoogleTest, so a wrong exception type cannot pass as the expected
    // error.
    try {
        f();
    } catch (const S3ClientError& e) {
        // A non-fatal check: with a wrong kind the details are still returned, and the caller's
        // own checks on operation or message run and add to the report.
        EXPECT_EQ(e.kind(), kind) << e.what();
        EXPECT_FALSE(e.message().empty());
        return e.details();
    }
    // Reached only when f returned normally. The empty details returned next let the caller carry
    // on, so its later checks may fail as well; this failure is the one to read first.
    ADD_FAILURE() << "no S3ClientError was thrown";
    return {};
}

// Returns the value of the first query pair with this exact name, or nullopt if there is none. An
// empty value is still a value: a sub-resource sent as a bare name counts as present, which the
// request tests rely on when they check presence and not content.
std::optional<std::string> queryValue(const S3Request& r, const std::string& name) {
    for (const auto& [n, v] : r.query)
        if (n == name)
            return v;
    return std::nullopt;
}

// Used both inside bodies to read and in the exact text expected from the builders, so a change
// here alters both sides. It is a std::string so that a literal on either side can be joined with
// +. Many bodies below leave the namespace out, and the readers must accept those too.
const std::string ns = "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"";

} // namespace

// --- dates and small helpers -----------------------------------------------------------------------

TEST(S3CodecDates, ReadsIso8601AsS3WritesIt) {
    // An expected nullopt means the text must be refused as a date, which the parser reports by
    // its return value and not by throwing.
    struct Case {
        const char* text;
        std::optional<S3Time> expected;
    };
    // Offsets are subtracted to reach UTC: 19:50:30+02:00 and 16:50:30-0100 both become 17:50:30Z,
    // with or without the colon. Fractions may have one to nine digits, so .5 is 500000000 ns, but
    // a dot with no digit after it is refused. Days are checked against the calendar: 29 February
    // exists in 2024 and not in 2023. Hour 24, a space in place of T and a date without a time are
    // refused.
    const Case cases[] = {
        {"2009-10-12T17:50:30.000Z", at(oct12)},
        {"2009-10-12T17:50:30Z", at(oct12)},
        {"2009-10-12T17:50:30.123456789Z", at(oct12, 123456789)},
        {"2009-10-12T17:50:30.5Z", at(oct12, 500000000)},
        {"2009-10-12T19:50:30+02:00", at(oct12)},
        {"2009-10-12T16:50:30-0100", at(oct12)},
        {"  2009-10-12T17:50:30.000Z\n", at(oct12)},
        {"2024-02-29T00:00:00Z", at(1709164800)},
        {"1969-12-31T23:59:59Z", at(-1)},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2009-13-01T00:00:00Z", std::nullopt},
        {"2009-10-12T24:00:00Z", std::nullopt},
        {"2009-10-12 17:50:30Z", std::nullopt},
        {"2009-10-12T17:50:30.Z", std::nullopt},
        {"2009-10-12T17:50:30Q", std::nullopt},
        {"2009-10-12", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S3XmlCodec::parseIso8601(c.text), c.expected) << c.text;
}

// Besides the three classic forms, the table fixes what else is tolerated: a missing weekday and
// +0000 in place of GMT. Other zone names such as CEST are refused, because reading them as GMT
// would silently shift the time.
TEST(S3CodecDates, ReadsTheThreeHttpDateForms) {
    struct Case {
        const char* text;
        std::optional<S3Time> expected;
    };
    // The two-digit year 09 must become 2009. In the asctime form a one-digit day is padded with a
    // second space; "Oct  2" is ten days before the 12th, hence the 10 * 86400 seconds taken off.
    const Case cases[] = {
        {"Mon, 12 Oct 2009 17:50:30 GMT", at(oct12)},
        {"Monday, 12-Oct-09 17:50:30 GMT", at(oct12)},
        {"Mon Oct 12 17:50:30 2009", at(oct12)},
        {"Mon Oct  2 17:50:30 2009", at(oct12 - 10 * 86400)},
        {"12 Oct 2009 17:50:30 GMT", at(oct12)},
        {"Mon, 12 Oct 2009 17:50:30 +0000", at(oct12)},
        {"Fri, 21 Dec 2012 00:00:00 GMT", at(1356048000)},
        {"Mon, 32 Oct 2009 17:50:30 GMT", std::nullopt},
        {"Mon, 12 Foo 2009 17:50:30 GMT", std::nullopt},
        {"Mon, 12 Oct 2009 GMT", std::nullopt},
        {"Mon, 12 Oct 2009 17:50:30 CEST", std::nullopt},
        {"", std::nullopt},
        {"not a date", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S3XmlCodec::parseHttpDate(c.text), c.expected) << c.text;
}

// The clock holds 1677 to 2262; a date outside reads as its nearest end wherever dates are read.
TEST(S3CodecDates, DatesOutsideTheClocksRangeStayAtItsEnds) {
    // These are the ends a 64-bit count of nanoseconds can reach, about 292 years either side of
    // 1970. Without clamping, a year such as 0001 or 9999 would overflow the count and turn into
    // an unrelated date.
    const S3Time first = S3Time::min(), last = S3Time::max();
    // The year 0000 case with offset +23:59 falls before the start of year 0 once the offset is
    // taken off, so clamping has to hold after the offset is applied and not just for the written
    // year.
    const struct {
        const char* text;
        bool http;
        S3Time expected;
    } cases[] = {
        {"0001-01-01T00:00:00Z", false, first}, // Go's zero time
        {"1677-01-01T00:00:00Z", false, first},          {"2263-01-01T00:00:00Z", false, last},
        {"9999-12-31T23:59:59.999999999Z", false, last}, {"0000-01-01T00:00:00+23:59", false, first},
        {"Mon, 01 Jan 0001 00:00:00 GMT", true, first},  {"Sat, 01 Jan 1600 00:00:00 GMT", true, first},
        {"Fri, 31 Dec 9999 23:59:59 GMT", true, last},
    };
    for (const auto& c : cases) {
        // Both parsers return an optional, so the comparison below also fails when an out-of-range
        // date is refused instead of clamped.
        const auto parsed = c.http ? S3XmlCodec::parseHttpDate(c.text) : S3XmlCodec::parseIso8601(c.text);
        EXPECT_EQ(parsed, c.expected) << c.text;
    }
    // The clock's own ends are still read exactly.
    EXPECT_EQ(S3XmlCodec::parseIso8601("1677-09-21T00:12:44Z"), at(-9223372036));
    // The clock's last instant is 9223372036.854775807 seconds after 1970, so 23:47:16 is the last
    // whole second that fits and must not be rounded to the maximum. The case above is its mirror
    // at the early end.
    EXPECT_EQ(S3XmlCodec::parseIso8601("2262-04-11T23:47:16Z"), at(9223372036));

    // Every place that reads a date goes through the same rule.
    const auto listed = S3XmlCodec::parseListObjectsV2(
        "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>k</Key>"
        "<LastModified>0001-01-01T00:00:00Z</LastModified><RestoreStatus><IsRestoreInProgress>false"
        "</IsRestoreInProgress><RestoreExpiryDate>3000-01-01T00:00:00Z</RestoreExpiryDate></RestoreStatus>"
        "</Contents></ListBucketResult>");
    // A fatal check, because the next lines index the first object; with an empty list they would
    // read past the end.
    ASSERT_EQ(listed.objects.size(), 1u);
    EXPECT_EQ(listed.objects[0].lastModified, first);
    EXPECT_EQ(listed.objects[0].restoreExpiryDate, last);
    EXPECT_EQ(S3XmlCodec::parseCopyObjectResult("<CopyObjectResult><LastModified>0001-01-01T00:00:00Z"
                                                "</LastModified><ETag>\"c\"</ETag></CopyObjectResult>")
                  .lastModified,
              first);
    HttpHeaders headers;
    headers.add("Last-Modified", "Mon, 01 Jan 0001 00:00:00 GMT");
    // The quoted expiry date contains a comma itself ("Fri, 31 Dec"), so the header cannot be
    // taken apart by splitting at commas alone.
    headers.add("x-amz-restore", "ongoing-request=\"false\", expiry-date=\"Fri, 31 Dec 9999 23:59:59 GMT\"");
    const ObjectHead head = S3XmlCodec::parseObjectHead(headers, "HeadObject");
    EXPECT_EQ(head.lastModified, first);
    EXPECT_EQ(head.restoreExpiryDate, last);
}

// Some servers send ETags without their quotes: every ETag read is in the one quoted form, so ETags
// from a copy result, a listing and a HEAD compare equal.
TEST(S3CodecHelpers, ETagsAreReadInTheirQuotedForm) {
    // Each pair is the text as sent and as read. Spaces around the tag go, a lone opening quote is
    // completed and not doubled, and the weak prefix W/ stays outside the quotes. Empty input
    // stays empty: turning it into a pair of quotes would make a missing ETag look like a real
    // one.
    const std::pair<const char*, const char*> cases[] = {
        {"\"abc\"", "\"abc\""},
        {"abc", "\"abc\""},
        {" abc ", "\"abc\""},
        {"\"abc-3\"", "\"abc-3\""},
        {"W/\"abc\"", "W/\"abc\""},
        {"\"abc", "\"abc\""},
        {"", ""},
    };
    for (const auto& [sent, read] : cases)
        EXPECT_EQ(S3XmlCodec::normalizedETag(sent), read) << sent;

    // The same unquoted tag now goes through each kind of answer that carries an ETag. A reader
    // that skipped the normalising step would return a value that never compares equal to the one
    // from the other readers.
    const std::string unquoted = "fba9dede5f27731c9771645a39863328", quoted = "\"" + unquoted + "\"";
    EXPECT_EQ(S3XmlCodec::parseCopyObjectResult("<CopyObjectResult><ETag>" + unquoted +
                                                "</ETag></CopyObjectResult>")
                  .eTag,
              quoted);
    // This reader returns an optional because an UploadPartCopy answer may have no body, hence the
    // arrow.
    EXPECT_EQ(
        S3XmlCodec::parseCopyPartResult("<CopyPartResult><ETag>" + unquoted + "</ETag></CopyPartResult>")
            ->eTag,
        quoted);
    EXPECT_EQ(S3XmlCodec::parseCompleteMultipartUpload("<CompleteMultipartUploadResult><ETag>" + unquoted +
                                                       "</ETag></CompleteMultipartUploadResult>")
                  .eTag,
              quoted);
    const auto listed = S3XmlCodec::parseListObjectsV2("<ListBucketResult><Contents><Key>k</Key><ETag>" +
                                                       unquoted + "</ETag></Contents></ListBucketResult>");
    // at(0) throws on an empty list, which GoogleTest reports as a failure of this test, whereas
    // [] would be undefined behaviour.
    EXPECT_EQ(listed.objects.at(0).eTag, quoted);
    const auto versions = S3XmlCodec::parseListObjectVersions(
        "<ListVersionsResult><Version><Key>k</Key><VersionId>v</VersionId><ETag>" + unquoted +
        "</ETag></Version></ListVersionsResult>");
    EXPECT_EQ(versions.entries.at(0).eTag, quoted);
    const auto parts =
        S3XmlCodec::parseListParts("<ListPartsResult><Part><PartNumber>1</PartNumber><ETag>" + unquoted +
                                   "</ETag><Size>5</Size></Part></ListPartsResult>");
    EXPECT_EQ(parts.parts.at(0).eTag, quoted);
    HttpHeaders headers;
    headers.add("ETag", unquoted);
    EXPECT_EQ(S3XmlCodec::parseObjectHead(headers, "HeadObject").eTag, quoted);
}

// Form-style decoding: a plus is a space, so a real plus has to arrive as %2B, and "a+b%2Bc" gives
// "a b+c". Hex digits may be in either case. The text is decoded once, so "100%25" ends as "100%".
// A percent sign without two hex digits makes the whole text fail with nullopt; no half-decoded
// name is returned.
TEST(S3CodecHelpers, DecodesUrlEncodedNames) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"", ""},
        {"plain/key.txt", "plain/key.txt"},
        {"a+b%2Bc", "a b+c"},
        {"%E6%97%A5%e6%9c%ac", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"%0D%0A", "\r\n"},
        {"100%25", "100%"},
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"%G1", std::nullopt},
        {"a%2", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S3XmlCodec::urlDecode(c.text), c.expected) << c.text;
}

// An MD5 digest has 16 bytes, so its Base64 form has 24 characters and ends in "==". The empty
// string has a digest of its own and is not a special case.
TEST(S3CodecHelpers, ContentMd5IsTheBase64OfTheDigest) {
    EXPECT_EQ(S3XmlCodec::contentMd5(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(S3XmlCodec::contentMd5("hello"), "XUFAKrxLKna5cZ2REBfFkg==");
}

// Accepted text must come back as escaped output, while refused text must end in an invalidRequest
// error that names both the operation and the thing being written.
TEST(S3CodecHelpers, EscapesXmlTextAndRefusesWhatXmlCannotCarry) {
    struct Case {
        // A std::string and not a char pointer, because one case holds a NUL byte and needs an
        // explicit length of 4; a C string would end before it.
        std::string text;
        std::optional<std::string> expected; // nullopt: refused
    };
    // CR, LF and tab are written as character references, since an XML parser turns a literal CR
    // LF into a single LF and the key would then name another object. Quotes stay as they are
    // because the text goes into element content, not into an attribute. Input that already looks
    // escaped is escaped again: "&amp;" has to reach the server as those five characters. The
    // refused cases are control characters, malformed UTF-8 and code points XML 1.0 does not
    // allow.
    const Case cases[] = {
        {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
        {"quote\"apos'", "quote\"apos'"},
        {"\r\n\t", "&#13;&#10;&#9;"},
        {"\x7F", "\x7F"},
        {"\xE6\x97\xA5 \xF0\x9F\x93\xB7", "\xE6\x97\xA5 \xF0\x9F\x93\xB7"},
        {"&amp;", "&amp;amp;"},
        {std::string("nul\0", 4), std::nullopt},
        {"\x01", std::nullopt},
        {"bell\x07", std::nullopt},
        {"\x1F", std::nullopt},
        {"\xC3", std::nullopt},             // cut sequence
        {"\xC0\xAF", std::nullopt},         // overlong "/"
        {"\xED\xA0\x80", std::nullopt},     // surrogate
        {"\xEF\xBF\xBE", std::nullopt},     // U+FFFE
        {"\xF4\x90\x80\x80", std::nullopt}, // beyond U+10FFFF
        {"\x80", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string out;
        if (c.expected) {
            S3XmlCodec::appendXmlText(out, c.text, "Op", "The key");
            EXPECT_EQ(out, *c.expected);
        } else {
            const auto d = expectError([&] { S3XmlCodec::appendXmlText(out, c.text, "Op", "The key"); },
                                       S3ClientError::Kind::invalidRequest);
            EXPECT_EQ(d.operation, "Op");
            // The label passed in by the caller must appear in the message, so that the user can
            // tell which field was at fault.
            EXPECT_NE(d.message.find("The key"), std::string::npos);
        }
    }
}

// The value goes into a header as bucket/key with an optional ?versionId=. A slash in the key
// stays a separator, while one in the version becomes %2F: "v/1+2" gives v%2F1%2B2. A question
// mark in the key becomes %3F and so cannot be mistaken for the start of the version part. Spaces
// become %20, not a plus. Non-ASCII text is encoded byte by byte, and an empty version counts as
// none.
TEST(S3CopySourceTest, EncodesBucketKeyAndVersion) {
    struct Case {
        const char* bucket;
        std::string key;
        std::optional<std::string> version;
        const char* expected;
    };
    const Case cases[] = {
        {"bk", "a b/c+d.txt", std::nullopt, "bk/a%20b/c%2Bd.txt"},
        {"bk", "a b/c+d.txt", "", "bk/a%20b/c%2Bd.txt"},
        {"bk", "k", "v/1+2", "bk/k?versionId=v%2F1%2B2"},
        {"bk", "photos/", std::nullopt, "bk/photos/"},
        {"bk", "Az09-._~", std::nullopt, "bk/Az09-._~"},
        {"bk", "&?#%=:@", std::nullopt, "bk/%26%3F%23%25%3D%3A%40"},
        {"bk", "\xC3\xBC\xE6\x97\xA5", std::nullopt, "bk/%C3%BC%E6%97%A5"},
        {"bk", std::string("\r\n\0", 3), std::nullopt, "bk/%0D%0A%00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S3CopySource::encode(c.bucket, c.key, c.version), c.expected) << c.key;
}

// --- listings ------------------------------------------------------------------------------------

TEST(S3CodecListing, ReadsAListObjectsV2Page) {
    // The XML declaration must be the very first thing in the document, so the raw string starts
    // directly with it; a line break before it would make the body malformed. The five Contents
    // yield four objects because the one without a Key is dropped, and the CommonPrefixes without
    // a Prefix goes the same way.
    const std::string body = R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult )" + ns + R"(>
  <Name>bk</Name><Prefix></Prefix><KeyCount>5</KeyCount><MaxKeys>1000</MaxKeys><Delimiter>/</Delimiter>
  <IsTruncated>true</IsTruncated>
  <Contents><Key>a&amp;b&lt;c&gt;.txt</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified>
    <ETag>&quot;fba9dede5f27731c9771645a39863328&quot;</ETag><Size>434234</Size><StorageClass>STANDARD</StorageClass></Contents>
  <Contents><Key>line&#13;&#10;break</Key><Size>1</Size></Contents>
  <Contents><Size>7</Size></Contents>
  <Contents><Key> </Key></Contents>
  <Contents><Key>cold</Key><Size>5</Size><StorageClass>GLACIER</StorageClass>
    <RestoreStatus><IsRestoreInProgress>false</IsRestoreInProgress><RestoreExpiryDate>2012-12-21T00:00:00.000Z</RestoreExpiryDate></RestoreStatus></Contents>
  <CommonPrefixes><Prefix>photos/</Prefix></CommonPrefixes>
  <CommonPrefixes></CommonPrefixes>
  <CommonPrefixes><Prefix>x &amp; y/</Prefix></CommonPrefixes>
  <NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>
</ListBucketResult>)";
    const ListObjectsPage page = S3XmlCodec::parseListObjectsV2(body);
    ASSERT_EQ(page.objects.size(), 4u);
    // The extra parentheses around the braced value are needed: the preprocessor does not treat
    // braces as grouping, so the commas inside would split the macro's arguments. The values
    // follow the field order of the struct, so a field inserted in the middle has to be added here
    // as well.
    EXPECT_EQ(page.objects[0],
              (S3ListedObject{"a&b<c>.txt", 434234, at(oct12), "STANDARD",
                              "\"fba9dede5f27731c9771645a39863328\"", std::nullopt, std::nullopt}));
    // The character references must be decoded to the real CR LF; the key in the next check is a
    // single space and must not be trimmed away or taken for a missing key.
    EXPECT_EQ(page.objects[1].key, "line\r\nbreak");
    EXPECT_EQ(page.objects[2].key, " ");
    // A missing Size reads as 0, while a missing ETag stays unset. Code that sees size 0 can
    // therefore not tell an empty object from one whose size was left out.
    EXPECT_EQ(page.objects[2].size, 0);
    EXPECT_FALSE(page.objects[2].eTag);
    // Compared with false on purpose: the field is optional, and EXPECT_FALSE would also pass if
    // no restore status had been read at all.
    EXPECT_EQ(page.objects[3].restoreInProgress, false);
    EXPECT_EQ(page.objects[3].restoreExpiryDate, at(1356048000));
    EXPECT_EQ(page.commonPrefixes, (std::vector<std::string>{"photos/", "x & y/"}));
    EXPECT_TRUE(page.isTruncated);
    EXPECT_EQ(page.nextContinuationToken, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");
    // The count is the server's own number, so it stays 5 although only four objects were kept.
    EXPECT_EQ(page.keyCount, 5);
    // A V2 page continues by token; the marker stays unset even though this page is truncated and
    // has keys from which one could be derived.
    EXPECT_FALSE(page.nextMarker);
}

// With EncodingType url, keys and prefixes are decoded, but the continuation token is opaque and
// has to go back to the server exactly as it came. Here "tok%2B+" would become "tok++" if it were
// decoded. The encoding also lets a key carry a character such as U+0001, which XML 1.0 cannot
// hold: "a+b%26c%2B%01" is read as "a b&c+" followed by that byte.
TEST(S3CodecListing, DecodesUrlEncodedNamesButNotTheToken) {
    const std::string body = "<ListBucketResult " + ns +
                             "><EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>"
                             "<Contents><Key>a+b%26c%2B%01</Key><Size>3</Size></Contents>"
                             "<Contents><Key>%E6%97%A5/</Key><Size>0</Size></Contents>"
                             "<CommonPrefixes><Prefix>dir+one/</Prefix></CommonPrefixes>"
                             "<NextContinuationToken>tok%2B+</NextContinuationToken></ListBucketResult>";
    const ListObjectsPage page = S3XmlCodec::parseListObjectsV2(body);
    ASSERT_EQ(page.objects.size(), 2u);
    EXPECT_EQ(page.objects[0].key, "a b&c+\x01");
    EXPECT_EQ(page.objects[1].key, "\xE6\x97\xA5/");
    EXPECT_EQ(page.commonPrefixes, std::vector<std::string>{"dir one/"});
    EXPECT_EQ(page.nextContinuationToken, "tok%2B+");
}

// A ListObjects answer may be truncated without saying where to go on. The reader then takes the
// greatest of the page's keys and prefixes, so keys a and c with prefix b/ give c. Leaving
// prefixes out of the comparison would make the next page start too early and repeat a group.
TEST(S3CodecListing, FindsWhereTheNextListObjectsPageStarts) {
    struct Case {
        const char* name;
        std::string inner;
        std::optional<std::string> expected;
    };
    // A marker is given only for a truncated page: with IsTruncated false or absent, even a
    // NextMarker that was sent is dropped. A truncated page with no names has no marker either, so
    // a caller must not loop on the truncated flag alone. In the byte-order case the decomposed
    // letter starts with 0x65 and sorts before f (0x66); composed it would start with 0xC3 and
    // sort after it.
    const Case cases[] = {
        {"NextMarker wins",
         "<IsTruncated>true</IsTruncated><NextMarker>m</NextMarker><Contents><Key>z</Key></Contents>", "m"},
        {"greatest of keys and prefixes",
         "<IsTruncated>true</IsTruncated><Contents><Key>a</Key></Contents><Contents><Key>c</Key></Contents>"
         "<CommonPrefixes><Prefix>b/</Prefix></CommonPrefixes>",
         "c"},
        {"a prefix can be the greatest",
         "<IsTruncated>true</IsTruncated><Contents><Key>a</Key></Contents><CommonPrefixes><Prefix>d/</Prefix>"
         "</CommonPrefixes>",
         "d/"},
        {"empty NextMarker is no marker",
         "<IsTruncated>true</IsTruncated><NextMarker></NextMarker><Contents><Key>k</Key></Contents>", "k"},
        // S3 orders by UTF-8 bytes: a decomposed "e" + combining accent sorts before "f".
        {"byte order, not normalised order",
         "<IsTruncated>true</IsTruncated><Contents><Key>e\xCC\x81</Key></Contents><Contents><Key>f</Key></"
         "Contents>",
         "f"},
        {"truncated but empty", "<IsTruncated>true</IsTruncated>", std::nullopt},
        {"not truncated",
         "<IsTruncated>false</IsTruncated><NextMarker>m</NextMarker><Contents><Key>a</Key></Contents>",
         std::nullopt},
        {"no IsTruncated", "<Contents><Key>a</Key></Contents>", std::nullopt},
        {"url-encoded marker",
         "<EncodingType>url</EncodingType><IsTruncated>true</IsTruncated><NextMarker>a+b</NextMarker>",
         "a b"},
    };
    for (const auto& c : cases) {
        // The inner fragments are wrapped here, so a case lists just the elements that matter to
        // it.
        const ListObjectsPage page =
            S3XmlCodec::parseListObjects("<ListBucketResult>" + c.inner + "</ListBucketResult>");
        EXPECT_EQ(page.nextMarker, c.expected) << c.name;
        EXPECT_FALSE(page.nextContinuationToken) << c.name;
    }
}

// Each body must fail as invalidResponse, with a message that points at the cause. Empty and blank
// bodies get a message of their own, apart from malformed XML, because a missing answer and a
// garbled one are different things to look into.
TEST(S3CodecListing, RefusesBrokenBodiesWithAClearError) {
    struct Case {
        const char* name;
        std::string body;
        const char* inMessage;
    };
    // Sizes must be plain decimal digits within range: trailing letters, a sign and a number too
    // long for 64 bits are refused. The two sizes of 9223372036854775807 would each fit a signed
    // 64-bit field, but adding them up would overflow; refusing each one on its own keeps such
    // values out of later totals.
    const Case cases[] = {
        {"empty", "", "empty body"},
        {"blank", "  \n ", "empty body"},
        {"not XML", "Service Unavailable", "not well-formed"},
        {"truncated", "<ListBucketResult><Contents><Key>a</Key><Size>1</Si", "not well-formed"},
        {"unclosed", "<ListBucketResult><Contents><Key>a</Key>", "not well-formed"},
        {"wrong root", "<ListAllMyBucketsResult/>", "<ListBucketResult>"},
        {"bad size", "<ListBucketResult><Contents><Key>a</Key><Size>12x</Size></Contents></ListBucketResult>",
         "Size"},
        {"negative size",
         "<ListBucketResult><Contents><Key>a</Key><Size>-5</Size></Contents></ListBucketResult>", "Size"},
        {"overflow",
         "<ListBucketResult><Contents><Key>a</Key><Size>99999999999999999999</Size></Contents></"
         "ListBucketResult>",
         "Size"},
        {"larger than an object",
         "<ListBucketResult><Contents><Key>a</Key><Size>5497558138881</Size></Contents></ListBucketResult>",
         "larger than an object can be in <Size>: \"5497558138881\""},
        {"two huge sizes",
         "<ListBucketResult><Contents><Key>a</Key><Size>9223372036854775807</Size></Contents><Contents><Key>b"
         "</Key><Size>9223372036854775807</Size></Contents></ListBucketResult>",
         "larger than an object"},
        {"bad flag", "<ListBucketResult><IsTruncated>maybe</IsTruncated></ListBucketResult>", "IsTruncated"},
        {"bad escape",
         "<ListBucketResult><EncodingType>url</EncodingType><Contents><Key>%zz</Key></Contents></"
         "ListBucketResult>",
         "Key"},
    };
    for (const auto& c : cases) {
        const auto d = expectError([&] { S3XmlCodec::parseListObjectsV2(c.body); },
                                   S3ClientError::Kind::invalidResponse);
        EXPECT_EQ(d.operation, "ListObjectsV2") << c.name;
        EXPECT_NE(d.message.find(c.inMessage), std::string::npos) << c.name << ": " << d.message;
        // These bodies are short enough to be kept whole in the error. The longer body after the
        // loop shows the cut.
        EXPECT_EQ(d.bodyExcerpt, c.body) << c.name;
    }
    // 10018 bytes with no closing tag, so parsing fails and the excerpt has to be cut at the
    // limit. The check says something about cutting only as long as maxBodyExcerpt is smaller than
    // that.
    const std::string huge = "<ListBucketResult>" + std::string(10000, 'x');
    const auto d =
        expectError([&] { S3XmlCodec::parseListObjects(huge); }, S3ClientError::Kind::invalidResponse);
    EXPECT_EQ(d.bodyExcerpt, huge.substr(0, S3ClientError::maxBodyExcerpt));
}

// The limit is 5 TiB: 5 * 1024^4 = 5497558138880. That value itself is accepted and one byte more
// is refused, in listings, versions, parts and HEAD answers alike.
TEST(S3CodecListing, EverySizeIsWithinWhatAnObjectCanBe) {
    const std::string largest = "5497558138880";
    const std::string over = "5497558138881";
    EXPECT_EQ(S3XmlCodec::parseListObjectsV2("<ListBucketResult><Contents><Key>a</Key><Size>" + largest +
                                             "</Size></Contents></ListBucketResult>")
                  .objects.at(0)
                  .size,
              5497558138880);
    struct Case {
        // Doubles as the operation name the error must report, so a reader that passed on another
        // operation's name would fail here too.
        const char* name;
        std::function<void()> parse;
    };
    const Case cases[] = {
        {"ListObjects",
         [&] {
             S3XmlCodec::parseListObjects("<ListBucketResult><Contents><Key>a</Key><Size>" + over +
                                          "</Size></Contents></ListBucketResult>");
         }},
        {"ListObjectVersions",
         [&] {
             S3XmlCodec::parseListObjectVersions("<ListVersionsResult><Version><Key>a</Key><Size>" + over +
                                                 "</Size></Version></ListVersionsResult>");
         }},
        {"ListParts",
         [&] {
             S3XmlCodec::parseListParts("<ListPartsResult><Part><PartNumber>1</PartNumber><Size>" + over +
                                        "</Size></Part></ListPartsResult>");
         }},
        {"HeadObject",
         [&] {
             HttpHeaders headers;
             // For a HEAD answer the size comes from a header, not from XML, but it must meet the
             // same limit.
             headers.set("Content-Length", over);
             S3XmlCodec::parseObjectHead(headers, "HeadObject");
         }},
    };
    for (const Case& c : cases) {
        const auto d = expectError(c.parse, S3ClientError::Kind::invalidResponse);
        EXPECT_EQ(d.operation, c.name);
        // The message has to quote the offending number, so that a log shows what the server sent.
        EXPECT_NE(d.message.find(over), std::string::npos) << c.name << ": " << d.message;
    }
}

// Some servers name the root element differently, so the operation's name followed by Result,
// Response or Output is accepted. The match is exact: the bare operation name, a further letter
// after the suffix, or another operation's root is refused. Otherwise an HTML page or an answer to
// a different request could pass for an empty list.
TEST(S3CodecListing, AcceptsARootNamedAfterTheOperation) {
    const char* part = "<Part><PartNumber>1</PartNumber></Part>";
    for (const char* root : {"ListPartsResult", "ListPartsResponse", "ListPartsOutput"})
        EXPECT_EQ(
            S3XmlCodec::parseListParts(std::string("<") + root + ">" + part + "</" + root + ">").parts.size(),
            1u)
            << root;
    for (const char* root : {"ListObjectsResponse", "ListParts", "ListPartsResultX", "html"})
        expectError([&] { S3XmlCodec::parseListParts(std::string("<") + root + "/>"); },
                    S3ClientError::Kind::invalidResponse);
}

// A bucket without a name cannot be addressed and is left out, while a missing date or region just
// leaves that field unset. The rest keep the order of the document.
TEST(S3CodecListing, ReadsBucketsAndSkipsNamelessOnes) {
    const std::string body = "<ListAllMyBucketsResult " + ns +
                             "><Owner><ID>o</ID></Owner><Buckets>"
                             "<Bucket><Name>alpha</Name><CreationDate>2009-10-12T17:50:30.000Z</CreationDate>"
                             "<BucketRegion>eu-west-1</BucketRegion></Bucket>"
                             "<Bucket><CreationDate>2009-10-12T17:50:30.000Z</CreationDate></Bucket>"
                             "<Bucket><Name>beta</Name></Bucket></Buckets>"
                             "<ContinuationToken>next</ContinuationToken></ListAllMyBucketsResult>";
    const ListBucketsResult result = S3XmlCodec::parseListBuckets(body);
    EXPECT_EQ(result.buckets, (std::vector<ListedBucket>{{"alpha", at(oct12), "eu-west-1"},
                                                         {"beta", std::nullopt, std::nullopt}}));
    EXPECT_EQ(result.continuationToken, "next");
    // A root with no Buckets element means an account without buckets and is not an error, unlike
    // an empty body in the listing test above.
    EXPECT_TRUE(S3XmlCodec::parseListBuckets("<ListAllMyBucketsResult/>").buckets.empty());
}

// Versions and delete markers are siblings in the XML and come back in one list, in the order they
// were sent. Reading first one kind and then the other would move b's marker behind b's older
// version and lose the history order. The entry without a Key is dropped, so four elements give
// three entries.
TEST(S3CodecListing, ReadsVersionsAndDeleteMarkersInDocumentOrder) {
    const std::string body =
        "<ListVersionsResult " + ns +
        "><IsTruncated>true</IsTruncated><NextKeyMarker>b</NextKeyMarker>"
        "<NextVersionIdMarker>v2</NextVersionIdMarker>"
        "<Version><Key>a</Key><VersionId>v1</VersionId><IsLatest>true</IsLatest>"
        "<LastModified>2009-10-12T17:50:30.000Z</LastModified><ETag>\"e\"</ETag><Size>3</Size>"
        "<StorageClass>STANDARD</StorageClass></Version>"
        "<DeleteMarker><Key>b</Key><VersionId>v2</VersionId><IsLatest>true</IsLatest>"
        "<LastModified>2009-10-12T17:50:30.000Z</LastModified></DeleteMarker>"
        "<Version><Key>b</Key><Size>1</Size></Version>"
        "<Version><VersionId>nokey</VersionId></Version>"
        "<CommonPrefixes><Prefix>dir/</Prefix></CommonPrefixes></ListVersionsResult>";
    const ListObjectVersionsPage page = S3XmlCodec::parseListObjectVersions(body);
    ASSERT_EQ(page.entries.size(), 3u);
    EXPECT_EQ(page.entries[0],
              (ObjectVersionEntry{"a", false, "v1", true, 3, at(oct12), "\"e\"", "STANDARD"}));
    // A delete marker has no content, so its size is unset and not 0. That is how it differs from
    // a version of an empty object.
    EXPECT_EQ(page.entries[1], (ObjectVersionEntry{"b", true, "v2", true, std::nullopt, at(oct12),
                                                   std::nullopt, std::nullopt}));
    EXPECT_EQ(page.entries[2], (ObjectVersionEntry{"b", false, std::nullopt, std::nullopt, 1, std::nullopt,
                                                   std::nullopt, std::nullopt}));
    EXPECT_EQ(page.commonPrefixes, std::vector<std::string>{"dir/"});
    EXPECT_TRUE(page.isTruncated);
    EXPECT_EQ(page.nextKeyMarker, "b");
    EXPECT_EQ(page.nextVersionIdMarker, "v2");

    // The key marker is a name and is decoded like the keys. A caller gets "a&b" from "a%26b" and
    // can send it in the next request without decoding it first.
    const ListObjectVersionsPage encoded = S3XmlCodec::parseListObjectVersions(
        "<ListVersionsResult><EncodingType>url</EncodingType><NextKeyMarker>a%26b</NextKeyMarker>"
        "<DeleteMarker><Key>a%26b+c</Key></DeleteMarker></ListVersionsResult>");
    EXPECT_EQ(encoded.entries.at(0).key, "a&b c");
    EXPECT_EQ(encoded.nextKeyMarker, "a&b");
}

TEST(S3CodecListing, ReadsMultipartUploadsAndParts) {
    // The markers are kept here although IsTruncated is false, unlike the marker of ListObjects;
    // the caller has to look at isTruncated to know whether another page follows.
    const ListMultipartUploadsResult uploads = S3XmlCodec::parseListMultipartUploads(
        "<ListMultipartUploadsResult " + ns +
        "><IsTruncated>false</IsTruncated><NextKeyMarker>k</NextKeyMarker><NextUploadIdMarker>u</"
        "NextUploadIdMarker>"
        "<Upload><Key>big &amp; "
        "bold</Key><UploadId>u1</UploadId><Initiated>2009-10-12T17:50:30.000Z</Initiated>"
        "<StorageClass>STANDARD</StorageClass></Upload><CommonPrefixes><Prefix>p/</Prefix></CommonPrefixes>"
        "</ListMultipartUploadsResult>");
    EXPECT_EQ(uploads.uploads,
              (std::vector<MultipartUploadEntry>{{"big & bold", "u1", at(oct12), "STANDARD"}}));
    EXPECT_EQ(uploads.commonPrefixes, std::vector<std::string>{"p/"});
    EXPECT_EQ(uploads.nextKeyMarker, "k");
    EXPECT_EQ(uploads.nextUploadIdMarker, "u");
    // An upload without an UploadId fails the whole answer and is not skipped as a nameless object
    // is: without the id the upload could neither be continued nor aborted, and skipping it would
    // hide that.
    expectError(
        [] {
            S3XmlCodec::parseListMultipartUploads("<ListMultipartUploadsResult><Upload><Key>k</Key></Upload>"
                                                  "</ListMultipartUploadsResult>");
        },
        S3ClientError::Kind::invalidResponse);

    // In a part, the ETag, date and checksum may be missing, but the number may not. The last
    // check of this test sends a part with an ETag and no PartNumber, which must be refused
    // because the part could not be placed in the finished object.
    const ListPartsResult parts = S3XmlCodec::parseListParts(
        "<ListPartsResult><IsTruncated>true</IsTruncated><NextPartNumberMarker>2</NextPartNumberMarker>"
        "<Part><PartNumber>1</PartNumber><ETag>\"p1\"</ETag><Size>5242880</Size>"
        "<LastModified>2009-10-12T17:50:30.000Z</LastModified><ChecksumCRC32>AAAAAA==</ChecksumCRC32></Part>"
        "<Part><PartNumber>2</PartNumber><Size>1</Size></Part></ListPartsResult>");
    ASSERT_EQ(parts.parts.size(), 2u);
    EXPECT_EQ(parts.parts[0].partNumber, 1);
    EXPECT_EQ(parts.parts[0].eTag, "\"p1\"");
    EXPECT_EQ(parts.parts[0].size, 5242880);
    EXPECT_EQ(parts.parts[0].checksums.crc32, "AAAAAA==");
    EXPECT_FALSE(parts.parts[1].eTag);
    EXPECT_TRUE(parts.isTruncated);
    EXPECT_EQ(parts.nextPartNumberMarker, 2);
    expectError(
        [] { S3XmlCodec::parseListParts("<ListPartsResult><Part><ETag>e</ETag></Part></ListPartsResult>"); },
        S3ClientError::Kind::invalidResponse);
}

// --- writes and their answers ----------------------------------------------------------------------

TEST(S3CodecWrites, ReadsDeleteResultsWithPerKeyErrors) {
    // Failures of single keys arrive inside a successful answer, so they are returned as data and
    // not thrown. The Error element without a Key is kept, with an empty key: dropping it would
    // make a failed deletion look like a success. A Deleted element that does not mention a delete
    // marker reads as false.
    const DeleteObjectsResult result = S3XmlCodec::parseDeleteObjects(
        "<DeleteResult " + ns +
        "><Deleted><Key>gone &amp; done</Key></Deleted>"
        "<Deleted><Key>v</Key><VersionId>1</VersionId><DeleteMarker>true</DeleteMarker>"
        "<DeleteMarkerVersionId>dm</DeleteMarkerVersionId></Deleted>"
        "<Error><Key>locked</Key><VersionId>3</VersionId><Code>AccessDenied</Code><Message>Access "
        "Denied</Message>"
        "</Error><Error><Code>InternalError</Code></Error></DeleteResult>");
    EXPECT_EQ(result.deleted, (std::vector<DeletedObject>{{"gone & done", std::nullopt, false, std::nullopt},
                                                          {"v", "1", true, "dm"}}));
    EXPECT_EQ(result.errors,
              (std::vector<DeleteObjectError>{{"locked", "3", "AccessDenied", "Access Denied"},
                                              {"", std::nullopt, "InternalError", std::nullopt}}));
    // An empty result element is a valid answer, as in quiet mode when each key was deleted. An
    // empty body is something else: it gives no sign that the request was carried out, so the next
    // check wants an error.
    EXPECT_EQ(S3XmlCodec::parseDeleteObjects("<DeleteResult/>"), DeleteObjectsResult{});
    expectError([] { S3XmlCodec::parseDeleteObjects(""); }, S3ClientError::Kind::invalidResponse);
}

// Compares the complete text, so element order and the XML declaration are fixed as well. The
// trailing slash of "photos/" and the key that is one space must survive, because a trimmed or
// tidied key would delete another object. Line breaks and tabs are written as references, and the
// version element is left out when there is no version.
TEST(S3CodecWrites, BuildsDeleteObjectsWithKeysUnchanged) {
    const std::string body = S3XmlCodec::buildDeleteObjects({{"photos/", std::nullopt},
                                                             {"a&b<c>\"'", "v 1"},
                                                             {"cr\r\nlf\ttab", std::nullopt},
                                                             {" ", std::nullopt}},
                                                            true);
    EXPECT_EQ(body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Delete " + ns +
                        "><Object><Key>photos/</Key></Object>"
                        "<Object><Key>a&amp;b&lt;c&gt;\"'</Key><VersionId>v 1</VersionId></Object>"
                        "<Object><Key>cr&#13;&#10;lf&#9;tab</Key></Object>"
                        "<Object><Key> </Key></Object><Quiet>true</Quiet></Delete>");
    EXPECT_NE(S3XmlCodec::buildDeleteObjects({{"k", std::nullopt}}, false).find("<Quiet>false</Quiet>"),
              std::string::npos);
}

TEST(S3CodecWrites, RefusesDeleteBatchesS3WouldRefuse) {
    // Exactly 1000 entries are accepted, although they all name the same key, so duplicates are
    // not refused. The list is then reused with one more entry, which means the accepting check
    // has to come before the push_back.
    std::vector<ObjectIdentifier> thousand(1000, ObjectIdentifier{"k", std::nullopt});
    EXPECT_NO_THROW(S3XmlCodec::buildDeleteObjects(thousand, true));
    thousand.push_back({"one-too-many", std::nullopt});
    const auto tooMany = expectError([&] { S3XmlCodec::buildDeleteObjects(thousand, true); },
                                     S3ClientError::Kind::invalidRequest);
    EXPECT_NE(tooMany.message.find("1000"), std::string::npos);
    // An empty batch is refused before anything is sent, as is an entry with an empty key in the
    // following check.
    expectError([] { S3XmlCodec::buildDeleteObjects({}, true); }, S3ClientError::Kind::invalidRequest);
    expectError(
        [] {
            S3XmlCodec::buildDeleteObjects({{"", std::nullopt}}, true);
        },
        S3ClientError::Kind::invalidRequest);
    const auto control = expectError(
        [] {
            // One bad key refuses the whole batch, although "ok" comes before it. In the literal,
            // the hex escape ends at k because k is not a hex digit; a letter from a to f in that
            // place would be swallowed by the escape.
            S3XmlCodec::buildDeleteObjects({{"ok", {}}, {"bad\x01key", {}}}, true);
        },
        S3ClientError::Kind::invalidRequest);
    EXPECT_EQ(control.operation, "DeleteObjects");
    // The control byte must appear in the message as the four visible characters \x01, so that the
    // message can be printed and still shows where in the key it sits.
    EXPECT_NE(control.message.find("bad\\x01key"), std::string::npos) << control.message;
}

// Optional parts are left out entirely when they are unset; no empty element is written for them.
// The later checks search for a fragment from the root element on, which keeps them independent of
// the XML declaration.
TEST(S3CodecWrites, BuildsTheSmallRequestBodies) {
    // Only one of the checksum fields is set, and just that element may be written. Part 2 has an
    // empty set of checksums and gets none.
    CompletedPart part{1, "\"e1\"", {}};
    part.checksums.crc32c = "abc=";
    EXPECT_EQ(
        S3XmlCodec::buildCompleteMultipartUpload({part, {2, "\"e2\"", {}}}),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUpload " + ns +
            "><Part><PartNumber>1</PartNumber><ETag>\"e1\"</ETag><ChecksumCRC32C>abc=</ChecksumCRC32C></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>\"e2\"</ETag></Part></CompleteMultipartUpload>");
    // An empty part list still builds a document here, in contrast to buildDeleteObjects, which
    // refuses an empty list.
    EXPECT_NE(S3XmlCodec::buildCompleteMultipartUpload({}).find("<CompleteMultipartUpload " + ns +
                                                                "></CompleteMultipartUpload>"),
              std::string::npos);
    EXPECT_NE(S3XmlCodec::buildCreateBucketConfiguration("eu-west-1")
                  .find("<CreateBucketConfiguration " + ns +
                        "><LocationConstraint>eu-west-1</LocationConstraint></CreateBucketConfiguration>"),
              std::string::npos);
    EXPECT_NE(
        S3XmlCodec::buildVersioningConfiguration({"Suspended", std::nullopt})
            .find("<VersioningConfiguration " + ns + "><Status>Suspended</Status></VersioningConfiguration>"),
        std::string::npos);
    EXPECT_NE(
        S3XmlCodec::buildRestoreRequest(3, "Bulk").find(
            "<RestoreRequest " + ns +
            "><Days>3</Days><GlacierJobParameters><Tier>Bulk</Tier></GlacierJobParameters></RestoreRequest>"),
        std::string::npos);
    // With neither days nor tier the wrapper GlacierJobParameters must be absent too, leaving an
    // empty RestoreRequest.
    EXPECT_NE(S3XmlCodec::buildRestoreRequest(std::nullopt, std::nullopt)
                  .find("<RestoreRequest " + ns + "></RestoreRequest>"),
              std::string::npos);
}

TEST(S3CodecWrites, ReadsUploadIdsCopyResultsAndCompletions) {
    // A missing, empty or bodiless upload id comes back as nullopt and not as an exception, so the
    // caller has to check the result before it goes on to send parts.
    EXPECT_EQ(S3XmlCodec::parseUploadId("<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key>"
                                        "<UploadId>VXBsb2FkIElE</UploadId></InitiateMultipartUploadResult>"),
              "VXBsb2FkIElE");
    EXPECT_EQ(S3XmlCodec::parseUploadId(
                  "<InitiateMultipartUploadResult><UploadId/></InitiateMultipartUploadResult>"),
              std::nullopt);
    EXPECT_EQ(S3XmlCodec::parseUploadId(""), std::nullopt);

    const auto part = S3XmlCodec::parseCopyPartResult(
        "<CopyPartResult><LastModified>2009-10-12T17:50:30.000Z</LastModified><ETag>\"p\"</ETag>"
        "<ChecksumSHA256>sha=</ChecksumSHA256></CopyPartResult>");
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(part);
    EXPECT_EQ(part->eTag, "\"p\"");
    EXPECT_EQ(part->lastModified, at(oct12));
    EXPECT_EQ(part->checksums.sha256, "sha=");
    // An empty body means there was no result to read; it is told apart from a result whose fields
    // are all unset.
    EXPECT_EQ(S3XmlCodec::parseCopyPartResult(""), std::nullopt);

    const CopyObjectResult copy =
        S3XmlCodec::parseCopyObjectResult("<CopyObjectResult><LastModified>2009-10-12T17:50:30.000Z</"
                                          "LastModified><ETag>\"c\"</ETag></CopyObjectResult>");
    EXPECT_EQ(copy.eTag, "\"c\"");
    EXPECT_EQ(copy.lastModified, at(oct12));

    // The tag of a multipart object ends in a dash and the number of parts, here 9. It has to be
    // kept as it is, since it is not a plain MD5 of the content.
    const CompleteMultipartUploadResult done = S3XmlCodec::parseCompleteMultipartUpload(
        "<CompleteMultipartUploadResult><Location>http://x/b/k</Location><Bucket>b</Bucket><Key>k &amp; "
        "l</Key>"
        "<ETag>\"3858f62230ac3c915f300c664312c11f-9\"</ETag><ChecksumType>COMPOSITE</ChecksumType>"
        "</CompleteMultipartUploadResult>");
    EXPECT_EQ(done.key, "k & l");
    EXPECT_EQ(done.eTag, "\"3858f62230ac3c915f300c664312c11f-9\"");
    EXPECT_EQ(done.checksumType, "COMPOSITE");
}

// S3 can start a copy or completion with status 200 and report the failure later in the body. A
// reader that trusted the status would take a failed copy for a finished one, which matters most
// when the source is deleted afterwards. These three operations must therefore look for an Error
// root first and raise a service error, not an invalidResponse.
TEST(S3CodecWrites, TreatsAnErrorDocumentInA200AnswerAsAServiceError) {
    const std::string error =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>InternalError</Code>"
        "<Message>We encountered an internal error. Please try again.</Message>"
        "<RequestId>656c76696e6727732072657175657374</RequestId>"
        "<HostId>Uuag1LuByRx9e6j5Onimru9pO4ZVKnJ2Qz7/C1NPcfTWAtRPfTaOFg==</HostId></Error>";
    HttpResponse response;
    response.status = 200;
    response.headers.set("Server", "AmazonS3");
    // Deliberately different from the RequestId in the body: the check in the loop expects the
    // body's value, so the body takes precedence over the header.
    response.headers.set("x-amz-request-id", "header-id");
    response.body = error;
    // Each name is paired with its reader and must turn up as the operation of the error. The
    // lambdas hold the response by reference, so it must stay alive and unchanged until the loop
    // has run.
    const std::vector<std::pair<const char*, std::function<void()>>> readers = {
        {"CopyObject", [&] { S3Operations::readCopyObject(response); }},
        {"UploadPartCopy", [&] { S3Operations::readUploadPartCopy(response); }},
        {"CompleteMultipartUpload", [&] { S3Operations::readCompleteMultipartUpload(response); }},
    };
    for (const auto& [operation, read] : readers) {
        const auto d = expectError(read, S3ClientError::Kind::service);
        EXPECT_EQ(d.operation, operation);
        EXPECT_EQ(d.httpStatus, 200);
        EXPECT_EQ(d.code, "InternalError");
        EXPECT_EQ(d.message, "We encountered an internal error. Please try again.");
        EXPECT_EQ(d.requestId, "656c76696e6727732072657175657374");
        EXPECT_EQ(d.hostId, "Uuag1LuByRx9e6j5Onimru9pO4ZVKnJ2Qz7/C1NPcfTWAtRPfTaOFg==");
        EXPECT_EQ(d.serverHeader, "AmazonS3");
        EXPECT_EQ(d.bodyExcerpt, error);
    }
    EXPECT_EQ(S3XmlCodec::parseError(error),
              (S3ErrorBody{"InternalError", "We encountered an internal error. Please try again.",
                           "656c76696e6727732072657175657374",
                           "Uuag1LuByRx9e6j5Onimru9pO4ZVKnJ2Qz7/C1NPcfTWAtRPfTaOFg=="}));
    // parseError answers with nullopt both for another root element and for malformed XML. That
    // lets it be used as a probe on a body of unknown content without a try block around it.
    EXPECT_EQ(S3XmlCodec::parseError("<CopyObjectResult/>"), std::nullopt);
    EXPECT_EQ(S3XmlCodec::parseError("<Err"), std::nullopt);
}

TEST(S3CodecWrites, ReadsTheHeadersOfSuccessfulWrites) {
    // One response object is used throughout, with its body replaced between the checks while
    // status and headers stay. The order of the steps therefore matters.
    HttpResponse response;
    response.status = 200;
    response.headers.set("x-amz-version-id", "v9");
    response.headers.set("x-amz-copy-source-version-id", "src");
    response.body = "<CopyObjectResult><ETag>\"c\"</ETag></CopyObjectResult>";
    const CopyObjectResult copy = S3Operations::readCopyObject(response);
    EXPECT_EQ(copy.versionId, "v9");
    EXPECT_EQ(copy.copySourceVersionId, "src");

    // With an empty body the part copy still succeeds without a result, and the completion still
    // delivers the version id, since that comes from a header.
    response.body.clear();
    EXPECT_EQ(S3Operations::readUploadPartCopy(response).copyPartResult, std::nullopt);
    EXPECT_EQ(S3Operations::readCompleteMultipartUpload(response).versionId, "v9");

    // A cut body under status 200 must not pass for a finished copy. It is an invalidResponse, as
    // there is no Error document to quote, and the status is kept in the details for diagnosis.
    response.body = "<CopyObjectResult><ETag>";
    const auto d =
        expectError([&] { S3Operations::readCopyObject(response); }, S3ClientError::Kind::invalidResponse);
    EXPECT_EQ(d.httpStatus, 200);
}

// --- tagging, versioning, lifecycle ----------------------------------------------------------------

TEST(S3CodecConfiguration, ReadsTagsAndVersioning) {
    // A tag with no Value element stays unset, so it remains distinct from a tag whose value is
    // the empty string.
    EXPECT_EQ(S3XmlCodec::parseTagging("<Tagging " + ns +
                                       "><TagSet><Tag><Key>a</Key><Value>1 &amp; 2</Value></Tag>"
                                       "<Tag><Key>nov</Key></Tag></TagSet></Tagging>"),
              (std::vector<ObjectTag>{{"a", "1 & 2"}, {"nov", std::nullopt}}));
    EXPECT_TRUE(S3XmlCodec::parseTagging("<Tagging><TagSet/></Tagging>").empty());
    // A bucket on which versioning was never set answers with an empty element. That has to read
    // as unset and not as Suspended.
    EXPECT_EQ(S3XmlCodec::parseVersioning("<VersioningConfiguration " + ns + "/>"),
              BucketVersioningConfiguration{});
    EXPECT_EQ(S3XmlCodec::parseVersioning(
                  "<VersioningConfiguration><Status>Enabled</Status><MfaDelete>Disabled</MfaDelete>"
                  "</VersioningConfiguration>"),
              (BucketVersioningConfiguration{"Enabled", "Disabled"}));
    expectError([] { S3XmlCodec::parseTagging("<Tagging><TagSet>"); }, S3ClientError::Kind::invalidResponse);
}

// S3 replaces the whole lifecycle configuration on a write, so whatever the reader lost would be
// deleted from the bucket by the next save. Elements that are not modelled as fields are therefore
// carried along as raw XML in otherElements, both in the rule and in its filter.
TEST(S3CodecConfiguration, LifecycleRulesSurviveAReadAndAWrite) {
    const std::string body =
        "<LifecycleConfiguration " + ns +
        ">"
        "<Rule><ID>ferrowyn-delete-old-versions</ID><Filter><Prefix></Prefix></Filter><Status>Enabled</"
        "Status>"
        "<Expiration><ExpiredObjectDeleteMarker>true</ExpiredObjectDeleteMarker></Expiration>"
        "<NoncurrentVersionExpiration><NoncurrentDays>30</NoncurrentDays>"
        "<NewerNoncurrentVersions>3</NewerNoncurrentVersions></NoncurrentVersionExpiration></Rule>"
        "<Rule><ID>archive &amp; "
        "tags</ID><Filter><And><Prefix>logs/</Prefix><Tag><Key>k</Key><Value>v</Value></Tag>"
        "</And></Filter><Status>Disabled</Status>"
        "<Transition><Days>30</Days><StorageClass>GLACIER</StorageClass></Transition>"
        "<NoncurrentVersionTransition><NoncurrentDays>10</NoncurrentDays><StorageClass>STANDARD_IA</"
        "StorageClass>"
        "</NoncurrentVersionTransition>"
        "<Expiration><Date>2030-01-01T00:00:00.000Z</Date></Expiration></Rule>"
        "<Rule><Prefix>tmp/</Prefix><Status>Enabled</Status><Expiration><Days>7</Days><Unknown>1</Unknown></"
        "Expiration>"
        "<AbortIncompleteMultipartUpload><DaysAfterInitiation>2</DaysAfterInitiation></"
        "AbortIncompleteMultipartUpload>"
        "</Rule></LifecycleConfiguration>";
    const std::vector<LifecycleRule> rules = S3XmlCodec::parseLifecycle(body);
    ASSERT_EQ(rules.size(), 3u);

    EXPECT_EQ(rules[0].id, "ferrowyn-delete-old-versions");
    EXPECT_EQ(rules[0].status, "Enabled");
    // An empty Prefix inside the filter reads as "", not as unset: it is the filter that matches
    // each object, and it must be written back as such.
    EXPECT_EQ(rules[0].filter, (LifecycleFilter{"", {}}));
    EXPECT_EQ(rules[0].expiration, (LifecycleExpiration{std::nullopt, std::nullopt, true}));
    EXPECT_EQ(rules[0].noncurrentVersionExpiration, (NoncurrentVersionExpiration{30, 3}));
    EXPECT_TRUE(rules[0].otherElements.empty());

    EXPECT_EQ(rules[1].id, "archive & tags");
    ASSERT_TRUE(rules[1].filter);
    // The prefix inside And is not lifted out. Doing so would drop the tag condition and make the
    // rule cover more objects than before; the whole And element is kept as text instead.
    EXPECT_FALSE(rules[1].filter->prefix);
    EXPECT_EQ(
        rules[1].filter->otherElements,
        std::vector<std::string>{"<And><Prefix>logs/</Prefix><Tag><Key>k</Key><Value>v</Value></Tag></And>"});
    // The two transitions keep their order, and the Expiration that follows them is not among them
    // because it could be read into its own field.
    EXPECT_EQ(rules[1].otherElements,
              (std::vector<std::string>{
                  "<Transition><Days>30</Days><StorageClass>GLACIER</StorageClass></Transition>",
                  "<NoncurrentVersionTransition><NoncurrentDays>10</NoncurrentDays>"
                  "<StorageClass>STANDARD_IA</StorageClass></NoncurrentVersionTransition>"}));
    // The date is kept as the text that was sent and is not converted to a time, so it is written
    // back unchanged.
    EXPECT_EQ(rules[1].expiration,
              (LifecycleExpiration{std::nullopt, "2030-01-01T00:00:00.000Z", std::nullopt}));

    // An Expiration with a child this codec does not know is kept whole, not half-read.
    EXPECT_EQ(rules[2].prefix, "tmp/");
    EXPECT_FALSE(rules[2].expiration);
    EXPECT_EQ(rules[2].otherElements,
              std::vector<std::string>{"<Expiration><Days>7</Days><Unknown>1</Unknown></Expiration>"});
    // The unreadable Expiration does not affect its neighbours: the rule's old-style prefix and
    // the abort days are still read into their fields.
    EXPECT_EQ(rules[2].abortIncompleteMultipartUploadDays, 2);

    // The comparison is between parsed rules, not texts, so the builder may order elements
    // differently, but no field and no raw element may go missing on the way.
    const std::string written = S3XmlCodec::buildLifecycleConfiguration(rules);
    EXPECT_EQ(S3XmlCodec::parseLifecycle(written), rules) << written;
}

// A known element with a bad value, such as Days holding "soon", is an error, while an unknown
// element is carried along as in the test above. A rule without a Status is refused too, because
// nobody could tell whether it is in force. Building from no rules is refused as well.
TEST(S3CodecConfiguration, RefusesLifecycleDocumentsThatCannotBeRight) {
    expectError(
        [] {
            S3XmlCodec::parseLifecycle(
                "<LifecycleConfiguration><Rule><ID>x</ID></Rule></LifecycleConfiguration>");
        },
        S3ClientError::Kind::invalidResponse);
    expectError(
        [] {
            S3XmlCodec::parseLifecycle("<LifecycleConfiguration><Rule><Status>Enabled</Status><Expiration>"
                                       "<Days>soon</Days></Expiration></Rule></LifecycleConfiguration>");
        },
        S3ClientError::Kind::invalidResponse);
    expectError([] { S3XmlCodec::buildLifecycleConfiguration({}); }, S3ClientError::Kind::invalidRequest);
    // Raw elements are placed into the document as text, so each entry has to be exactly one
    // complete element. The list has an unclosed tag, bare text, two elements, text after an
    // element and a comment before one.
    for (const char* raw : {"<Transition>", "text", "<a/><b/>", "<a/>tail", "<!-- c --><a/>"}) {
        LifecycleRule rule;
        rule.otherElements = {raw};
        expectError([&] { S3XmlCodec::buildLifecycleConfiguration({rule}); },
                    S3ClientError::Kind::invalidRequest);
    }
}

// --- headers ---------------------------------------------------------------------------------------

TEST(S3CodecHeaders, ReadsAnObjectHead) {
    // The header names are written in mixed case on purpose, since HTTP header names do not depend
    // on case. For metadata the prefix is matched that way and cut off, while the rest keeps its
    // spelling: X-Amz-Meta-Mixed becomes "Mixed".
    HttpHeaders h;
    h.add("Content-Length", "434234");
    h.add("ETag", "\"fba9dede5f27731c9771645a39863328\"");
    h.add("Last-Modified", "Mon, 12 Oct 2009 17:50:30 GMT");
    h.add("x-amz-storage-class", "GLACIER");
    h.add("x-amz-version-id", "3HL4kqtJlcpXroDTDmJ+rmSpXd3dIbrHY");
    h.add("x-amz-restore", "ongoing-request=\"false\", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT\"");
    h.add("x-amz-archive-status", "ARCHIVE_ACCESS");
    h.add("Content-Type", "text/plain; charset=utf-8");
    h.add("Cache-Control", "no-cache");
    h.add("x-amz-meta-author", "Ada & Co");
    h.add("X-Amz-Meta-Mixed", "yes");
    h.add("x-amz-checksum-crc32c", "crc=");
    h.add("x-amz-checksum-type", "FULL_OBJECT");
    h.add("x-amz-server-side-encryption", "AES256");
    h.add("x-amz-server-side-encryption-bucket-key-enabled", "true");
    h.add("x-amz-object-lock-mode", "GOVERNANCE");
    h.add("x-amz-mp-parts-count", "3");
    const ObjectHead head = S3XmlCodec::parseObjectHead(h, "HeadObject");
    EXPECT_EQ(head.size, 434234);
    EXPECT_EQ(head.eTag, "\"fba9dede5f27731c9771645a39863328\"");
    EXPECT_EQ(head.lastModified, at(oct12));
    EXPECT_EQ(head.storageClass, "GLACIER");
    EXPECT_EQ(head.versionId, "3HL4kqtJlcpXroDTDmJ+rmSpXd3dIbrHY");
    // Compared with false rather than tested for absence: an object with a finished restore
    // reports false, one without the header leaves the field unset, as the bare head below shows.
    EXPECT_EQ(head.restoreInProgress, false);
    EXPECT_EQ(head.restoreExpiryDate, at(1356048000));
    EXPECT_EQ(head.archiveStatus, "ARCHIVE_ACCESS");
    EXPECT_EQ(head.checksums.crc32c, "crc=");
    EXPECT_EQ(head.checksumType, "FULL_OBJECT");
    EXPECT_EQ(head.partsCount, 3);
    EXPECT_FALSE(head.deleteMarker);
    EXPECT_EQ(head.stored.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(head.stored.cacheControl, "no-cache");
    EXPECT_EQ(head.stored.serverSideEncryption, "AES256");
    EXPECT_EQ(head.stored.bucketKeyEnabled, true);
    EXPECT_EQ(head.stored.objectLockMode, "GOVERNANCE");
    EXPECT_EQ(head.stored.metadata,
              (std::vector<std::pair<std::string, std::string>>{{"author", "Ada & Co"}, {"Mixed", "yes"}}));

    // No headers at all is still a valid head. The size falls back to 0, and the storage class
    // stays unset and is not filled in with a default.
    const ObjectHead bare = S3XmlCodec::parseObjectHead({}, "HeadObject");
    EXPECT_EQ(bare.size, 0);
    EXPECT_FALSE(bare.storageClass);
    EXPECT_FALSE(bare.restoreInProgress);

    // A Content-Length that is present must be a valid number. Even the empty value is an error,
    // whereas a missing header gives 0 as above. The operation is the caller's, so the same reader
    // reports GetObject here and HeadObject elsewhere.
    for (const char* bad : {"12x", "-1", "", "99999999999999999999"}) {
        HttpHeaders broken;
        broken.set("Content-Length", bad);
        const auto d = expectError([&] { S3XmlCodec::parseObjectHead(broken, "GetObject"); },
                                   S3ClientError::Kind::invalidResponse);
        EXPECT_EQ(d.operation, "GetObject");
    }
}

// The header is read leniently in its second half and strictly in its first. A bad or unterminated
// expiry date only leaves the date unset, because the restore state is still known; without a
// recognisable ongoing-request there is no result at all. Name and value ignore case, but spaces
// around the equals sign are not accepted.
TEST(S3CodecHeaders, ReadsTheRestoreHeader) {
    struct Case {
        const char* value;
        std::optional<bool> inProgress; // nullopt: no header value
        std::optional<S3Time> expiry;
    };
    const Case cases[] = {
        {"ongoing-request=\"true\"", true, std::nullopt},
        {"ONGOING-REQUEST=\"TRUE\"", true, std::nullopt},
        {"ongoing-request=\"false\", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT\"", false, at(1356048000)},
        {"ongoing-request=\"false\"", false, std::nullopt},
        {"ongoing-request=\"false\", expiry-date=\"soon\"", false, std::nullopt},
        {"ongoing-request=\"false\", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT", false, std::nullopt},
        {"ongoing-request = \"true\"", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto header = S3XmlCodec::parseRestoreHeader(c.value);
        // A mismatch here ends the whole test, not just this case. After it, a header that is
        // present implies an expected value that is present, so inProgress can be dereferenced
        // below.
        ASSERT_EQ(header.has_value(), c.inProgress.has_value()) << c.value;
        if (header) {
            EXPECT_EQ(header->inProgress, *c.inProgress) << c.value;
            EXPECT_EQ(header->expiryDate, c.expiry) << c.value;
        }
    }
}

// --- requests as sent ------------------------------------------------------------------------------

TEST(S3OperationsRequests, AddTheOperationIdWhereSdksDo) {
    // The expected x-id is optional, and nullopt means that the parameter must be absent, since
    // queryValue returns nullopt in that case. The sub-resources are checked for presence only;
    // additional query parameters would go unnoticed here.
    struct Case {
        S3Request request;
        const char* method;
        std::optional<std::string> xId;
        std::vector<std::string> subresources;
    };
    const std::string b = "bk", k = "dir/key";
    // The requests are built while this table is being filled, so a build that throws ends the
    // test before the first comparison. For the copy requests the destination comes first and the
    // source last.
    const Case cases[] = {
        {S3Operations::build(ListBucketsRequest{}), "GET", std::nullopt, {}},
        {S3Operations::build(HeadBucketRequest{b}), "HEAD", std::nullopt, {}},
        {S3Operations::build(ListObjectsV2Request{b}), "GET", std::nullopt, {"list-type"}},
        {S3Operations::build(ListObjectsRequest{b}), "GET", std::nullopt, {}},
        {S3Operations::build(HeadObjectRequest{b, k}), "HEAD", std::nullopt, {}},
        {S3Operations::build(GetObjectRequest{b, k}), "GET", "GetObject", {}},
        {S3Operations::build(PutObjectRequest{b, k}), "PUT", "PutObject", {}},
        {S3Operations::build(CopyObjectRequest{b, k, b, "src"}), "PUT", "CopyObject", {}},
        {S3Operations::build(DeleteObjectRequest{b, k}), "DELETE", "DeleteObject", {}},
        {S3Operations::build(DeleteObjectsRequest{b, {{"x", std::nullopt}}}),
         "POST",
         "DeleteObjects",
         {"delete"}},
        {S3Operations::build(CreateMultipartUploadRequest{b, k}), "POST", std::nullopt, {"uploads"}},
        {S3Operations::build(UploadPartRequest{b, k, "u", 1}),
         "PUT",
         "UploadPart",
         {"partNumber", "uploadId"}},
        {S3Operations::build(UploadPartCopyRequest{b, k, "u", 2, b, "src"}),
         "PUT",
         "UploadPartCopy",
         {"partNumber", "uploadId"}},
        {S3Operations::build(CompleteMultipartUploadRequest{b, k, "u"}),
         "POST",
         "CompleteMultipartUpload",
         {"uploadId"}},
        {S3Operations::build(AbortMultipartUploadRequest{b, k, "u"}),
         "DELETE",
         "AbortMultipartUpload",
         {"uploadId"}},
        {S3Operations::build(ListMultipartUploadsRequest{b}), "GET", std::nullopt, {"uploads"}},
        {S3Operations::build(ListPartsRequest{b, k, "u"}), "GET", "ListParts", {"uploadId"}},
        {S3Operations::build(GetObjectTaggingRequest{b, k}), "GET", std::nullopt, {"tagging"}},
        {S3Operations::build(GetBucketVersioningRequest{b}), "GET", std::nullopt, {"versioning"}},
        {S3Operations::build(PutBucketVersioningRequest{b, {"Enabled", std::nullopt}}),
         "PUT",
         std::nullopt,
         {"versioning"}},
        {S3Operations::build(ListObjectVersionsRequest{b}), "GET", std::nullopt, {"versions"}},
        {S3Operations::build(GetBucketLifecycleConfigurationRequest{b}), "GET", std::nullopt, {"lifecycle"}},
        {S3Operations::build(DeleteBucketLifecycleRequest{b}), "DELETE", std::nullopt, {"lifecycle"}},
        {S3Operations::build(RestoreObjectRequest{b, k}), "POST", std::nullopt, {"restore"}},
    };
    for (const auto& c : cases) {
        // Adds the operation to each failure message in this round, without which a failed
        // comparison of "GET" and "PUT" would not show which row it belongs to.
        SCOPED_TRACE(c.request.operation);
        EXPECT_EQ(c.request.method, c.method);
        EXPECT_EQ(queryValue(c.request, "x-id"), c.xId);
        for (const auto& name : c.subresources)
            EXPECT_TRUE(queryValue(c.request, name)) << name;
        // ListBuckets is addressed to the service and has no bucket to compare.
        if (c.request.operation != "ListBuckets") {
            EXPECT_EQ(c.request.bucket, b);
        }
    }
}

TEST(S3OperationsRequests, SendKeysAndOptionalFieldsExactlyAsGiven) {
    ListObjectsV2Request list{"bk"};
    // Compares the whole query, so this also proves that unset optional fields add no parameters,
    // not even empty ones.
    EXPECT_EQ(S3Operations::build(list).query,
              (std::vector<std::pair<std::string, std::string>>{{"list-type", "2"}}));
    list.prefix = "a b/";
    list.delimiter = "/";
    list.continuationToken = "t+/=";
    list.startAfter = "a b/c";
    list.maxKeys = 1000;
    list.encodingType = "url";
    list.includeRestoreStatus = true;
    const S3Request listed = S3Operations::build(list);
    // The request holds raw values: the space and the plus are not percent-encoded at this stage.
    // Encoding them here and again when the URL is formed would ask for a different prefix.
    EXPECT_EQ(queryValue(listed, "prefix"), "a b/");
    EXPECT_EQ(queryValue(listed, "continuation-token"), "t+/=");
    EXPECT_EQ(queryValue(listed, "start-after"), "a b/c");
    EXPECT_EQ(queryValue(listed, "max-keys"), "1000");
    EXPECT_EQ(queryValue(listed, "encoding-type"), "url");
    // This option travels as a header, unlike the other list options, which are query parameters.
    EXPECT_EQ(listed.headers.get("x-amz-optional-object-attributes"), "RestoreStatus");

    // The trailing slash is part of the key. Without it the request would delete the object
    // "photos" and leave the folder marker in place.
    const S3Request folder = S3Operations::build(DeleteObjectRequest{"bk", "photos/"});
    EXPECT_EQ(folder.key, "photos/");

    // Source and destination are treated differently: the destination key stays raw in the
    // request, while the source goes into a header and has to be encoded, version included.
    CopyObjectRequest copy{"bk", "dst/", "bk", "a b/c+d.txt"};
    copy.sourceVersionId = "v/1";
    copy.copySourceIfMatch = "\"src\"";
    copy.ifNoneMatch = "*";
    copy.metadataDirective = "REPLACE";
    copy.storageClass = "STANDARD_IA";
    copy.headers.contentType = "text/plain";
    copy.headers.metadata = {{"k", "v"}};
    const S3Request copied = S3Operations::build(copy);
    EXPECT_EQ(copied.key, "dst/");
    EXPECT_EQ(copied.headers.get("x-amz-copy-source"), "bk/a%20b/c%2Bd.txt?versionId=v%2F1");
    EXPECT_EQ(copied.headers.get("x-amz-copy-source-if-match"), "\"src\"");
    EXPECT_EQ(copied.headers.get("If-None-Match"), "*");
    // Setting one condition must not bring in the other, and an unset one must not be sent as an
    // empty header.
    EXPECT_FALSE(copied.headers.get("If-Match"));
    EXPECT_EQ(copied.headers.get("x-amz-metadata-directive"), "REPLACE");
    EXPECT_EQ(copied.headers.get("x-amz-storage-class"), "STANDARD_IA");
    EXPECT_EQ(copied.headers.get("Content-Type"), "text/plain");
    EXPECT_EQ(copied.headers.get("x-amz-meta-k"), "v");
    // This copy carries conditions and so is not marked as repeatable; the plain copy in the next
    // check is.
    EXPECT_FALSE(copied.idempotent);
    EXPECT_TRUE(S3Operations::build(CopyObjectRequest{"bk", "d", "bk", "s"}).idempotent);

    UploadPartCopyRequest part{"bk", "dst", "u1", 7, "bk", "src key"};
    // Both ends of an HTTP byte range are inclusive, so 0-104857599 is 104857600 bytes, or 100
    // MiB.
    part.copySourceRange = "bytes=0-104857599";
    const S3Request partCopy = S3Operations::build(part);
    EXPECT_EQ(queryValue(partCopy, "partNumber"), "7");
    EXPECT_EQ(queryValue(partCopy, "uploadId"), "u1");
    EXPECT_EQ(partCopy.headers.get("x-amz-copy-source"), "bk/src%20key");
    EXPECT_EQ(partCopy.headers.get("x-amz-copy-source-range"), "bytes=0-104857599");
}

TEST(S3OperationsRequests, SignXmlBodiesWithContentMd5WhereS3RequiresIt) {
    const S3Request batch = S3Operations::build(DeleteObjectsRequest{"bk", {{"a", std::nullopt}}, true});
    // A reference into the request, valid as long as batch lives. std::get throws if the body is
    // of another kind, which would fail the test here. The digest has to be taken over precisely
    // the bytes that are sent; building the XML a second time for it would risk a mismatch.
    const std::string& body = std::get<std::string>(batch.body);
    EXPECT_EQ(batch.headers.get("Content-MD5"), S3XmlCodec::contentMd5(body));
    EXPECT_EQ(batch.headers.get("Content-Type"), "application/xml");

    LifecycleRule rule;
    rule.id = "r";
    rule.filter = LifecycleFilter{"", {}};
    // The second value belongs to the configuration but is not part of the XML; it has to come out
    // as a header, which the check after the digest confirms.
    const S3Request lifecycle = S3Operations::build(
        PutBucketLifecycleConfigurationRequest{"bk", {{rule}, "varies_by_storage_class"}});
    EXPECT_EQ(lifecycle.headers.get("Content-MD5"),
              S3XmlCodec::contentMd5(std::get<std::string>(lifecycle.body)));
    EXPECT_EQ(lifecycle.headers.get("x-amz-transition-default-minimum-object-size"),
              "varies_by_storage_class");

    const S3Request versioning =
        S3Operations::build(PutBucketVersioningRequest{"bk", {"Enabled", std::nullopt}});
    EXPECT_EQ(versioning.headers.get("Content-MD5"),
              S3XmlCodec::contentMd5(std::get<std::string>(versioning.body)));
}

// us-east-1 is the default location and is not accepted as an explicit constraint, so neither it
// nor an empty region may produce a body. For servers other than Amazon S3 no body is sent even
// for a region that would need one there, since their region names need not mean anything as a
// location.
TEST(S3OperationsRequests, SendALocationConstraintOnlyToAmazonS3OutsideUsEast1) {
    struct Case {
        const char* region;
        bool amazon;
        bool withBody;
    };
    const Case cases[] = {
        {"eu-west-1", true, true},   {"us-east-1", true, false}, {"", true, false},
        {"eu-west-1", false, false}, {"auto", false, false},
    };
    for (const auto& c : cases) {
        const S3Request r = S3Operations::build(CreateBucketRequest{"bk", c.region, c.amazon});
        // The body can hold several kinds of content; holding a string is what stands for an XML
        // body being sent.
        EXPECT_EQ(std::holds_alternative<std::string>(r.body), c.withBody) << c.region << " " << c.amazon;
        if (c.withBody) {
            EXPECT_NE(std::get<std::string>(r.body).find(std::string("<LocationConstraint>") + c.region),
                      std::string::npos);
        }
    }
}

// The flag says whether a request may be sent again when its answer was lost. With If-None-Match:
// * a first attempt that did succeed would make the second one fail its condition, and success
// would be reported as failure. Repeating CreateMultipartUpload would leave a second upload
// behind, and a completed upload id can no longer be used for another completion.
TEST(S3OperationsRequests, MarkConditionalAndOneShotRequestsAsNotRepeatable) {
    PutObjectRequest plain{"bk", "k"};
    EXPECT_TRUE(S3Operations::build(plain).idempotent);
    PutObjectRequest conditional{"bk", "k"};
    conditional.ifNoneMatch = "*";
    EXPECT_FALSE(S3Operations::build(conditional).idempotent);
    EXPECT_FALSE(S3Operations::build(CreateMultipartUploadRequest{"bk", "k"}).idempotent);
    EXPECT_FALSE(S3Operations::build(CompleteMultipartUploadRequest{"bk", "k", "u"}).idempotent);
    DeleteObjectRequest guarded{"bk", "k"};
    guarded.ifMatch = "\"e\"";
    EXPECT_FALSE(S3Operations::build(guarded).idempotent);
    EXPECT_TRUE(S3Operations::build(DeleteObjectRequest{"bk", "k"}).idempotent);
}

// These requests must be refused while they are being built, before anything is sent. Without a
// key, DELETE /bk would address the bucket itself, and the bucket name "a/b" would address key b
// in bucket a. Part numbers run from 1 to 10000, so 0 and 10001 are the nearest values outside.
TEST(S3OperationsRequests, RefuseRequestsThatWouldAddressSomethingElse) {
    PutObjectRequest injected{"bk", "k"};
    // A line break ends a header, so the rest of this value would be sent as a separate header.
    // Values must be refused for this and not trimmed; the Range case below has the same form.
    injected.headers.contentType = "text/plain\r\nx-amz-acl: public-read";
    PutObjectRequest badMetaName{"bk", "k"};
    // A header name cannot contain a space, and the metadata name becomes part of one.
    badMetaName.headers.metadata = {{"two words", "v"}};
    PutObjectRequest badMetaValue{"bk", "k"};
    badMetaValue.headers.metadata = {{"n", "line\nbreak"}};
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"empty key delete",
         [] {
             S3Operations::build(DeleteObjectRequest{"bk", ""});
         }},
        {"empty key put",
         [] {
             S3Operations::build(PutObjectRequest{"bk", ""});
         }},
        {"empty key head",
         [] {
             S3Operations::build(HeadObjectRequest{"bk", ""});
         }},
        {"empty bucket", [] { S3Operations::build(ListObjectsV2Request{""}); }},
        {"slash in bucket", [] { S3Operations::build(HeadBucketRequest{"a/b"}); }},
        {"empty copy source",
         [] {
             S3Operations::build(CopyObjectRequest{"bk", "k", "bk", ""});
         }},
        {"part 0",
         [] {
             S3Operations::build(UploadPartRequest{"bk", "k", "u", 0});
         }},
        {"part 10001",
         [] {
             S3Operations::build(UploadPartRequest{"bk", "k", "u", 10001});
         }},
        {"empty upload id",
         [] {
             S3Operations::build(AbortMultipartUploadRequest{"bk", "k", ""});
         }},
        {"header injection", [&] { S3Operations::build(injected); }},
        {"metadata name", [&] { S3Operations::build(badMetaName); }},
        {"metadata value", [&] { S3Operations::build(badMetaValue); }},
        {"range injection",
         [] {
             S3Operations::build(GetObjectRequest{"bk", "k", std::nullopt, "bytes=0-1\r\nX: y"});
         }},
    };
    for (const auto& [name, f] : cases) {
        SCOPED_TRACE(name);
        expectError(f, S3ClientError::Kind::invalidRequest);
    }
}

// Each body is paired with the reader for it. The lifecycle entry also passes what was read to the
// builder, so a partly read document must not lead to an unexpected exception there either, for
// example when no rule is left.
TEST(S3CodecRobustness, EveryCutOfAValidBodyParsesOrFailsCleanly) {
    // A connection cut anywhere must give a value or an S3ClientError, nothing else.
    const std::vector<std::pair<std::string, std::function<void(std::string_view)>>> bodies = {
        {"<ListBucketResult><EncodingType>url</EncodingType><IsTruncated>true</IsTruncated><NextMarker>n%20m"
         "</NextMarker><Contents><Key>a%26b</Key><LastModified>2009-10-12T17:50:30.000Z</"
         "LastModified><ETag>&quot;e"
         "&quot;</ETag><Size>12</Size><RestoreStatus><IsRestoreInProgress>true</IsRestoreInProgress></"
         "RestoreStatus>"
         "</Contents><CommonPrefixes><Prefix>p/</Prefix></CommonPrefixes></ListBucketResult>",
         [](std::string_view b) { S3XmlCodec::parseListObjects(b); }},
        {"<ListVersionsResult><Version><Key>k</Key><VersionId>v</VersionId><IsLatest>true</IsLatest><Size>1</"
         "Size>"
         "</Version><DeleteMarker><Key>k</Key></DeleteMarker><IsTruncated>true</IsTruncated></"
         "ListVersionsResult>",
         [](std::string_view b) { S3XmlCodec::parseListObjectVersions(b); }},
        {"<DeleteResult><Deleted><Key>a</Key><DeleteMarker>true</DeleteMarker></Deleted><Error><Key>b</"
         "Key><Code>C"
         "</Code></Error></DeleteResult>",
         [](std::string_view b) { S3XmlCodec::parseDeleteObjects(b); }},
        {"<LifecycleConfiguration><Rule><ID>x</ID><Filter><And><Prefix>p</Prefix></And></"
         "Filter><Status>Enabled"
         "</Status><Transition><Days>1</Days></Transition><Expiration><Days>3</Days></Expiration></Rule>"
         "</LifecycleConfiguration>",
         [](std::string_view b) { S3XmlCodec::buildLifecycleConfiguration(S3XmlCodec::parseLifecycle(b)); }},
        {"<ListPartsResult><Part><PartNumber>1</PartNumber><ETag>e</ETag><Size>5</Size></Part>"
         "<NextPartNumberMarker>1</NextPartNumberMarker></ListPartsResult>",
         [](std::string_view b) { S3XmlCodec::parseListParts(b); }},
        {"<CopyPartResult><ETag>e</ETag></CopyPartResult>",
         [](std::string_view b) { S3XmlCodec::parseCopyPartResult(b); }},
        {"<Error><Code>SlowDown</Code></Error>", [](std::string_view b) { S3XmlCodec::parseError(b); }},
    };
    for (const auto& [body, parse] : bodies) {
        // Runs up to and including the full size, so both the empty body and the complete one are
        // tried.
        for (std::size_t cut = 0; cut <= body.size(); ++cut) {
            // A named copy, because the readers receive a string_view: the text has to stay alive
            // for the whole call.
            const std::string part = body.substr(0, cut);
            try {
                // The result is ignored on purpose, as a value and an S3ClientError are both
                // acceptable. Handlers are tried in order, so the one for S3ClientError has to
                // stay ahead of the general one, which counts as a failure.
                parse(part);
            } catch (const S3ClientError&) {
            } catch (const std::exception& e) {
                // Non-fatal, so the remaining cuts are still tried, and one run shows each
                // position that fails.
                ADD_FAILURE() << "cut at " << cut << " of " << body << ": " << e.what();
            }
        }
    }
}
