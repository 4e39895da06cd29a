#pragma once

// Reads a zip archive back with libzip, for tests that compare what an archive holds.

#include <zip.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace ferrowyn::test {

// Every entry of the archive: name -> bytes. Folder entries (names ending in "/") are kept, with no
// bytes, only when `withFolders` is set. Throws when the archive cannot be opened.
inline std::map<std::string, std::string> zipEntries(const std::filesystem::path& path,
                                                     bool withFolders = false) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive)
        throw std::runtime_error("cannot open " + path.string() + ": libzip error " + std::to_string(error));
    std::map<std::string, std::string> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, i, 0, &stat);
        const std::string name = stat.name;
        if (name.ends_with("/") && !withFolders)
            continue;
        std::string bytes(stat.size, '\0');
        if (stat.size > 0) {
            zip_file_t* file = zip_fopen_index(archive, i, 0);
            const zip_int64_t read = file ? zip_fread(file, bytes.data(), stat.size) : -1;
            if (file)
                zip_fclose(file);
            if (read != static_cast<zip_int64_t>(stat.size))
                bytes = "<unreadable entry>";
        }
        entries[name] = bytes;
    }
    zip_close(archive);
    return entries;
}

} // namespace ferrowyn::test
