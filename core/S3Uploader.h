#pragma once

#include "core/Cancellation.h"
#include "core/HttpMessage.h"
#include "core/S3TransferPlanner.h"
#include "core/S3XmlCodec.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ferrowyn::core {

class S3Client;

// What the server answered when it stored the upload.
struct S3StoredUpload {
    std::uint64_t size = 0;
    // A single request's answer's Date, when it sent one: the server's clock as it stored the object.
    // None for a multipart upload, which a server may date by its start.
    std::optional<S3Time> date{};
};

// Writes one object from a file, following a plan of the transfer planner: one PutObject, or a
// multipart upload with a few parts in flight at once (S3PartsInFlight). The file is streamed: a part
// is read from the file while it is sent, so memory is bounded by the parts in flight, not the object.
// A multipart upload that fails or is cancelled is aborted before the call fails, so no incomplete
// upload stays behind.
class S3Uploader {
public:
    // Fractions from 0 to 1, rising, on the calling thread: 0 first, then as parts finish, then 1 when
    // the object is stored.
    using ProgressHandler = std::function<void(double fraction)>;

    // `partsInFlight`: how many parts of a multipart upload are sent at once (at least 1). The default
    // is measured: against a server 20 ms away that carries 50 MB/s a connection, 8 parts at once move
    // a 128 MiB file 1.7 times as fast as 4; memory stays bounded by the parts in flight.
    explicit S3Uploader(S3Client& client, std::size_t partsInFlight = 8)
        : client_(&client), partsInFlight_(partsInFlight < 1 ? 1 : partsInFlight) {}

    S3Client& client() const { return *client_; }

    // The object is the whole file as it is when the call starts. Throws S3ClientError (an
    // unreadable file is invalidRequest), S3TransferError, or CancellationError.
    S3StoredUpload upload(const std::string& filePath, const std::string& key, const std::string& bucket,
                const std::string& contentType, const S3UploadPlan& plan,
                const ProgressHandler& progress = {}, const CancellationToken& cancel = {}) const;

    // The same from bytes held in memory (small callers): each part is copied out of `data` into a
    // buffer of its own just before it is sent.
    S3StoredUpload uploadData(const std::string& data, const std::string& key, const std::string& bucket,
                    const std::string& contentType, const S3UploadPlan& plan, const ProgressHandler& progress,
                    const CancellationToken& cancel) const;

private:
    // Sends one upload whose bytes `partBody` hands out by range.
    S3StoredUpload send(std::uint64_t size,
              const std::function<HttpBody(std::uint64_t offset, std::uint64_t length)>& partBody,
              const std::string& key, const std::string& bucket, const std::string& contentType,
              const S3UploadPlan& plan, const ProgressHandler& progress,
              const CancellationToken& cancel) const;

    S3Client* client_;
    std::size_t partsInFlight_;
};

} // namespace ferrowyn::core
