#pragma once

#include "app/transfers/ZipArchiver.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace ferrowyn {

// What a running bucket or zip download keeps beside its job: where it stages and what it archives.
struct ActiveDownloadSession {
    bool isZip = false;
    std::optional<std::filesystem::path> temporaryFolder;
    std::optional<std::filesystem::path> zipDestination;
    // Stops the archiver of this download; shared by every copy of the session.
    std::shared_ptr<ZipProcessHolder> zipProcessHolder = std::make_shared<ZipProcessHolder>();
};

} // namespace ferrowyn
