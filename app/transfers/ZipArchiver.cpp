#include "app/transfers/ZipArchiver.h"

#include "app/services/FolderOwner.h"
#include "app/transfers/DistinctLocalNames.h"
#include "core/Cancellation.h"
#include "core/S3Downloader.h"
#include "core/UnicodeText.h"
#include "core/Uuid.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>

#include <algorithm>
#include <map>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace ferrowyn {

namespace {

namespace fs = std::filesystem;

// Entry names below the top folder, sorted so that an archive of the same files is always the same.
struct Entry {
    std::string name; // "top/a/b.txt", or "top/a/" for a folder
    fs::path file;    // empty for a folder
};

// One local name as an entry name part: valid UTF-8 (a byte that is not part of a well-formed
// character, overlong forms and surrogates included, becomes U+FFFD, so the UTF-8 flag is true) and
// no backslash, which some extractors read as a separator and which could then climb out with "..".
std::string entryPart(std::string_view name) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t size = name.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            out += lead == '\\' ? '_' : static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t code = 0;
        char32_t least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07, least = 0x10000;
        }
        bool whole = length > 0 && i + length <= size;
        for (std::size_t k = 1; whole && k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                whole = false;
            else
                code = (code << 6) | (s[i + k] & 0x3F);
        }
        if (whole && code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
            out.append(name.substr(i, length));
            i += length;
        } else {
            out.append(replacement);
            ++i;
        }
    }
    return out;
}

// Two names that a case-insensitive or normalising file system holds as one are the same place.
std::string foldedIdentity(std::string_view path) {
    return core::caseFolded(core::canonicalForm(path));
}

std::vector<Entry> entriesOf(const fs::path& sourceFolder, ZipProcessHolder& holder,
                             std::vector<RenamedEntry>& renamed) {
    std::vector<ZipSource> found;
    for (auto it = fs::recursive_directory_iterator(sourceFolder); it != fs::recursive_directory_iterator();
         ++it) {
        if (holder.isCancelled())
            throw core::CancellationError();
        const std::string relative = it->path().lexically_relative(sourceFolder).generic_string();
        const fs::file_status status = it->symlink_status();
        if (fs::is_directory(status))
            found.push_back({relative, true});
        else if (fs::is_regular_file(status))
            found.push_back({relative, false});
        // Anything else (links, sockets) was not downloaded by us and is left out.
    }
    std::vector<Entry> entries;
    for (ZipEntryName& entry : zipEntryNames(sourceFolder.filename().string(), std::move(found), renamed))
        entries.push_back({std::move(entry.name), entry.isFolder ? fs::path() : sourceFolder / entry.local});
    return entries;
}

} // namespace

std::vector<ZipEntryName> zipEntryNames(std::string_view topName, std::vector<ZipSource> sources,
                                        std::vector<RenamedEntry>& renamed) {
    const std::string top = entryPart(topName);
    std::vector<ZipEntryName> entries{{std::string(), top + "/", true}};
    // A folder sorts before what it holds, so its entry name is known when its contents are named.
    std::sort(sources.begin(), sources.end(), [](const ZipSource& a, const ZipSource& b) { return a.local < b.local; });
    DistinctLocalNames names(foldedIdentity);
    names.claim(top, true);
    std::map<std::string, std::string> folderNames{{std::string(), top}};
    for (const ZipSource& item : sources) {
        const std::size_t slash = item.local.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : item.local.substr(0, slash);
        const std::string last = slash == std::string::npos ? item.local : item.local.substr(slash + 1);
        const auto parentName = folderNames.find(parent);
        if (parentName == folderNames.end())
            continue; // below a folder that was not listed: not ours
        const std::string wanted = parentName->second + "/" + entryPart(last);
        const std::string name = names.claim(wanted, item.isFolder);
        if (name != parentName->second + "/" + last)
            renamed.emplace_back(item.local, name.substr(top.size() + 1));
        if (item.isFolder) {
            folderNames[item.local] = name;
            entries.push_back({item.local, name + "/", true});
        } else {
            entries.push_back({item.local, name, false});
        }
    }
    std::sort(entries.begin() + 1, entries.end(),
              [](const ZipEntryName& a, const ZipEntryName& b) { return a.name < b.name; });
    return entries;
}

namespace {

int stopWhenCancelled(zip_t*, void* state) {
    return static_cast<ZipProcessHolder*>(state)->isCancelled() ? 1 : 0;
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Renames `from` to `to` unless something is at `to` (then false, nothing moved). Where the file
// system cannot rename so, a hard link does the same: it too fails when the name is taken.
bool renameUnlessTaken(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        throw fs::filesystem_error("Cannot move the archive into place", from, to,
                                   std::error_code(errno, std::generic_category()));
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            return false;
        throw fs::filesystem_error("Cannot move the archive into place", from, to,
                                   std::error_code(errno, std::generic_category()));
    }
    ::unlink(from.c_str());
    return true;
}

// Puts `file` at `destination`, or, keeping what is there, at the first free numbered name beside it.
fs::path placeFile(const fs::path& file, const fs::path& destination, ExistingArchive existing) {
    if (existing == ExistingArchive::replace) {
        fs::rename(file, destination);
        return destination;
    }
    const std::string name = destination.filename().string();
    for (int n = 1;; ++n) {
        const fs::path candidate = n == 1 ? destination : destination.parent_path() / numberedName(name, n);
        if (renameUnlessTaken(file, candidate))
            return candidate;
    }
}

} // namespace

