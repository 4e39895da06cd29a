/*
 * These tests pin how preview bytes become something to show: text through an encoding guessed
 * from the bytes, images through a size check and their stored orientation, and objects through a
 * kind chosen from key and size. Text goes through three steps that build on each other: detecting
 * a mark, decoding, and comparing a re-encoding with the first bytes to decide whether editing is
 * allowed. Most tests walk a table whose name, key or length is printed on failure. Image bytes
 * come from the samples header, while text bytes are built here, so each odd byte is visible
 * beside its expected result.
 */
#include "app/preview/PreviewDecoding.h"
#include "preview/PreviewSamples.h"

#include <gtest/gtest.h>

namespace ferrowyn::test {
namespace {

using namespace std::string_literals;

// Writes the byte order mark, then each 16-bit unit in the chosen order, without checking that
// surrogates pair up. For "a" (0x0061) the little-endian result is FF FE 61 00 and the big-endian
// one FE FF 00 61.
std::string utf16(const QString& text, bool littleEndian) {
    std::string bytes = littleEndian ? "\xFF\xFE"s : "\xFE\xFF"s;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const char low = char(u & 0xFF), high = char(u >> 8);
        bytes += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

// The s suffix matters here: it keeps the zero byte in "h\0" and "\0h", where a plain C string
// would end. A mark cut short, such as FF alone or EF BB, counts as no mark and falls back to
// UTF-8.
TEST(PreviewTextDecoding, EncodingFromTheFirstBytes) {
    struct Case {
        std::string bytes;
        TextEncoding expected;
    } cases[] = {
        {"\xEF\xBB\xBFhi"s, TextEncoding::utf8},
        {"\xFF\xFEh\0"s, TextEncoding::utf16LittleEndian},
        {"\xFE\xFF\0h"s, TextEncoding::utf16BigEndian},
        {"\xFF"s, TextEncoding::utf8},
        {"\xEF\xBB"s, TextEncoding::utf8},
        {""s, TextEncoding::utf8},
        {"plain"s, TextEncoding::utf8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detectTextEncoding(c.bytes), c.expected) << c.bytes.size();
}

// Empty input must decode to an empty text, not to a failure; a null QString equals an empty one,
// so QString() serves as the expected value. In the last case C3 opens a two-byte sequence that 28
// cannot continue, and since the mark already names UTF-8 no other encoding may rescue it.
TEST(PreviewTextDecoding, EachEncodingOfTheChain) {
    const QString accented = QStringLiteral("Caf\u00E9 cr\u00E8me br\u00FBl\u00E9e, na\u00EFve fa\u00E7ade");
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<QString> expected;
    } cases[] = {
        {"empty", "", QString()},
        {"ascii", "line one\nline two\n", QStringLiteral("line one\nline two\n")},
        {"utf-8", accented.toUtf8().toStdString(), accented},
        {"utf-8 with mark", "\xEF\xBB\xBF" + accented.toUtf8().toStdString(), accented},
        {"utf-16 little-endian with mark", utf16(accented, true), accented},
        {"utf-16 big-endian with mark", utf16(accented, false), accented},
        {"latin-1", accented.toLatin1().toStdString(), accented},
        // Control bytes and lone high bytes: no encoding makes text of them.
        {"binary", "\x80\x01\x02\x03\x90\x00\x05\x06\x9F\x07"s, std::nullopt},
        {"marked utf-8 that is not", "\xEF\xBB\xBF\xC3\x28"s, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto decoded = decodePreviewText(c.bytes);
        // Both sides must agree on having a value before either is dereferenced below.
        ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << c.name;
        if (decoded) {
            EXPECT_EQ(*decoded, *c.expected) << c.name;
        }
    }
}

// A text opens for editing only when decoding then encoding gives back the very bytes: otherwise a save
// would change lines the user never touched.
TEST(PreviewTextDecoding, OnlyTextsWhoseBytesRoundTripAreEditable) {
    const QString accented = QStringLiteral("Caf\u00E9 cr\u00E8me br\u00FBl\u00E9e, na\u00EFve fa\u00E7ade");
    const QString japanese = QStringLiteral("\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3067\u3059\u3002"
                                            "\u3053\u308C\u306F\u8A66\u9A13\u3067\u3059\u3002\u6771\u4EAC\u3068"
                                            "\u5927\u962A\u306E\u5929\u6C17\u3002\n");
    // Repeating the sentence three times gives the detector more bytes to tell the Japanese
    // encodings apart. The result is dereferenced unchecked, so the text must be encodable in the
    // encoding asked for.
    const auto encoded = [&](const char* encoding) {
        return *encodeText(japanese + japanese + japanese, encoding, false);
    };
    // The bytes are FF FE, "ab", the lone high surrogate D800 and "c". substr(2) drops the second
    // mark, which would otherwise sit in the middle of the text.
    const std::string surrogate = utf16(QStringLiteral("ab"), true) + "\x00\xD8"s + utf16(QStringLiteral("c"), true).substr(2);
    struct Case {
        const char* name;
        std::string bytes;
        const char* encoding; // that decodes the bytes
        bool editable;
    } cases[] = {
        {"plain utf-8", accented.toUtf8().toStdString() + "\n", "UTF-8", true},
        {"utf-8 with mark", "\xEF\xBB\xBF" + accented.toUtf8().toStdString(), "UTF-8", true},
        {"latin-1", "Le caf\xE9 cr\xE8me est d\xE9j\xE0 servi \xE0 la table du jardin.", "ISO-8859-1", true},
        {"utf-16 with mark", utf16(accented, true), "UTF-16LE", true},
        {"utf-16 of odd length", utf16(accented, false) + "x", "UTF-16BE", false},
        {"utf-16 with an unpaired surrogate", surrogate, "UTF-16LE", false},
        {"shift_jis", encoded("Shift_JIS"), "Shift_JIS", true},
        // NEC row 13 "\u2252", which encodes back to its JIS code 81 E0
        {"shift_jis with a vendor byte pair", encoded("Shift_JIS") + "\x87\x90", "Shift_JIS", false},
        {"euc-jp", encoded("EUC-JP"), "EUC-JP", true},
        {"euc-jp with a vendor byte pair", encoded("EUC-JP") + "\xAD\xF0", "EUC-JP", false},
    };
    // Being decodable and being editable are separate: each case must decode, even those that
    // cannot be edited. The odd-length one ends in a single byte "x", half a unit that encoding
    // cannot give back.
    for (const Case& c : cases) {
        const auto decoded = decodeTextWithEncoding(c.bytes);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(decoded->encoding, c.encoding) << c.name;
        const auto problem = textRoundTripProblem(c.bytes, *decoded);
        EXPECT_EQ(!problem, c.editable) << c.name;
        // A refusal has to name the encoding, since the message is what explains it.
        if (problem) {
            EXPECT_TRUE(problem->contains(QString::fromLatin1(c.encoding))) << c.name;
        }
    }
}

TEST(PreviewTextDecoding, TheStartOfALargerTextDropsACutCharacter) {
    // "é" is two bytes in UTF-8; a read window ending after its first byte cuts it.
    const std::string whole = std::string(10, 'a') + "\xC3\xA9";
    // The whole is 12 bytes, ten letters and C3 A9; the first 11 keep C3 without its partner.
    const std::string start = whole.substr(0, 11);
    EXPECT_EQ(decodePreviewText(start, true), QStringLiteral("aaaaaaaaaa"));
    // The whole object is never shortened: a cut character there is a broken text.
    EXPECT_NE(decodePreviewText(start, false), QStringLiteral("aaaaaaaaaa"));
    // UTF-16 read to an odd length loses its half unit only.
    const std::string marked = utf16(QStringLiteral("abc"), true);
    // The marked text is 8 bytes: the mark and three units. Cutting one leaves the mark, "a", "b"
    // and half of "c".
    EXPECT_EQ(decodePreviewText(marked.substr(0, marked.size() - 1), true), QStringLiteral("ab"));
}

TEST(PreviewImageDecoding, ImagesUprightAndBombsRefused) {
    const auto plain = decodePreviewImage(samples::png(64, 32));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), QSize(64, 32));

    // Stored 80 x 40 with orientation 6: shown 40 x 80, its red left half now on top.
    const auto rotated = decodePreviewImage(samples::jpegWithExifRotation(80, 40));
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->size(), QSize(40, 80));
    // JPEG is lossy, so the colours are compared with a threshold rather than exactly. Rows 10 and
    // 70 lie well away from the colour border at row 40.
    EXPECT_GT(QColor(rotated->pixel(20, 10)).red(), 200);
    EXPECT_GT(QColor(rotated->pixel(20, 70)).blue(), 200);

