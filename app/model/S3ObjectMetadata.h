#pragma once

#include "app/model/ArchiveRestoreState.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn {

// What a HeadObject request tells about one object.
struct S3ObjectMetadata {
    std::int64_t size = 0; // Content-Length; 0 when the response carried none
    std::optional<std::chrono::system_clock::time_point> lastModified{};
    std::optional<std::string> eTag{}; // as the server sent it, quotes included
    std::optional<std::string> storageClass{};
    ArchiveRestoreState restore{};
    // x-amz-archive-status as sent ("ARCHIVE_ACCESS", "DEEP_ARCHIVE_ACCESS" or anything else).
    std::optional<std::string> archiveStatus{};
    // Set by a storage-class change only: what the object had that the server would not keep, each a
    // short phrase with the server's reason ("its access list was not kept (Access Denied)").
    std::vector<std::string> notKept{};

    bool operator==(const S3ObjectMetadata&) const = default;
};

} // namespace ferrowyn
