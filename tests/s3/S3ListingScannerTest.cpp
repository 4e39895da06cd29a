/*
 * Holds two readers of S3 listing XML against each other: scanListing, which returns nothing for a
 * body it does not read itself, and parseListingTree, which reads it or throws. Tables of bodies
 * go through expectReadAsTheTreeReads, which runs both readers for both list versions and then
 * checks that the public S3XmlCodec functions give the same page or the same error message. Since
 * two readers could agree on a wrong answer, some tests also compare decoded keys, sizes and
 * markers with literal values.
 */
#include "core/S3ClientError.h"
#include "core/S3ListingScanner.h"
#include "core/S3XmlCodec.h"

#include <gtest/gtest.h>

#include <string>

using namespace ferrowyn::core;

namespace {

// Stops right after the root's start tag, so a case decides what comes next, even white space. The
// namespace is the default one, which leaves the element names without a prefix.
constexpr const char* head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";

// The inner text goes in unescaped, which lets a case supply broken markup. Taking a std::string
// rather than a char pointer keeps a NUL byte inside the body.
std::string page(const std::string& inside) {
    return head + inside + "</ListBucketResult>";
}

// What the tree reader makes of the body: the page, or the error's message.
struct TreeResult {
    // Empty when the tree reader refused the body; the message is then in error.
    std::optional<ListObjectsPage> page;
    std::string error;
};

// version2 picks the operation name along with the flag, because the accepted root names depend on
// the operation. An exception other than S3ClientError is not caught and fails the test.
TreeResult readWithTree(const std::string& body, bool version2) {
    try {
        return {parseListingTree(body, version2 ? "ListObjectsV2" : "ListObjects", version2), {}};
    } catch (const S3ClientError& e) {
        return {std::nullopt, e.message()};
    }
}

struct Case {
    const char* what;
    std::string body;
    bool scanned; // the scanner reads it itself rather than leaving it to the tree reader
};

// Every listing version reads each body as the tree reader does: the scanner where it reads it itself
// (and it does exactly where the case says), the public readers whichever reads the body.
template <typename Cases> void expectReadAsTheTreeReads(const Cases& cases) {
    // One flag per case serves both versions, so whether the scanner reads a body may not depend
    // on the version in these tables.
    for (const bool version2 : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (version2 ? " (v2)" : " (v1)"));
            const std::optional<ListObjectsPage> scanned =
                scanListing(c.body, version2 ? "ListObjectsV2" : "ListObjects", version2);
            // Needed on top of the comparisons below: a scanner that gave up on a body it should
            // read would still yield right answers through the tree reader, and nothing else here
            // would notice. It also catches a scanner that accepts a form it should leave alone.
            EXPECT_EQ(scanned.has_value(), c.scanned);
            const TreeResult tree = readWithTree(c.body, version2);
            if (scanned) {
                // Must be an ASSERT, since the next line dereferences the page. It returns from
                // this helper, so the cases after a failing one are not run.
                ASSERT_TRUE(tree.page) << tree.error;
                EXPECT_EQ(*scanned, *tree.page);
            }
            // The public readers answer as the tree reader does, whichever reads the body.
            try {
                // Called for each body, scanned or not, so the hand-over from one reader to the
                // other is covered too.
                const ListObjectsPage read =
                    version2 ? S3XmlCodec::parseListObjectsV2(c.body) : S3XmlCodec::parseListObjects(c.body);
                ASSERT_TRUE(tree.page);
                EXPECT_EQ(read, *tree.page);
            } catch (const S3ClientError& e) {
                // A refusal must be the tree reader's own, down to the message, so a caller cannot
                // tell which reader saw the body first.
                EXPECT_FALSE(tree.page);
                EXPECT_EQ(e.message(), tree.error);
            }
        }
    }
}

} // namespace

