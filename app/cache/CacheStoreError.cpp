/*
 * Builds cache errors whose text is handed to std::runtime_error, so what() returns it.
 */
#include "app/cache/CacheStoreError.h"

namespace ferrowyn {

CacheStoreError::CacheStoreError(Kind kind, const std::string& message, int sqliteCode)
    : std::runtime_error(message), kind_(kind), sqliteCode_(sqliteCode) {}

CacheStoreError CacheStoreError::unavailable(const std::string& reason) {
    std::string message = "The cache store is unavailable.";
    // An empty reason adds nothing, so the message keeps no trailing space.
    if (!reason.empty())
        message += " " + reason;
    return CacheStoreError(Kind::unavailable, message);
}

} // namespace ferrowyn
