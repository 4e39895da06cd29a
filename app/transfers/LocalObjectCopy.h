#pragma once

#include "app/model/S3ObjectMetadata.h"

#include <filesystem>

namespace ferrowyn {

// A local copy of an object's bytes and what the server said of those bytes (ETag, size, date) in
// the answer that carried them.
struct LocalObjectCopy {
    std::filesystem::path file;
    S3ObjectMetadata metadata;
    bool fetched = true; // false for a copy kept from an earlier download and reused as it was
};

} // namespace ferrowyn
