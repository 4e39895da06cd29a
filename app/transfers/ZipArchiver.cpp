#include "app/transfers/ZipArchiver.h"

#include "core/Cancellation.h"

#include <zip.h>

#include <algorithm>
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

std::vector<Entry> entriesOf(const fs::path& sourceFolder, ZipProcessHolder& holder) {
    const std::string top = sourceFolder.filename().string();
    std::vector<Entry> entries{{top + "/", {}}};
    std::vector<Entry> below;
    for (auto it = fs::recursive_directory_iterator(sourceFolder); it != fs::recursive_directory_iterator();
         ++it) {
        if (holder.isCancelled())
            throw core::CancellationError();
        const fs::path relative = it->path().lexically_relative(sourceFolder);
        const fs::file_status status = it->symlink_status();
        if (fs::is_directory(status))
            below.push_back({top + "/" + relative.generic_string() + "/", {}});
        else if (fs::is_regular_file(status))
            below.push_back({top + "/" + relative.generic_string(), it->path()});
        // Anything else (links, sockets) was not downloaded by us and is left out.
    }
    std::sort(below.begin(), below.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    entries.insert(entries.end(), below.begin(), below.end());
    return entries;
}

int stopWhenCancelled(zip_t*, void* state) {
    return static_cast<ZipProcessHolder*>(state)->isCancelled() ? 1 : 0;
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

} // namespace

// Puts the finished archive at the destination: a rename, or across file systems a copy into a
// staging file beside the destination that is then renamed, so the destination is never half-written.
// The copy checks the stop switch between blocks; a cancel leaves the destination as it was.
void moveArchiveIntoPlace(const fs::path& archiveFile, const fs::path& destination, ZipProcessHolder& holder) {
    if (holder.isCancelled())
        throw core::CancellationError();
    std::error_code error;
    fs::rename(archiveFile, destination, error);
    if (!error)
        return;
    if (error != std::errc::cross_device_link)
        throw fs::filesystem_error("Cannot move the archive into place", archiveFile, destination, error);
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
        fs::rename(staging, destination);
    } catch (...) {
        removeQuietly(staging);
        throw;
    }
    removeQuietly(archiveFile);
}

void createZipArchive(const fs::path& sourceFolder, const fs::path& archiveFile, ZipProcessHolder& holder,
                      const fs::path& destination) {
    if (fs::exists(fs::symlink_status(archiveFile)))
        fs::remove(archiveFile);
    if (holder.isCancelled())
        throw core::CancellationError();

    const std::vector<Entry> entries = entriesOf(sourceFolder, holder);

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
    moveArchiveIntoPlace(archiveFile, destination, holder);
}

} // namespace ferrowyn
