#include "app/services/FolderOwner.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

namespace ferrowyn::FolderOwner {

namespace {

// The name a folder is made under before it is renamed into place; its parent's clean-up, which
// looks only at its own names, passes it by.
constexpr const char* makingPrefix = ".ferrowyn-making-";

} // namespace

const char* markerName() {
    return ".owner";
}

void mark(const std::filesystem::path& folder) {
    std::ofstream marker(folder / markerName(), std::ios::trunc);
    marker << static_cast<long long>(::getpid());
}

std::error_code makeOwned(const std::filesystem::path& parent, const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path making = parent / (std::string(makingPrefix) + name);
    if (!fs::create_directory(making, error) && !error)
        error = std::make_error_code(std::errc::file_exists);
    if (error)
        return error;
    fs::permissions(making, fs::perms::owner_all, fs::perm_options::replace, error);
    if (!error) {
        mark(making);
        if (owner(making) != static_cast<std::int64_t>(::getpid()))
            error = std::make_error_code(std::errc::io_error);
    }
    if (!error)
        fs::rename(making, parent / name, error);
    if (error) {
        std::error_code ignored;
        fs::remove_all(making, ignored);
    }
    return error;
}

void removeAbandoned(const std::filesystem::path& parent) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        if (!it->path().filename().string().starts_with(makingPrefix))
            continue;
        // One without a marker yet is still being made.
        if (owner(it->path()) > 0 && !ownerRuns(it->path())) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

std::int64_t owner(const std::filesystem::path& folder) {
    std::ifstream marker(folder / markerName());
    long long pid = 0;
    if (!(marker >> pid) || pid <= 0)
        return 0;
    return pid;
}

bool ownerRuns(const std::filesystem::path& folder) {
    const std::int64_t pid = owner(folder);
    if (pid <= 0)
        return false;
    if (pid == static_cast<std::int64_t>(::getpid()))
        return true;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace ferrowyn::FolderOwner