// Every body the scanner reads, it reads as the tree reader does; what it leaves, the tree reader
// reads (or refuses) as before. Both listing versions.
TEST(S3ListingScanner, ReadsWhatTheTreeReaderReadsOrLeavesItToIt) {
    // The quotes of the ETag are written as references, so even the plain cases make the scanner
    // decode some.
    const std::string object = "<Contents><Key>a.txt</Key><LastModified>2024-01-02T03:04:05.000Z</LastModified>"
                               "<ETag>&quot;0123&quot;</ETag><Size>12</Size><StorageClass>STANDARD</StorageClass>"
                               "</Contents>";
    // The flag tells who reads the body, not whether it is valid: the namespace prefix, the
    // byte-order mark and the CDATA mix are marked false along with malformed bodies. White space
    // is part of a key but not of a flag or size, hence the key of one blank beside the size " 7
    // ". In the url-encoded case EncodingType follows the names it governs, so whether
    // "caf%C3%A9+x%2Fy" means "café x/y" is settled only after the key has been passed.
    const Case cases[] = {
        {"a plain page", page("<Name>b</Name><KeyCount>1</KeyCount><IsTruncated>false</IsTruncated>" + object), true},
        {"a truncated page with a token",
         page("<IsTruncated>true</IsTruncated>" + object +
              "<NextContinuationToken>1ue/Gcx+=</NextContinuationToken>"),
         true},
        {"pretty-printed", page("\n  <IsTruncated>\n    true\n  </IsTruncated>\n  <Contents>\n    <Key>k</Key>\n"
                                "    <Size> 7 </Size>\n  </Contents>\n"),
         true},
        {"entities and character references in a key",
         page("<Contents><Key>a &amp; b &lt;c&gt; &quot;d&apos; &#233;&#x4E2D;&#x1F600;</Key></Contents>"), true},
        {"a key in CDATA", page("<Contents><Key><![CDATA[x<&>y]]></Key></Contents>"), true},
        {"a key of one blank and one with a carriage return",
         page("<Contents><Key> </Key></Contents><Contents><Key>a\r\nb</Key></Contents>"), true},
        {"an empty key and a self-closed one",
         page("<Contents><Key></Key><Size>1</Size></Contents><Contents><Key/></Contents>"), true},
        {"non-ASCII keys as bytes", page("<Contents><Key>café/日本語 ファイル.pdf</Key></Contents>"
                                         "<Contents><Key>e\xCC\x81/😀</Key></Contents>"),
         true},
        {"url-encoded names, the encoding type after the objects",
         page("<Contents><Key>caf%C3%A9+x%2Fy</Key></Contents><CommonPrefixes><Prefix>p%20q/</Prefix>"
              "</CommonPrefixes><NextMarker>m%26</NextMarker><EncodingType>url</EncodingType>"),
         true},
        {"an entry without a key and prefixes without a Prefix",
         page("<Contents><Size>3</Size></Contents><CommonPrefixes></CommonPrefixes><CommonPrefixes/>"
              "<CommonPrefixes><Prefix>a/</Prefix><Prefix>b/</Prefix></CommonPrefixes>"),
         true},
        {"unknown elements, nested, with attributes and comments",
         page("<!-- c --><Owner id='1'><ID>x</ID><DisplayName a=\"b\">y<![CDATA[z]]></DisplayName></Owner>"
              "<Contents><Owner><ID>o</ID></Owner><Key>k</Key><ChecksumAlgorithm>CRC32</ChecksumAlgorithm>"
              "<!-- inside --></Contents><MaxKeys>1000</MaxKeys>"),
         true},
        {"restore status", page("<Contents><Key>k</Key><RestoreStatus><IsRestoreInProgress>TRUE"
                                "</IsRestoreInProgress><RestoreExpiryDate>2030-01-01T00:00:00Z</RestoreExpiryDate>"
                                "</RestoreStatus></Contents>"),
         true},
        {"a v1 page without NextMarker", page("<IsTruncated>true</IsTruncated><Contents><Key>b</Key></Contents>"
                                              "<Contents><Key>a</Key></Contents><CommonPrefixes><Prefix>c/</Prefix>"
                                              "</CommonPrefixes>"),
         true},
        {"an empty root", "<ListBucketResult/>", true},
        {"a namespace prefix on the names",
         "<s3:ListBucketResult xmlns:s3=\"x\"><s3:Contents><s3:Key>k</s3:Key></s3:Contents></s3:ListBucketResult>",
         false},
        // Left to the tree reader: rare forms and every body it refuses.
        {"a doctype", "<!DOCTYPE x><ListBucketResult></ListBucketResult>", false},
        {"a byte-order mark", "\xEF\xBB\xBF" + page(object), false},
        {"leading white space", " " + page(object), false},
        {"a named entity XML does not define", page("<Contents><Key>a&nbsp;b</Key></Contents>"), false},
        {"a bare ampersand", page("<Contents><Key>a & b</Key></Contents>"), false},
        {"a reference to U+0000", page("<Contents><Key>a&#0;</Key></Contents>"), false},
        {"mixed text and CDATA", page("<Contents><Key>a<![CDATA[b]]></Key></Contents>"), false},
        {"a key sent twice", page("<Contents><Key>a</Key><Key>b</Key></Contents>"), false},
        {"a size sent twice", page("<Contents><Key>a</Key><Size>x</Size><Size>1</Size></Contents>"), false},
        {"an error document", "<Error><Code>AccessDenied</Code><Message>no</Message></Error>", false},
        {"another root", "<ListAllMyBucketsResult/>", false},
        {"an unclosed element", page("<Contents><Key>a</Key>"), false},
        {"a mismatched end tag", page("<Contents><Key>a</Kez></Contents>"), false},
        {"text after the root", page(object) + "junk", false},
        {"a second root", page(object) + "<ListBucketResult/>", false},
        {"a NUL byte", page(std::string("<Contents><Key>a\0b</Key></Contents>", 36)), false},
        {"an invalid size", page("<Contents><Key>a</Key><Size>-1</Size></Contents>"), false},
        {"a size beyond an object's", page("<Contents><Key>a</Key><Size>99999999999999999</Size></Contents>"),
         false},
        {"an invalid flag", page("<IsTruncated>maybe</IsTruncated>"), false},
        {"an invalid count", page("<KeyCount>1x</KeyCount>"), false},
        {"a broken url escape", page("<Contents><Key>%zz</Key></Contents><EncodingType>url</EncodingType>"),
         false},
        {"an empty body", "", false},
    };
    expectReadAsTheTreeReads(cases);
}