fs::path makeZipStagingFolder() {
    const std::string name = std::string(zipStagingPrefix) + core::Uuid::random().toString();
    const fs::path folder = fs::temp_directory_path() / name;
    // Private, and made and marked as one step: another instance's sweep never takes it for a leftover.
    if (const std::error_code error = FolderOwner::makeOwned(fs::temp_directory_path(), name))
        throw fs::filesystem_error("Cannot create the folder", folder, error);
    return folder;
}

void removeZipStagingFolders(bool alsoOwn) {
    std::error_code error;
    FolderOwner::removeAbandoned(fs::temp_directory_path(error));
    for (fs::directory_iterator it(fs::temp_directory_path(error), error), end; !error && it != end;
         it.increment(error)) {
        if (!it->path().filename().string().starts_with(zipStagingPrefix))
            continue;
        const bool own = FolderOwner::owner(it->path()) == static_cast<std::int64_t>(::getpid());
        if (own ? alsoOwn : !FolderOwner::ownerRuns(it->path())) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

std::string keptArchiveText(const fs::path& existing, const fs::path& placedAt) {
    return "Kept the existing " + existing.filename().string() + "; this archive is " +
           placedAt.filename().string();
}

// Puts the finished archive at the destination: a rename, or across file systems a copy into a
// staging file beside the destination that is then renamed, so the destination is never half-written.
// The copy checks the stop switch between blocks; a cancel leaves the destination as it was.
fs::path moveArchiveIntoPlace(const fs::path& archiveFile, const fs::path& destination,
                              ZipProcessHolder& holder, ExistingArchive existing) {
    if (holder.isCancelled())
        throw core::CancellationError();
    try {
        return placeFile(archiveFile, destination, existing);
    } catch (const fs::filesystem_error& error) {
        if (error.code() != std::errc::cross_device_link)
            throw fs::filesystem_error("Cannot move the archive into place", archiveFile, destination,
                                       error.code());
    }
    fs::path placed;
    fs::path staging = destination;
    staging += ".ferrowyn-part";
    try {
        std::ifstream in(archiveFile, std::ios::binary);
        if (!in)
            throw fs::filesystem_error("Cannot read the archive", archiveFile,
                                       std::make_error_code(std::errc::io_error));
        std::ofstream out(staging, std::ios::binary | std::ios::trunc);
        if (!out)
            throw fs::filesystem_error("Cannot write the archive", staging,
                                       std::make_error_code(std::errc::io_error));
        std::vector<char> block(1 << 20);
        while (in) {
            if (holder.isCancelled())
                throw core::CancellationError();
            in.read(block.data(), static_cast<std::streamsize>(block.size()));
            out.write(block.data(), in.gcount());
            if (!out)
                throw fs::filesystem_error("Cannot write the archive", staging,
                                           std::make_error_code(std::errc::no_space_on_device));
        }
        out.close();
        if (!out || in.bad())
            throw fs::filesystem_error("Cannot write the archive", staging, std::make_error_code(std::errc::io_error));
        if (holder.isCancelled())
            throw core::CancellationError();
        placed = placeFile(staging, destination, existing);
    } catch (...) {
        removeQuietly(staging);
        throw;
    }
    removeQuietly(archiveFile);
    return placed;
}

std::vector<RenamedEntry> createZipArchive(const fs::path& sourceFolder, const fs::path& archiveFile,
                                           ZipProcessHolder& holder, const fs::path& destination,
                                           ExistingArchive existing, fs::path* placedAt) {
    if (fs::exists(fs::symlink_status(archiveFile)))
        fs::remove(archiveFile);
    if (holder.isCancelled())
        throw core::CancellationError();

    std::vector<RenamedEntry> renamed;
    const std::vector<Entry> entries = entriesOf(sourceFolder, holder, renamed);

    int openError = 0;
    zip_t* archive = zip_open(archiveFile.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (!archive)
        throw ZipArchiveError(openError);
    const auto fail = [&](bool cancelled, int code) {
        zip_discard(archive);
        removeQuietly(archiveFile);
        if (cancelled || holder.isCancelled())
            throw core::CancellationError();
        throw ZipArchiveError(code);
    };

    const mode_t mode = core::newFileMode().value_or(0644);
    const zip_uint32_t fileAttributes =
        (static_cast<zip_uint32_t>(S_IFREG | mode) << 16) | ((mode & S_IWUSR) ? 0u : 1u); // 1: read-only
    for (const Entry& entry : entries) {
        if (holder.isCancelled())
            fail(true, 0);
        zip_int64_t index = -1;
        if (entry.file.empty()) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // Read when the archive is written, block by block.
            zip_source_t* source = zip_source_file(archive, entry.file.c_str(), 0, -1);
            if (!source)
                fail(false, zip_error_code_zip(zip_get_error(archive)));
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0)
                zip_source_free(source);
            // The staged file is private; the archive's entry gets the mode a downloaded file gets.
            if (index >= 0 && zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                                               ZIP_OPSYS_UNIX, fileAttributes) != 0)
                fail(false, zip_error_code_zip(zip_get_error(archive)));
        }
        if (index < 0)
            fail(false, zip_error_code_zip(zip_get_error(archive)));
    }

    // Checked by the library while it writes, between blocks of each file.
    zip_register_cancel_callback_with_state(archive, stopWhenCancelled, nullptr, &holder);
    if (zip_close(archive) != 0)
        fail(false, zip_error_code_zip(zip_get_error(archive)));
    if (holder.isCancelled()) {
        removeQuietly(archiveFile);
        throw core::CancellationError();
    }
    const fs::path placed = moveArchiveIntoPlace(archiveFile, destination, holder, existing);
    if (placedAt)
        *placedAt = placed;
    return renamed;
}

} // namespace ferrowyn
