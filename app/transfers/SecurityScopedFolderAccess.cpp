/*
 * Settles once, at construction, which path to use and whether it can be read, then only tracks
 * whether the access is still held. A bookmark that resolves wins over the given path.
 */
#include "app/transfers/SecurityScopedFolderAccess.h"

#include <unistd.h>

#include <system_error>
#include <utility>

namespace ferrowyn {

namespace fs = std::filesystem;

SecurityScopedFolderAccess::SecurityScopedFolderAccess(fs::path url, const std::optional<std::string>& bookmark)
    : url_(resolveBookmark(bookmark).value_or(std::move(url))) {
    std::error_code error;
    didStart_ = fs::exists(url_, error) && ::access(url_.c_str(), R_OK) == 0;
    accessing_ = didStart_;
}

SecurityScopedFolderAccess::~SecurityScopedFolderAccess() {
    stopAccessing();
}

SecurityScopedFolderAccess::SecurityScopedFolderAccess(SecurityScopedFolderAccess&& other) noexcept
    : url_(std::move(other.url_)), didStart_(other.didStart_), accessing_(std::exchange(other.accessing_, false)) {}

void SecurityScopedFolderAccess::stopAccessing() {
    accessing_ = false;
}

std::optional<fs::path> SecurityScopedFolderAccess::resolveBookmark(const std::optional<std::string>& bookmark) {
    if (!bookmark || bookmark->empty())
        return std::nullopt;
    std::error_code error;
    const fs::path path(*bookmark);
    if (!fs::exists(path, error))
        return std::nullopt;
    return path;
}

std::optional<std::string> SecurityScopedFolderAccess::makeBookmark(const fs::path& url) {
    std::error_code error;
    if (url.empty() || !fs::exists(url, error))
        return std::nullopt;
    // An absolute path keeps the bookmark independent of the working directory it was made in.
    return fs::absolute(url, error).string();
}

} // namespace ferrowyn