    // The header claims 10,000,000,000 pixels, some 40 GB at four bytes each, in a file of 65
    // bytes.
    EXPECT_FALSE(decodePreviewImage(samples::pngClaiming(100000, 100000)));
    // A correct PNG signature followed by other text is still no image.
    EXPECT_FALSE(decodePreviewImage(QByteArray("\x89PNG\r\n\x1a\n not really", 19)));
    EXPECT_FALSE(decodePreviewImage(QByteArray()));
}

} // namespace
} // namespace ferrowyn::test

#include "app/preview/PreviewKind.h"

namespace ferrowyn::test {
namespace {

// The edit limit is inclusive: 10485760 bytes (10 x 1024 x 1024) can be edited, while one byte
// more keeps the kind and the pane but loses editing. Extensions match in any case, and a key
// ending in a slash is no text file even with .txt before it. "Dockerfile" has no extension, so it
// is other, unlike "app.dockerfile".
TEST(PreviewKinds, KindPaneAndQuickEditFromTheKeyAndSize) {
    struct Case {
        const char* key;
        std::int64_t size;
        PreviewKind kind;
        bool pane;
        bool edit;
    } cases[] = {
        {"photo.JPG", 10, PreviewKind::image, true, false},
        {"notes.md", 10485760, PreviewKind::text, true, true},
        {"notes.md", 10485761, PreviewKind::text, true, false},
        {"archive.tar.gz", 10, PreviewKind::other, false, false},
        {"report.pdf", 10, PreviewKind::pdf, true, false},
        {"docs.txt/", 0, PreviewKind::other, false, false},
        {"Dockerfile", 10, PreviewKind::other, false, false},
        {"app.dockerfile", 10, PreviewKind::text, true, true},
        {"scan.webp", 10, PreviewKind::image, true, false},
        {"vector.svg", 10, PreviewKind::image, true, false},
    };
    for (const Case& c : cases) {
        S3ObjectSummary object;
        object.key = c.key;
        object.size = c.size;
        EXPECT_EQ(previewKind(object), c.kind) << c.key;
        EXPECT_EQ(isPreviewable(object), c.pane) << c.key;
        EXPECT_EQ(canQuickEdit(object), c.edit) << c.key << " " << c.size;
    }
}

} // namespace
} // namespace ferrowyn::test
