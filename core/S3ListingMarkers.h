#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace ferrowyn::core {

// The continuation tokens or markers one listing has been handed so far. A server that hands back a
// position it gave before in the same listing (the one just used, or two taking turns) would keep the
// listing going for ever with growing memory; callers end the listing with the invalid-response error.
class S3ListingMarkers {
public:
    // False when the position was handed out before in this listing.
    bool firstVisit(const std::optional<std::string>& marker,
                    const std::optional<std::string>& second = std::nullopt) {
        return seen_.emplace(marker, second).second;
    }

    static constexpr std::string_view repeatedText = "The server repeated the same page of the listing.";

private:
    std::set<std::pair<std::optional<std::string>, std::optional<std::string>>> seen_;
};

} // namespace ferrowyn::core
