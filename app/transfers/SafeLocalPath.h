#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace ferrowyn {

// A storage-side name that cannot be made into a local path under the chosen folder.
class LocalObjectPathError : public std::runtime_error {
public:
    enum class Kind {
        unsafePath,  // it would leave the folder, pass through a symbolic link, or is no usable name
        nameTooLong, // one of its parts is longer than the file system allows
    };

    explicit LocalObjectPathError(Kind kind);

    static LocalObjectPathError unsafePath() { return LocalObjectPathError(Kind::unsafePath); }
    static LocalObjectPathError nameTooLong() { return LocalObjectPathError(Kind::nameTooLong); }

    Kind kind() const { return kind_; }
    std::string errorDescription() const { return what(); }
    bool operator==(const LocalObjectPathError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// The local path of `name` (an object key, a bucket name, or a bucket name with ".zip") under `base`:
// the base with its "." and ".." segments removed, followed by the name's non-empty "/"-separated parts
// unchanged. Refused (LocalObjectPathError) when no part is left, when a part is "." or "..", holds a
// control character or is longer than the file system allows, when an existing part of the path is a
// symbolic link, or when the resolved path does not lie inside the resolved base. Creates nothing;
// reads only file-system metadata, so a link made after the call is not seen.
std::filesystem::path safeLocalURL(const std::filesystem::path& base, std::string_view name);

} // namespace ferrowyn
