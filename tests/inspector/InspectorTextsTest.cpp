#include "app/inspector/InspectorBlocks.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace ferrowyn::test {
namespace {

// The size row says the exact byte count only where the short text rounds it.
TEST(InspectorTextsTest, TheSizeSaysTheExactCountOnlyWhereTheShortTextRounds) {
    const std::vector<std::pair<std::int64_t, QString>> cases{
        {0, QStringLiteral("0 bytes")},
        {1, QStringLiteral("1 byte")},
        {17, QStringLiteral("17 bytes")},
        {999, QStringLiteral("999 bytes")},
        {2000, QStringLiteral("2 KB (2,000 bytes)")},
        {1523000, QStringLiteral("1.5 MB (1,523,000 bytes)")},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(inspectorSizeText(bytes), text) << bytes;
}

} // namespace
} // namespace ferrowyn::test
