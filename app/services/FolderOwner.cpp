#include "app/services/FolderOwner.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

namespace ferrowyn::FolderOwner {

const char* markerName() {
    return ".owner";
}

void mark(const std::filesystem::path& folder) {
    std::ofstream marker(folder / markerName(), std::ios::trunc);
    marker << static_cast<long long>(::getpid());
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
