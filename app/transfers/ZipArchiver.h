#pragma once

#include "app/transfers/DistinctLocalNames.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

// The stop switch of one zip archive in the making, shared by every copy of its download session.
// The archiver checks it between entries and between the blocks it writes; cancel() may be called
// from any thread and makes the archiver end with core::CancellationError.
class ZipProcessHolder {
public:
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

// The archiver could not write the archive: "Failed to create zip file".
class ZipArchiveError : public std::runtime_error {
public:
    explicit ZipArchiveError(int code) : std::runtime_error("Failed to create zip file"), code_(code) {}
    // The archive library's error code.
    int code() const { return code_; }
    std::string errorDescription() const { return what(); }

private:
    int code_;
};

// One file or folder below the folder being archived: its local path below that folder, "/"-separated.
struct ZipSource {
    std::string local;
    bool isFolder = false;
};

// The entry name given to one local path ("top/a/b.txt", or "top/a/" for a folder; the top folder's own
// entry has the empty local path).
struct ZipEntryName {
    std::string local;
    std::string name;
    bool isFolder = false;
};

// The entry names of an archive of the folder named `top` holding `sources`, the top folder's entry
// first and the rest sorted by name, with each name that had to change (local path below the folder,
// entry name below the top entry). A source below a folder that is not among the sources is left out.
// Every name is valid UTF-8 (bytes of no well-formed character read as U+FFFD), has "/" alone as
// separator (a backslash becomes "_"), and no two name one place once case and normalisation are
// ignored: the later twin is numbered.
std::vector<ZipEntryName> zipEntryNames(std::string_view top, std::vector<ZipSource> sources,
                                        std::vector<RenamedEntry>& renamed);

// Writes a zip archive of `sourceFolder` to `archiveFile`, with the folder itself as the archive's
// top-level entry (unpacking it yields one folder of that name), then puts the archive at
// `destination`, replacing a file there. The files are read as the archive is written (streamed, never
// held in memory); entry names are valid UTF-8 and flagged so, use "/" alone as separator, and never
// name one place twice for a file system that ignores case or normalises names: a local name that
// cannot be stored as it is gets a changed one, and each such change is returned (local path below
// the folder, entry name below the top entry). Archives over 4 GiB or with more than
// 65,535 entries are written in the ZIP64 form. A leftover archive file is removed first. On failure
// or cancellation the partial archive is removed and `destination` is left as it was. Blocking; run
// it off the GUI thread. Throws ZipArchiveError, core::CancellationError or the file system's
// std::filesystem::filesystem_error.
std::vector<RenamedEntry> createZipArchive(const std::filesystem::path& sourceFolder,
                                           const std::filesystem::path& archiveFile, ZipProcessHolder& holder,
                                           const std::filesystem::path& destination);

// Puts a finished archive at `destination` (replacing a file there): a rename, or across file systems a
// copy through a staging file beside it that honours `holder` between blocks. On failure or
// cancellation `destination` is left as it was.
void moveArchiveIntoPlace(const std::filesystem::path& archiveFile, const std::filesystem::path& destination,
                          ZipProcessHolder& holder);

} // namespace ferrowyn
