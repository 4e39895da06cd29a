/*
 * Turns a storage-side name into a path under a base folder or throws. Checks on the text of the
 * parts come first, then the path is built part by part while looking for links, and last the
 * resolved result is compared with the resolved base. The returned path is built on the normalized
 * base, not the resolved one, so links within the base itself stay as the caller wrote them.
 */
#include "app/transfers/SafeLocalPath.h"

#include <unistd.h>

#include <climits>
#include <string>
#include <system_error>
#include <vector>

namespace ferrowyn {

namespace {

const char* describe(LocalObjectPathError::Kind kind) {
    switch (kind) {
    case LocalObjectPathError::Kind::nameTooLong:
        return "A part of the object path is too long for this file system.";
    case LocalObjectPathError::Kind::unsafePath:
        break;
    }
    return "The object path is unsafe.";
}

// The parts are views into name and must not outlive it. "a//b/" gives "a" and "b": the empty
// stretches fail the end > start test.
std::vector<std::string_view> components(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = name.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? name.size() : slash;
        if (end > start)
            parts.push_back(name.substr(start, end - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

bool hasControlCharacter(std::string_view part) {
    // Read as unsigned, UTF-8 bytes from 0x80 up are not mistaken for values below 0x20, as
    // negative chars would be.
    for (const unsigned char c : part)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// The longest file name the file system of `folder` (or of its nearest existing ancestor) allows.
std::size_t nameLimit(std::filesystem::path folder) {
    std::error_code error;
    // The folder may not have been created yet and pathconf needs an existing path, so the nearest
    // ancestor answers for it.
    while (!folder.empty() && !std::filesystem::exists(folder, error)) {
        const std::filesystem::path parent = folder.parent_path();
        if (parent == folder)
            break;
        folder = parent;
    }
    const long limit = ::pathconf(folder.empty() ? "/" : folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both on an error and when there is no fixed limit; NAME_MAX then stands
    // in.
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// `path` without "." and ".." segments and without a trailing separator.
std::filesystem::path standardized(const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    // Normalizing "/a/b/" keeps the trailing separator, which leaves an empty filename;
    // parent_path then gives "/a/b". The root "/" has no relative path and stays as it is.
    if (normal.has_relative_path() && !normal.has_filename())
        normal = normal.parent_path();
    return normal;
}

std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    // weakly_canonical resolves links in the part that exists and only normalizes the rest, so a
    // file still to be downloaded can be resolved too.
    std::filesystem::path result = std::filesystem::weakly_canonical(path, error);
    if (error)
        throw LocalObjectPathError::unsafePath();
    return standardized(result);
}

} // namespace

LocalObjectPathError::LocalObjectPathError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}

std::filesystem::path safeLocalURL(const std::filesystem::path& base, std::string_view name) {
    const std::vector<std::string_view> parts = components(name);
    if (parts.empty())
        throw LocalObjectPathError::unsafePath();
    for (const std::string_view part : parts)
        if (part == "." || part == ".." || hasControlCharacter(part))
            throw LocalObjectPathError::unsafePath();

    const std::filesystem::path standardBase = standardized(base);
    const std::size_t limit = nameLimit(standardBase);
    // The limit counts bytes, not characters: with a limit of 255, 100 characters of three bytes
    // make 300 and are refused.
    for (const std::string_view part : parts)
        if (part.size() > limit)
            throw LocalObjectPathError::nameTooLong();

    const std::filesystem::path baseReference = resolved(standardBase);
    std::filesystem::path result = standardBase;
    for (const std::string_view part : parts) {
        result /= std::string(part);
        std::error_code error;
        // symlink_status looks at the link itself, so a dangling link is caught as well, while a
        // part that does not exist yet passes.
        const std::filesystem::file_status status = std::filesystem::symlink_status(result, error);
        if (!error && std::filesystem::is_symlink(status))
            throw LocalObjectPathError::unsafePath();
    }

    // A base at the root of the file system holds every absolute path.
    std::string prefix = baseReference.string();
    // The closing slash keeps siblings out: base /data/a gives the prefix /data/a/, which
    // /data/ab/x does not start with.
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    if (!resolved(result).string().starts_with(prefix))
        throw LocalObjectPathError::unsafePath();
    return result;
}

} // namespace ferrowyn
