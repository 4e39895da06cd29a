#include "core/JsonCoding.h"
#include "core/UnicodeText.h"
#include "core/Uuid.h"

#include <gtest/gtest.h>

using namespace ferrowyn::core;
using namespace ferrowyn::core::json;

TEST(UuidTest, WritesUpperCaseAndReadsEitherCase) {
    auto lower = Uuid::parse("6f1c2a3e-9b7d-4c21-8a5e-0123456789ab");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->toString(), "6F1C2A3E-9B7D-4C21-8A5E-0123456789AB");
    EXPECT_EQ(Uuid::parse(lower->toString()), lower);
    for (const char* bad : {"", "6f1c2a3e9b7d4c218a5e0123456789ab", "6f1c2a3e-9b7d-4c21-8a5e-0123456789aG",
                            "6f1c2a3e-9b7d-4c21-8a5e-0123456789ab0", "{6f1c2a3e-9b7d-4c21-8a5e-0123456789a}"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    auto r1 = Uuid::random(), r2 = Uuid::random();
    EXPECT_NE(r1, r2);
    EXPECT_EQ(r1.toString()[14], '4');
}

TEST(JsonCodingTest, DatesCountSecondsFromTheStartOf2001) {
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(std::chrono::system_clock::from_time_t(978307200)), 0.0);
    const Date d = dateFromReferenceSeconds(700000000.125);
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(d), 700000000.125);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(d), 978307200 + 700000000);
}

TEST(JsonCodingTest, OptionalAndRequiredKeys) {
    const Json o = Json::parse(R"({"s":"x","n":null,"b":true,"i":"no","list":["a","b"]})");
    EXPECT_EQ(requireString(o, "s"), "x");
    EXPECT_THROW(requireString(o, "n"), DecodingError);
    EXPECT_THROW(requireString(o, "missing"), DecodingError);
    EXPECT_THROW(requireBool(o, "s"), DecodingError);
    EXPECT_EQ(optionalString(o, "n"), std::nullopt);
    EXPECT_EQ(optionalString(o, "missing"), std::nullopt);
    EXPECT_THROW(optionalDate(o, "i"), DecodingError);
    EXPECT_EQ(optionalStringList(o, "list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_THROW(optionalStringList(o, "s"), DecodingError);
}

TEST(UnicodeTextTest, ComparesByCanonicalEquivalence) {
    const std::string composed = "caf\xC3\xA9";     // é as one code point
    const std::string decomposed = "cafe\xCC\x81"; // e + combining acute
    EXPECT_TRUE(canonicallyEqual(composed, decomposed));
    EXPECT_EQ(canonicalHash(composed), canonicalHash(decomposed));
    EXPECT_FALSE(canonicallyEqual("cafe", composed));
    EXPECT_FALSE(isValidUtf8("\xC3"));
    EXPECT_EQ(canonicalForm("\xFF\xFE"), "\xFF\xFE");
}

// Whatever byte a text is cut at, what is left ends at a character boundary; bytes that are not
// UTF-8 are left alone.
TEST(UnicodeTextTest, ACutTextLosesOnlyTheCharacterItsEndCutsShort) {
    const struct {
        const char* what;
        std::string bytes;
        std::string whole;
    } cases[] = {
        {"empty", "", ""},
        {"ASCII", "c4/caf", "c4/caf"},
        {"é whole", "c4/caf\xC3\xA9", "c4/caf\xC3\xA9"},
        {"é less its last byte", "c4/caf\xC3", "c4/caf"},
        {"the shared bytes of ä and ö", "c2/\xC3", "c2/"},
        {"a CJK character less one byte", "k/\xE7\x94", "k/"},
        {"a CJK character less two bytes", "k/\xE7", "k/"},
        {"a CJK character whole", "k/\xE7\x94\xB2", "k/\xE7\x94\xB2"},
        {"an emoji less one byte", "e/\xF0\x9F\x98", "e/"},
        {"an emoji whole", "e/\xF0\x9F\x98\x80", "e/\xF0\x9F\x98\x80"},
        {"a combining accent cut: the base letter stays", "m/e\xCC", "m/e"},
        {"a combining accent whole", "m/e\xCC\x81", "m/e\xCC\x81"},
        {"a lone lead byte", "\xC3", ""},
        {"stray continuation bytes after ASCII", "a\x80\x80", "a\x80\x80"},
        {"not UTF-8 at all", "\xFF\xFE", "\xFF\xFE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(withoutCutCharacter(c.bytes)), c.whole) << c.what;
    // Every cut of a mixed name ends whole.
    const std::string name = "\xE8\xAB\x8B\xE6\xB1\x82\xE6\x9B\xB8_caf\xC3\xA9 e\xCC\x81\xF0\x9F\x98\x80.pdf";
    for (std::size_t at = 0; at <= name.size(); ++at) {
        const std::string_view whole = withoutCutCharacter(std::string_view(name).substr(0, at));
        EXPECT_TRUE(isValidUtf8(whole)) << at;
        EXPECT_GE(whole.size() + 3, at) << at;
    }
}

// A whole number compares whole: read as an int, 4294967298 would be 2.
TEST(JsonCodingTest, WholeNumbersCompareWhole) {
    const struct {
        const char* text;
        bool isTwo;
    } cases[] = {
        {"2", true},
        {"4294967298", false},           // 2 + 2^32
        {"18446744073709551618", false}, // above every 64-bit integer: read as a fraction
        {"18446744073709551615", false}, // the largest unsigned
        {"-4294967294", false},          // 2 - 2^32
        {"2.0", false},
        {"\"2\"", false},
        {"true", false},
        {"null", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isWholeNumber(Json::parse(c.text), 2), c.isTwo) << c.text;
    EXPECT_TRUE(isWholeNumber(Json::parse("-1"), -1));
    EXPECT_FALSE(isWholeNumber(Json::parse("18446744073709551615"), -1));
    EXPECT_TRUE(isWholeNumber(Json::parse("9223372036854775807"), INT64_MAX));
}
