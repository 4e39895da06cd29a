#pragma once

#include "app/model/S3ObjectSummary.h"

#include <chrono>
#include <vector>

namespace ferrowyn {

// A cached object listing of one bucket, in the order the cache returned it, with its times.
struct CachedObjectSnapshot {
    std::vector<S3ObjectSummary> objects;
    std::chrono::system_clock::time_point cachedAt;
    std::chrono::system_clock::time_point expiresAt;

    bool operator==(const CachedObjectSnapshot&) const = default;
};

} // namespace ferrowyn
