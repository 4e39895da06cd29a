/*
 * Keeps copies of object bytes private by setting modes explicitly instead of relying on the
 * umask. Folders are checked for ownership before their mode is changed, working upwards from the
 * deepest one; bytes go to a staging file that is then renamed into place.
 */
#include "app/transfers/PrivateCopies.h"

#include "core/Uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ferrowyn {

namespace fs = std::filesystem;

namespace {

// A folder that is this user's own, not followed through a link: the mode can then be set on it.
void requireOwnFolder(const fs::path& folder) {
    struct stat status {};
    // lstat reports on a link itself, so a link to a folder fails the S_ISDIR test below instead
    // of being judged by its target.
    if (::lstat(folder.c_str(), &status) != 0)
        throw fs::filesystem_error("Cannot read the folder", folder,
                                   std::error_code(errno, std::generic_category()));
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid())
        throw fs::filesystem_error("The folder is not this user's own", folder,
                                   std::make_error_code(std::errc::permission_denied));
}

} // namespace

void makePrivateFolders(const fs::path& root, const fs::path& folder) {
    fs::create_directories(folder);
    fs::path walk = folder;
    while (true) {
        requireOwnFolder(walk);
        fs::permissions(walk, fs::perms::owner_all, fs::perm_options::replace);
        if (walk == root || !walk.has_parent_path() || walk.parent_path() == walk)
            break;
        // A folder outside root ends the walk after its own mode is set: with root /a/b and folder
        // /a/c the relative path is ../c, so /a is left untouched.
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

void writePrivateFile(const fs::path& file, std::string_view bytes) {
    const fs::path staging = file.string() + "." + core::Uuid::random().toString() + ".ferrowyn-part";
    // O_EXCL refuses a name that already exists, a link included, and the mode applies from
    // creation, so the bytes are never in a wider file first.
    const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("The local copy of the file could not be written.");
    bool written = ::fchmod(fd, 0600) == 0; // the umask cannot widen it, but an odd file system might
    // A write may take only part of the bytes, so the loop resumes at done; a return of 0 counts
    // as failure, which keeps it from spinning.
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += std::size_t(n);
    }
    // close stands first in the condition so that the descriptor is released even after a failed
    // write.
    written = ::close(fd) == 0 && written;
    // The staging file lies in the same folder, so the rename stays on one file system; on failure
    // the old file keeps its content.
    if (!written || ::rename(staging.c_str(), file.c_str()) != 0) {
        ::unlink(staging.c_str());
        throw std::runtime_error("The local copy of the file could not be written.");
    }
}

fs::path userTemporaryFolder(std::string_view name) {
    std::error_code error;
    fs::path temporary = fs::temp_directory_path(error);
    if (error)
        temporary = "/tmp";
    return temporary / (std::string(name) + "-" + std::to_string(::getuid()));
}

} // namespace ferrowyn
