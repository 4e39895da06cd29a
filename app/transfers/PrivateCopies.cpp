#include "app/transfers/PrivateCopies.h"

namespace ferrowyn {

namespace fs = std::filesystem;

void makePrivateFolders(const fs::path& root, const fs::path& folder) {
    fs::create_directories(folder);
    fs::path walk = folder;
    while (true) {
        fs::permissions(walk, fs::perms::owner_all, fs::perm_options::replace);
        if (walk == root || !walk.has_parent_path() || walk.parent_path() == walk)
            break;
        const auto relative = walk.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..")
            break;
        walk = walk.parent_path();
    }
}

void makePrivateFile(const fs::path& file) {
    std::error_code ignored;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ignored);
}

} // namespace ferrowyn
