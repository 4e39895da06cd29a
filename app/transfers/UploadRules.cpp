/*
 * Holds the upload queue's stateless decisions, each worked out from its arguments alone, apart
 * from the file check, which asks the file system. Names become object keys and folder marker keys
 * by plain string joining. A local file is checked in three steps, each failure thrown as a
 * FileError carrying its own text. The remaining functions classify a caught error, space out the
 * attempts and turn item states into a fraction and a title.
 */
#include "app/transfers/UploadRules.h"

#include "app/storage/S3ServiceError.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace ferrowyn::UploadRules {

namespace fs = std::filesystem;

std::string objectKey(const std::string& prefix, const std::optional<std::string>& folderName,
                      const std::string& fileName) {
    if (!folderName)
        return prefix + fileName;
    return prefix + *folderName + folderSeparator + fileName;
}

// Walks the path one "/" at a time and extends the previous level, so parents come before
// children. The last part ends at the string's size, which puts start one past it and ends the
// loop. "Photos//2020" gives "Photos" and "Photos/2020"; an empty name gives no keys.
std::vector<std::string> folderMarkerKeys(const std::string& prefix, const std::string& folderName) {
    std::vector<std::string> keys;
    std::string path;
    std::size_t start = 0;
    while (start <= folderName.size()) {
        const std::size_t slash = std::min(folderName.find('/', start), folderName.size());
        const std::string part = folderName.substr(start, slash - start);
        start = slash + 1;
        if (part.empty())
            continue;
        path = path.empty() ? part : path + "/" + part;
        keys.push_back(prefix + path);
    }
    return keys;
}

namespace {

const char* fileErrorText(FileError::Code code) {
    switch (code) {
    case FileError::Code::notFound:
        return "File not found";
    case FileError::Code::notReadable:
        return "File not readable";
    case FileError::Code::noSize:
        break;
    }
    return "Cannot determine file size";
}

} // namespace

FileError::FileError(Code code) : std::runtime_error(fileErrorText(code)), code_(code) {}

LocalFileFacts checkLocalFile(const fs::path& file) {
    std::error_code error;
    // With an error code passed in, exists() returns false instead of throwing, so a path that
    // cannot be examined also counts as not found.
    if (!fs::exists(file, error))
        throw FileError(FileError::Code::notFound);
    if (::access(file.c_str(), R_OK) != 0)
        throw FileError(FileError::Code::notReadable);
    struct stat attributes {};
    // A folder passes both checks above, so the file type is tested here and a folder ends as
    // noSize.
    if (::stat(file.c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode))
        throw FileError(FileError::Code::noSize);
    LocalFileFacts facts;
    facts.size = static_cast<std::int64_t>(attributes.st_size);
    facts.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(attributes.st_mtim.tv_sec) + std::chrono::nanoseconds(attributes.st_mtim.tv_nsec)));
    return facts;
}

bool isRetryable(const std::exception& error) {
    const auto* service = dynamic_cast<const S3ServiceError*>(&error);
    return service && service->innermost().kind() == S3ServiceError::Kind::networkError;
}

std::string failureText(const std::exception& error) {
    if (const auto* service = dynamic_cast<const S3ServiceError*>(&error))
        return service->errorDescription();
    return error.what();
}

std::chrono::milliseconds retryDelay(int attempt, std::chrono::milliseconds unit) {
    // The clamp keeps the shift defined and the wait bounded: a negative attempt waits one unit,
    // and anything above 16 waits 65536 units. Attempt 3 with a 500 ms unit waits 4 s.
    return unit * (1 << std::clamp(attempt, 0, 16));
}

double overallFraction(const std::vector<UploadItem>& items) {
    if (items.empty())
        return 0;
    double sum = 0;
    for (const UploadItem& item : items) {
        // A NaN would pass through the clamp and spoil the whole sum, so a progress that is not
        // finite adds nothing. One finished item, one at 0.5 and one at NaN give 1.5 / 3 = 0.5.
        if (item.isFinished || item.isCancelled || item.error)
            sum += 1;
        else if (std::isfinite(item.progress))
            sum += std::clamp(item.progress, 0.0, 1.0);
    }
    return sum / static_cast<double>(items.size());
}

std::string progressTitle(std::int64_t files, double fraction, std::int64_t failed, bool bulk) {
    const std::string filesText = files == 1 ? "1 file" : std::to_string(files) + " files";
    // The cast cuts the fraction off, so 0.999 shows as 99% and not as 100%.
    const auto percent = static_cast<std::int64_t>(std::clamp(fraction, 0.0, 1.0) * 100);
    std::string title = "Uploading " + filesText + " (" + std::to_string(percent) + "%";
    if (bulk && failed >= 1)
        title += ", " + std::to_string(failed) + " failed";
    return title + ")";
}

} // namespace ferrowyn::UploadRules
