#include "core/NameCollator.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace ferrowyn::core {
namespace {

TEST(NameCollator, AsciiTableAgreesWithTheCollator) {
    // Letters of both cases, digits (with leading zeros), punctuation and spaces, in short names
    // so that equal prefixes and digit runs meet often.
    const std::string alphabet = "aAbBzZ0019 -_.~/()[]{}!#&+,;=@'`^%$";
    std::mt19937 random(20241217);
    std::uniform_int_distribution<std::size_t> length(0, 7);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    const auto name = [&] {
        std::string text;
        for (std::size_t i = length(random); i > 0; --i)
            text += alphabet[pick(random)];
        return text;
    };
    for (const auto mode : {NameCollator::Mode::standard, NameCollator::Mode::caseInsensitive}) {
        const NameCollator collator(mode);
        for (int i = 0; i < 200000; ++i) {
            const std::string a = name(), b = name();
            const int expected = collator.collatorCompare(a, b);
            ASSERT_EQ(collator.compare(a, b), expected) << '"' << a << "\" vs \"" << b << '"';
            const auto keyA = collator.asciiSortKey(a), keyB = collator.asciiSortKey(b);
            ASSERT_TRUE(keyA && keyB) << "the table applies to printable ASCII here";
            ASSERT_EQ((*keyA > *keyB) - (*keyA < *keyB), expected) << '"' << a << "\" vs \"" << b << '"';
        }
    }
}

TEST(NameCollator, FileBrowserOrder) {
    const NameCollator& standard = NameCollator::shared(NameCollator::Mode::standard);
    EXPECT_TRUE(standard.less("file2", "file10"));
    EXPECT_EQ(standard.compare("File1", "file1"), 0);
    EXPECT_TRUE(standard.less("apple", "Ésope"));
    EXPECT_TRUE(standard.less("Ésope", "zebra"));
    const NameCollator& caseInsensitive = NameCollator::shared(NameCollator::Mode::caseInsensitive);
    EXPECT_TRUE(caseInsensitive.less("B10", "b9"));
}

} // namespace
} // namespace ferrowyn::core
