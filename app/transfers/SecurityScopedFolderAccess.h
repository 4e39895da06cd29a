#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ferrowyn {

// Access to a folder or file the user chose, held for exactly the span of the work on it. This
// platform grants no per-path access, so the object keeps the chosen path and records whether it is
// still there and readable when the access starts (`didStart`); the work then succeeds or fails on
// its own. A bookmark is the path as text; it resolves while something exists at that path.
class SecurityScopedFolderAccess {
public:
    explicit SecurityScopedFolderAccess(std::filesystem::path url,
                                        const std::optional<std::string>& bookmark = std::nullopt);
    ~SecurityScopedFolderAccess();
    SecurityScopedFolderAccess(const SecurityScopedFolderAccess&) = delete;
    SecurityScopedFolderAccess& operator=(const SecurityScopedFolderAccess&) = delete;
    SecurityScopedFolderAccess(SecurityScopedFolderAccess&& other) noexcept;
    SecurityScopedFolderAccess& operator=(SecurityScopedFolderAccess&&) = delete;

    // The path in use: the bookmark's when it resolved, else the one given.
    const std::filesystem::path& url() const { return url_; }
    // Whether the path was there and readable when the access started.
    bool didStart() const { return didStart_; }
    // Whether the access is still held (started and not yet given back).
    bool isAccessing() const { return accessing_; }
    // Gives the access back; later calls (and destruction) do nothing more.
    void stopAccessing();

    static std::optional<std::filesystem::path> resolveBookmark(const std::optional<std::string>& bookmark);
    // None when nothing is at the path.
    static std::optional<std::string> makeBookmark(const std::filesystem::path& url);

private:
    std::filesystem::path url_;
    bool didStart_ = false;
    bool accessing_ = false;
};

} // namespace ferrowyn
