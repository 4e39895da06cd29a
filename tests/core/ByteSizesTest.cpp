#include "core/ByteSizes.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ferrowyn::core;

namespace {
constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
} // namespace

TEST(ByteSizesTest, SumsHoldAtTheEndsOfTheRangeInsteadOfOverflowing) {
    struct Case {
        std::int64_t total;
        std::int64_t size;
        std::int64_t sum;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 2, 3},
        {largestObjectSize, largestObjectSize, 2 * largestObjectSize},
        {most - 1, 1, most},
        {most, 1, most},
        {most / 2 + 1, most / 2 + 1, most},
        {most, most, most},
        {most, -1, most - 1},
        {10, -3, 7},
        {least + 1, -1, least},
        {least, -1, least},
        {least, most, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(addSizes(c.total, c.size), c.sum) << c.total << " + " << c.size;
}

TEST(ByteSizesTest, AnObjectSizeIsWithinWhatS3Stores) {
    EXPECT_TRUE(isObjectSize(0));
    EXPECT_TRUE(isObjectSize(5497558138880));
    EXPECT_FALSE(isObjectSize(5497558138881));
    EXPECT_FALSE(isObjectSize(-1));
    EXPECT_FALSE(isObjectSize(most));
}
