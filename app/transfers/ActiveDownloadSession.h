#pragma once

#include <filesystem>
#include <optional>

namespace ferrowyn {

// The state of one running download; the transfers code fills in what it needs.
struct ActiveDownloadSession {
    bool isZip = false;
    std::optional<std::filesystem::path> temporaryFolder;
    std::optional<std::filesystem::path> zipDestination;
};

} // namespace ferrowyn
