#pragma once

#include "core/Cancellation.h"
#include "core/S3XmlCodec.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <sys/types.h>

namespace ferrowyn::core {

class S3Client;

// Fetches one object with GetObject, into memory or into a local file. The body is read in chunks of
// at most `chunkSize` bytes; cancellation is honoured between chunks. Failures are the client's
// S3ClientError unchanged, S3ObjectTransferError (emptyBody, couldNotCreateFile), the file system's
// std::system_error, or CancellationError.
class S3Downloader {
public:
    // A fraction from 0.0 to 1.0, called on the downloading thread: 0.0 when the response arrives,
    // received / Content-Length after each chunk (at most 0.99), 1.0 when the body is complete.
    using ProgressHandler = std::function<void(double)>;

    static constexpr std::size_t chunkSize = 1048576;

    explicit S3Downloader(std::shared_ptr<S3Client> client) : client_(std::move(client)) {}

    const std::shared_ptr<S3Client>& client() const { return client_; }

    // The object's bytes, or those of `range` (sent unchanged as the Range header).
    std::string downloadData(const std::string& key, const std::string& bucket,
                             const std::optional<std::string>& range = std::nullopt,
                             const std::optional<std::string>& versionId = std::nullopt,
                             const ProgressHandler& progressHandler = {},
                             const CancellationToken& cancel = {}) const;

    // The object's bytes with the headers that came with them: what the bytes are (ETag, date, size)
    // comes from the same answer, never from a second request.
    std::pair<std::string, ObjectHead> downloadDataWithHead(const std::string& key, const std::string& bucket,
                                                            const CancellationToken& cancel = {}) const;

    // Streams the object into a private staging file beside the destination (so the final rename
    // never crosses file systems) and renames it over the destination once the whole body is on disk.
    // On any failure or cancellation the destination is left exactly as it was and the staging file
    // is removed. The staging file's name carries this process's id ("<UUID>-<pid>.download"), so
    // one left by a process that was killed is known as stale (removeStaleStagingFiles). Returns the
    // headers of the answer whose body was written.
    ObjectHead downloadToFile(const std::string& key, const std::string& bucket,
                        const std::optional<std::string>& versionId, const std::filesystem::path& destination,
                        const ProgressHandler& progressHandler = {},
                        const CancellationToken& cancel = {}) const;

private:
    std::shared_ptr<S3Client> client_;
};

// Removes the staging files in `folder` (not below it) whose process no longer runs: what a download
// killed mid-file left. Another running process's files are its downloads in progress and stay, and
// so does anything else. Returns how many were removed; never throws.
std::size_t removeStaleStagingFiles(const std::filesystem::path& folder);

// The mode a file this process newly makes gets (0666 less the umask), read without changing the
// umask, which is process-wide; none when it cannot be read. A downloaded file gets it when it is put
// in place (its staging file is private until then).
std::optional<mode_t> newFileMode();

// Where each process notes the folders it makes staging files in, one record per process named by its
// id: "<XDG state home>/Ferrowyn/DownloadStaging". A download writes below whatever folder it was
// given, sub-folders of a bucket included, so the next start learns from the record where a killed
// process may have left its files. Empty when neither XDG_STATE_HOME nor HOME names a folder.
std::filesystem::path stagingRecordsFolder();

// For each record in `records` of a process that no longer runs: the stale staging files of every
// folder it names (removeStaleStagingFiles), then the record itself. A running process's record and
// files stay. Returns how many files were removed; never throws.
std::size_t removeRecordedStaleStagingFiles(const std::filesystem::path& records = stagingRecordsFolder());

} // namespace ferrowyn::core
