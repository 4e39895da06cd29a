// Fuzz target: the upload candidates of a chosen folder whose tree the input describes (files,
// folders, hidden names, links in and out, names with odd bytes). Every candidate is a regular file
// inside the chosen folder, reached without a link, and its folder path is the chosen folder's name
// and the file's parent folders below it.
#include "app/transfers/UploadCandidates.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

using namespace ferrowyn;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path root = fs::temp_directory_path() / ("ferrowyn-fuzz-upload-" + std::to_string(getpid()));
    std::error_code ignored;
    fs::remove_all(root, ignored);
    const fs::path chosen = root / "Chosen";
    fs::create_directories(chosen);
    fs::create_directories(root / "outside");
    std::ofstream(root / "outside" / "secret.txt") << "x";

    // Each entry: a kind byte, then a name up to a zero byte; "/" in a name makes folders on the way.
    std::size_t at = 0;
    for (int entries = 0; at < size && entries < 40; ++entries) {
        const std::uint8_t kind = data[at++];
        std::string name;
        while (at < size && data[at] != 0 && name.size() < 40)
            name += static_cast<char>(data[at++]);
        ++at;
        if (name.empty() || name.find("..") != std::string::npos || name[0] == '/')
            continue;
        const fs::path path = chosen / name;
        fs::create_directories(path.parent_path(), ignored);
        switch (kind % 4) {
        case 0:
            std::ofstream(path) << name;
            break;
        case 1:
            fs::create_directories(path, ignored);
            break;
        case 2:
            fs::create_directory_symlink(root / "outside", path, ignored);
            break;
        default:
            fs::create_symlink(chosen, path, ignored);
        }
    }
    const fs::path base = fs::canonical(chosen);
    for (const UploadCandidate& candidate : collectUploadCandidates({chosen})) {
        if (!fs::is_regular_file(fs::symlink_status(candidate.url)))
            std::abort();
        const fs::path relative = candidate.url.lexically_relative(chosen);
        if (relative.empty() || *relative.begin() == "..")
            std::abort();
        for (fs::path walked = chosen; const auto& part : relative) {
            walked /= part;
            if (fs::is_symlink(walked))
                std::abort();
        }
        const std::string parent = relative.parent_path().generic_string();
        if (candidate.folderName != (parent.empty() ? std::string("Chosen") : "Chosen/" + parent))
            std::abort();
    }
    (void)base;
    return 0;
}
