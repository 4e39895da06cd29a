#pragma once

#include "app/model/UploadItem.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ferrowyn {

// The rules of the upload queue that need no view: keys, retries, the local-file checks and the
// overall progress. Pure functions, usable from any thread.
namespace UploadRules {

inline constexpr std::size_t bulkThreshold = 100; // a batch of more files is a bulk batch
inline constexpr std::size_t uploadsInFlight = 10;
inline constexpr int maximumAttempts = 3;
inline constexpr double progressInterval = 0.1; // seconds between forwarded progress values

// Between a folder path and a file name, and after a folder marker's key: keys go on the wire as
// given, so this is one "/" for every provider.
inline constexpr const char* folderSeparator = "/";
// The view model's property the window sets: an upload onto names the open folder already shows asks
// before it replaces them. Without a window (tests of the view model alone) nothing asks.
inline constexpr const char* asksBeforeReplacingProperty = "asksBeforeReplacingOnUpload";

// prefix + file name, or prefix + folder name + "/" + file name. No separator after the prefix.
std::string objectKey(const std::string& prefix, const std::optional<std::string>& folderName,
                      const std::string& fileName);
// The keys of a folder path's levels: "docs/Photos", "docs/Photos/2020" for prefix "docs/" and
// "Photos/2020"; empty parts dropped.
std::vector<std::string> folderMarkerKeys(const std::string& prefix, const std::string& folderName);

// A local file that cannot be sent. what() is the text the row shows.
class FileError : public std::runtime_error {
public:
    enum class Code { notFound = 1, notReadable = 2, noSize = 3 };
    explicit FileError(Code code);
    Code code() const { return code_; }

private:
    Code code_;
};

// What the checks before sending found: the size and the modification time of the file.
struct LocalFileFacts {
    std::int64_t size = 0;
    std::optional<std::chrono::system_clock::time_point> modified;
};
// Throws FileError: "File not found", "File not readable", "Cannot determine file size".
LocalFileFacts checkLocalFile(const std::filesystem::path& file);

// Worth another attempt: a transfer that failed on the way (connection lost or refused, timed out),
// decided from the storage error's kind, never its words. Throttling and busy answers (429, 503, 504)
// are already tried again by the client with its own back-off before they reach the queue.
bool isRetryable(const std::exception& error);
// The text a failed item shows: a storage error's user text, else what().
std::string failureText(const std::exception& error);
// Wait before attempt `attempt + 1`: 2 to the power `attempt` units.
std::chrono::milliseconds retryDelay(int attempt, std::chrono::milliseconds unit);

// The overall fraction of a normal batch: finished, cancelled and failed items count 1, the others
// their progress clamped to 0...1; 0 for no item.
double overallFraction(const std::vector<UploadItem>& items);
// "Uploading 1 file (40%)", "Uploading 250 files (12%, 3 failed)".
std::string progressTitle(std::int64_t files, double fraction, std::int64_t failed, bool bulk);

} // namespace UploadRules

} // namespace ferrowyn
