#pragma once

#include "app/model/S3ObjectMetadata.h"
#include "app/model/S3ObjectSummary.h"
#include "core/Uuid.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ferrowyn {

// The fingerprint of a local edit copy. Absent dates compare equal; absent and present do not.
struct ExternalEditFileState {
    std::string hash;
    std::int64_t fileSize = 0;
    std::optional<std::chrono::system_clock::time_point> modifiedAt;

    bool operator==(const ExternalEditFileState&) const = default;
};

// One object being edited in another application.
struct ExternalEditSession {
    std::string id;
    S3ObjectSummary object;
    std::string bucket;
    core::Uuid dataSourceId;
    std::filesystem::path localFile;
    ExternalEditFileState currentState;
    std::optional<ExternalEditFileState> lastUploadedState;
    std::optional<std::string> lastPromptedHash;
    // The object's metadata when the copy was made or last uploaded: what the stale check compares.
    std::optional<S3ObjectMetadata> originalRemoteMetadata;
    bool isUploading = false;
};

} // namespace ferrowyn
