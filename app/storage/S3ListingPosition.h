#pragma once

#include "app/storage/S3ServiceError.h"
#include "core/S3ListingMarkers.h"

#include <optional>
#include <string>

namespace ferrowyn {

// A server that hands back a position it gave before in the same listing would keep a paging loop
// going for ever: the listing ends with the invalid-response error instead.
inline void checkNewListingPosition(core::S3ListingMarkers& seen, const std::optional<std::string>& token) {
    if (token && !seen.firstVisit(token))
        throw S3ServiceError::invalidResponse(std::string(core::S3ListingMarkers::repeatedText));
}

} // namespace ferrowyn
