#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace ferrowyn::core {

class S3ListingMarkers;

template <typename Error>
void checkNewListingPosition(S3ListingMarkers& seen, const std::optional<std::string>& marker,
                             const std::optional<std::string>& second);

// The continuation tokens or markers one listing has been handed so far. A server that hands back a
// position it gave before in the same listing (the one just used, or two taking turns) would keep the
// listing going for ever with growing memory. Every paging loop, of the core and of the application,
// asks checkNewListingPosition with the position of its next page; nothing else reads the set.
class S3ListingMarkers {
public:
    static constexpr std::string_view repeatedText = "The server repeated the same page of the listing.";

private:
    template <typename Error>
    friend void checkNewListingPosition(S3ListingMarkers&, const std::optional<std::string>&,
                                        const std::optional<std::string>&);

    std::set<std::pair<std::optional<std::string>, std::optional<std::string>>> seen_;
};

// Ends the listing with the layer's invalid-response error when the position was handed out before
// (a version listing's position is its two markers).
template <typename Error>
void checkNewListingPosition(S3ListingMarkers& seen, const std::optional<std::string>& marker,
                             const std::optional<std::string>& second) {
    if (!seen.seen_.emplace(marker, second).second)
        throw Error::invalidResponse(std::string(S3ListingMarkers::repeatedText));
}

// The same for a continuation token; no token is the listing's end, not a position.
template <typename Error>
void checkNewListingPosition(S3ListingMarkers& seen, const std::optional<std::string>& token) {
    if (token)
        checkNewListingPosition<Error>(seen, token, std::nullopt);
}

} // namespace ferrowyn::core