// The values themselves, so that agreement with the tree reader is not agreement in a mistake.
TEST(S3ListingScanner, DecodesReferencesUrlEscapesAndMarkers) {
    // Two layers of encoding lie on this key. XML references go first, giving "caf%C3%A9+%26&中",
    // then the URL escapes, giving "café &&中". In the other order %26 would put a bare ampersand
    // into the XML.
    const std::string body =
        page("<IsTruncated>true</IsTruncated><Contents><Key>caf%C3%A9+%26&amp;&#x4E2D;</Key><Size>5</Size>"
             "<ETag>abc</ETag></Contents><CommonPrefixes><Prefix>z%2F</Prefix></CommonPrefixes>"
             "<EncodingType>url</EncodingType>");
    // Read as version 1, where a truncated page without NextMarker needs one worked out. The
    // candidates are the decoded names "café &&中" and "z/"; "z" sorts after "c", so the prefix
    // wins over the object.
    const std::optional<ListObjectsPage> v1 = scanListing(body, "ListObjects", false);
    ASSERT_TRUE(v1);
    ASSERT_EQ(v1->objects.size(), 1u);
    EXPECT_EQ(v1->objects[0].key, "café &&中");
    EXPECT_EQ(v1->objects[0].size, 5);
    // A bare ETag gains the quotes it was sent without.
    EXPECT_EQ(v1->objects[0].eTag, "\"abc\"");
    EXPECT_EQ(v1->commonPrefixes, std::vector<std::string>{"z/"});
    EXPECT_TRUE(v1->isTruncated);
    EXPECT_EQ(v1->nextMarker, "z/"); // the greatest name of the page

    // A root named after the operation, as servers built from the service model name it.
    const std::string v2Root = "<ListObjectsV2Output><Contents><Key>k</Key></Contents></ListObjectsV2Output>";
    ASSERT_TRUE(scanListing(v2Root, "ListObjectsV2", true));
    EXPECT_EQ(scanListing(v2Root, "ListObjectsV2", true)->objects.at(0).key, "k");
    // The root has to fit the operation asked for: the Output name of ListObjectsV2 is left to the
    // tree reader when ListObjects was called, while the next line shows ListObjects with the
    // suffix Response being accepted.
    EXPECT_FALSE(scanListing(v2Root, "ListObjects", false));
    EXPECT_TRUE(scanListing("<ListObjectsResponse/>", "ListObjects", false));
}

