// Fuzz target: the local path of a storage-side name under a chosen folder. A name is refused only with
// the path error, and a path given never leaves the folder.
#include "app/transfers/SafeLocalPath.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <unistd.h>

using namespace ferrowyn;
namespace fs = std::filesystem;

namespace {

// A folder with a subfolder and a link out of it, made once per process.
const fs::path& base() {
    static const fs::path folder = [] {
        const fs::path root = fs::temp_directory_path() / ("ferrowyn-fuzz-safe-path-" + std::to_string(getpid()));
        fs::create_directories(root / "chosen" / "sub");
        fs::create_directories(root / "outside");
        std::error_code ignored;
        fs::create_directory_symlink(root / "outside", root / "chosen" / "link", ignored);
        return root / "chosen";
    }();
    return folder;
}

bool inside(const fs::path& path, const fs::path& folder) {
    const fs::path resolved = fs::weakly_canonical(path);
    const fs::path root = fs::weakly_canonical(folder);
    auto p = resolved.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p)
        if (p == resolved.end() || *p != *r)
            return false;
    return p != resolved.end(); // strictly below: the folder itself is no object's path
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    for (const fs::path& folder : {base(), base() / "sub" / ".." / "."}) {
        fs::path path;
        try {
            path = safeLocalURL(folder, name);
        } catch (const LocalObjectPathError&) {
            continue;
        }
        if (!inside(path, base()))
            std::abort();
    }
    return 0;
}
