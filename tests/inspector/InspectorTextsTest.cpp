#include "app/inspector/InspectorBlocks.h"
#include "app/model/DisplayText.h"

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
        // The exact count with the locale's grouping ("2,000" in English).
        {2000, QStringLiteral("2 KB (") + countText(2000) + QStringLiteral(" bytes)")},
        {1523000, QStringLiteral("1.5 MB (") + countText(1523000) + QStringLiteral(" bytes)")},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(inspectorSizeText(bytes), text) << bytes;
}

} // namespace
} // namespace ferrowyn::test
