#pragma once

#include "app/storage/S3ServiceError.h"
#include "core/S3ListingMarkers.h"

#include <optional>
#include <string>

namespace ferrowyn {

// A server that hands back a position it gave before in the same listing would keep a paging loop
// going for ever: the listing ends with the invalid-response error instead. Every paging loop of the
// application asks this one check with the position of its next page (a version listing's position
// is its two markers).
inline void checkNewListingPosition(core::S3ListingMarkers& seen, const std::optional<std::string>& marker,
                                    const std::optional<std::string>& second) {
    if (!seen.firstVisit(marker, second))
        throw S3ServiceError::invalidResponse(std::string(core::S3ListingMarkers::repeatedText));
}

// The same for a continuation token; no token is the listing's end, not a position.
inline void checkNewListingPosition(core::S3ListingMarkers& seen, const std::optional<std::string>& token) {
    if (token)
        checkNewListingPosition(seen, token, std::nullopt);
}

} // namespace ferrowyn
