#pragma once

#include "app/transfers/ZipArchiver.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace ferrowyn {

// The state of one running download; the transfers code fills in what it needs.
struct ActiveDownloadSession {
    bool isZip = false;
    // Which start of the download registered the session: a run started again under the same key
    // replaces the entry, and the replaced run's end leaves the new one alone.
    std::uint64_t run = 0;
    std::optional<std::filesystem::path> temporaryFolder;
    std::optional<std::filesystem::path> zipDestination;
    // Stops the archiver of this download; shared by every copy of the session.
    std::shared_ptr<ZipProcessHolder> zipProcessHolder = std::make_shared<ZipProcessHolder>();
};

} // namespace ferrowyn
