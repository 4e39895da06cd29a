/*
 * Runs sequences of page positions through checkNewListingPosition, which throws once a listing is
 * handed a position it already had. A position is a token or key marker, optionally with a version
 * marker. stopsAt() turns the throw into an index that the table compares.
 */
#include "core/S3ListingMarkers.h"
#include "core/ClassifiedS3Error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using ferrowyn::core::ClassifiedS3Error;
using ferrowyn::core::S3ListingMarkers;

namespace {

using Position = std::pair<std::optional<std::string>, std::optional<std::string>>;

struct ListingCase {
    const char* name;
    std::vector<Position> positions; // as a server hands them out, page after page
    int failsAt;                     // index of the position that ends the listing, or -1
};

// Feeds the positions to the one check, as a paging loop does; returns the index it stopped at.
int stopsAt(const std::vector<Position>& positions) {
    // One record serves the whole listing. Remembering only the previous page would miss tokens
    // taking turns: a, b, a must stop at index 2.
    S3ListingMarkers seen;
    for (std::size_t index = 0; index < positions.size(); ++index) {
        const Position& position = positions[index];
        try {
            // With a version marker the pair counts as the position, so k/v1 followed by k/v2 is
            // progress and only k/v1 again is a repeat.
            if (position.second)
                ferrowyn::core::checkNewListingPosition<ClassifiedS3Error>(seen, position.first,
                                                                           position.second);
            else
                ferrowyn::core::checkNewListingPosition<ClassifiedS3Error>(seen, position.first);
        } catch (const ClassifiedS3Error& error) {
            // Stopping is not enough: the error must also have the expected kind and the shared
            // text.
            EXPECT_EQ(error.kind(), ClassifiedS3Error::Kind::invalidResponse);
            EXPECT_EQ(error.message(), std::string(S3ListingMarkers::repeatedText));
            return static_cast<int>(index);
        }
    }
    return -1;
}

} // namespace

TEST(S3ListingMarkersTest, AListingEndsAtTheFirstPositionItWasHandedBefore) {
    const std::vector<ListingCase> cases = {
        {"new tokens page after page", {{"a", {}}, {"b", {}}, {"c", {}}}, -1},
        {"the token just used comes back", {{"a", {}}, {"a", {}}}, 1},
        {"two tokens taking turns", {{"a", {}}, {"b", {}}, {"a", {}}}, 2},
        {"no token is the end, never a repeat", {{std::nullopt, {}}, {std::nullopt, {}}}, -1},
        {"an empty token is a position like any other", {{"", {}}, {"", {}}}, 1},
        {"version markers: same key, other version", {{"k", "v1"}, {"k", "v2"}, {"l", "v1"}}, -1},
        {"version markers: both markers again", {{"k", "v1"}, {"k", "v2"}, {"k", "v1"}}, 2},
    };
    for (const ListingCase& listing : cases)
        EXPECT_EQ(stopsAt(listing.positions), listing.failsAt) << listing.name;
}