// The forms the scanner reads sixteen bytes at a time or by a shorter path: long names and values,
// references on either side of a sixteen-byte step, sizes near the edge of their reading, every ETag
// form. Each reads as the tree reader reads it, or is left to it.
TEST(S3ListingScanner, LongNamesValuesAndSizesReadAsTheTreeReaderReadsThem) {
    // Forty bytes make two full steps of sixteen and a rest of eight, so both the wide path and
    // the remainder are used.
    const std::string longKey(40, 'k');
    // The row order matters: the checks after the table pick rows 5 and 10 by index. In
    // "0123456789abcd&amp;ef" the ampersand is byte 14 of the key, so a step of sixteen from the
    // key's start ends after "&a". Any eighteen-digit number fits in 64 signed bits but a
    // nineteen-digit one may not, so both lengths are tried, with leading zeros to keep the values
    // small. The date with "3x" has the length of S3's form and fails on a single digit.
    const Case cases[] = {
        {"a stray byte where the root's '<' belongs",
         "<?xml version=\"1.0\"?>\n=ListBucketResult><Contents><Key>a</Key></Contents></ListBucketResult>", false},
        {"references before and after sixteen bytes",
         page("<Contents><Key>" + longKey + "&amp;" + longKey + "&#x1F600;x</Key></Contents>"), true},
        {"a reference cut by the end of a sixteen-byte step",
         page("<Contents><Key>0123456789abcd&amp;ef</Key></Contents>"), true},
        {"a long unknown element name and a long attribute name",
         page("<AVeryLongUnknownElementNameIndeed aLongAttributeNameToo='1'>x</AVeryLongUnknownElementNameIndeed>"
              "<Contents><Key>k</Key></Contents>"),
         true},
        {"a name with a byte that stands in no name", page("<Contents><Key>k</Key><Sizé>1</Sizé></Contents>"),
         false},
        {"eighteen and nineteen digits", page("<Contents><Key>a</Key><Size>000000000000000012</Size></Contents>"
                                              "<Contents><Key>b</Key><Size>0000000000000000034</Size></Contents>"),
         true},
        {"a size of digits and other bytes", page("<Contents><Key>a</Key><Size>12\xFF\xFF</Size></Contents>"), false},
        {"a size with white space and a reference", page("<Contents><Key>a</Key><Size> 1&#50; </Size></Contents>"),
         true},
        {"every ETag form",
         page("<Contents><Key>a</Key><ETag>\"q\"</ETag></Contents><Contents><Key>b</Key><ETag>W/\"w\"</ETag>"
              "</Contents><Contents><Key>c</Key><ETag>bare</ETag></Contents><Contents><Key>d</Key><ETag> \"s\" "
              "</ETag></Contents><Contents><Key>e</Key><ETag>\"</ETag></Contents><Contents><Key>f</Key><ETag>W/\""
              "</ETag></Contents><Contents><Key>g</Key><ETag></ETag></Contents>"),
         true},
        {"dates in S3's form, with white space, another form and none",
         page("<Contents><Key>a</Key><LastModified>2024-02-29T23:59:59.999Z</LastModified></Contents>"
              "<Contents><Key>b</Key><LastModified> 2024-02-29T23:59:59.999Z\n</LastModified></Contents>"
              "<Contents><Key>c</Key><LastModified>2024-02-29T23:59:59+01:00</LastModified></Contents>"
              "<Contents><Key>d</Key><LastModified>2024-02-3xT23:59:59.999Z</LastModified></Contents>"),
         true},
        {"url-encoded names read again as they come",
         page("<Contents><Key>" + longKey + "%2F%C3%A9</Key></Contents><CommonPrefixes><Prefix>" + longKey +
              "+/</Prefix></CommonPrefixes><EncodingType>url</EncodingType>"),
         true},
    };
    expectReadAsTheTreeReads(cases);
    // The values, for two of them.
    const std::optional<ListObjectsPage> sizes = scanListing(cases[5].body, "ListObjectsV2", true);
    ASSERT_TRUE(sizes);
    ASSERT_EQ(sizes->objects.size(), 2u);
    // Leading zeros do not change the base: these are decimal 12 and 34, not octal 10 and 28.
    EXPECT_EQ(sizes->objects[0].size, 12);
    EXPECT_EQ(sizes->objects[1].size, 34);
    const std::optional<ListObjectsPage> encoded = scanListing(cases[10].body, "ListObjectsV2", true);
    ASSERT_TRUE(encoded);
    // In a url-encoded page %2F%C3%A9 becomes "/é", and in the prefix below "+" becomes a space;
    // the plain letters before them must survive the decoding unchanged.
    EXPECT_EQ(encoded->objects.at(0).key, longKey + "/é");
    EXPECT_EQ(encoded->commonPrefixes, std::vector<std::string>{longKey + " /"});
}
