#pragma once

#include "core/Uuid.h"

#include <string>
#include <string_view>

namespace ferrowyn {

// Addresses one bucket of one connection in the browser's per-bucket tables: the connection's
// upper-case UUID text, "_", the bucket name unchanged.
std::string bucketCacheKey(const core::Uuid& dataSourceId, std::string_view bucketName);

} // namespace ferrowyn
