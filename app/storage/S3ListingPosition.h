#pragma once

#include "app/storage/S3ServiceError.h"
#include "core/S3ListingMarkers.h"

#include <optional>
#include <string>

namespace ferrowyn {

// The application's paging loops end a listing whose server repeats a position with the storage
// layer's invalid-response error, through the one check the core's loops use.
inline void checkNewListingPosition(core::S3ListingMarkers& seen, const std::optional<std::string>& marker,
                                    const std::optional<std::string>& second) {
    core::checkNewListingPosition<S3ServiceError>(seen, marker, second);
}

inline void checkNewListingPosition(core::S3ListingMarkers& seen, const std::optional<std::string>& token) {
    core::checkNewListingPosition<S3ServiceError>(seen, token);
}

} // namespace ferrowyn
