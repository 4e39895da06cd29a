#include "core/S3Uploader.h"

#include "core/S3ClientError.h"
#include "core/S3Operations.h"
#include "core/S3PartsInFlight.h"
#include "core/S3TransferError.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ferrowyn::core {

namespace {

std::uint64_t regularFileSize(const std::string& path, const char* operation) {
    struct stat st {};
    std::string problem;
    if (::stat(path.c_str(), &st) != 0)
        problem = "The upload file could not be read: " + std::string(std::strerror(errno));
    else if (!S_ISREG(st.st_mode))
        problem = "The upload file is not a regular file.";
    if (!problem.empty()) {
        S3ClientError::Details d;
        d.kind = S3ClientError::Kind::invalidRequest;
        d.operation = operation;
        d.message = std::move(problem);
        throw S3ClientError(std::move(d));
    }
    return static_cast<std::uint64_t>(st.st_size);
}

void report(const S3Uploader::ProgressHandler& progress, double fraction) {
    if (progress)
        progress(fraction);
}

} // namespace

S3StoredUpload S3Uploader::upload(const std::string& filePath, const std::string& key, const std::string& bucket,
                        const std::string& contentType, const S3UploadPlan& plan,
                        const ProgressHandler& progress, const CancellationToken& cancel) const {
    throwIfCancelled(cancel);
    if (plan.multipart && plan.partSize <= 0)
        throw std::invalid_argument("A multipart upload needs a positive part size.");
    const std::uint64_t size =
        regularFileSize(filePath, plan.multipart ? "CreateMultipartUpload" : "PutObject");
    // The transport reads the range piece by piece while sending: one part is never held whole.
    return send(
        size,
        [&](std::uint64_t offset, std::uint64_t length) -> HttpBody {
            return FileRangeBody{filePath, offset, length};
        },
        key, bucket, contentType, plan, progress, cancel);
}

S3StoredUpload S3Uploader::uploadData(const std::string& data, const std::string& key, const std::string& bucket,
                            const std::string& contentType, const S3UploadPlan& plan,
                            const ProgressHandler& progress, const CancellationToken& cancel) const {
    throwIfCancelled(cancel);
    if (plan.multipart && plan.partSize <= 0)
        throw std::invalid_argument("A multipart upload needs a positive part size.");
    return send(
        data.size(),
        [&](std::uint64_t offset, std::uint64_t length) -> HttpBody { return data.substr(offset, length); },
        key, bucket, contentType, plan, progress, cancel);
}

S3StoredUpload S3Uploader::send(std::uint64_t size,
                      const std::function<HttpBody(std::uint64_t offset, std::uint64_t length)>& partBody,
                      const std::string& key, const std::string& bucket, const std::string& contentType,
                      const S3UploadPlan& plan, const ProgressHandler& progress,
                      const CancellationToken& cancel) const {
    report(progress, 0.0);

    S3Operations operations(*client_);
    SendOptions options;
    options.cancel = cancel;

    if (!plan.multipart) {
        PutObjectRequest put;
        put.bucket = bucket;
        put.key = key;
        put.body = partBody(0, size);
        put.headers.contentType = contentType;
        const PutObjectResult stored = operations.putObject(std::move(put), options);
        report(progress, 1.0);
        return {size, stored.date};
    }

    CreateMultipartUploadRequest create;
    create.bucket = bucket;
    create.key = key;
    create.headers.contentType = contentType;
    const CreateMultipartUploadResult created = operations.createMultipartUpload(create, options);
    if (!created.uploadId)
        throw S3TransferError::missingUploadID();
    const std::string& uploadId = *created.uploadId;
    // A multipart object is dated as its server sees fit (by the upload's start, for some): read it back.
    const S3StoredUpload stored{size, std::nullopt};

    try {
        const auto partSize = static_cast<std::uint64_t>(plan.partSize);
        const std::uint64_t partCount = std::max<std::uint64_t>(1, (size + partSize - 1) / partSize);
        std::vector<CompletedPart> parts(static_cast<std::size_t>(partCount));
        // Each part in flight reads (or copies) only its own range, so memory is bounded by the parts
        // in flight, whatever the size of the object.
        S3PartsInFlight::run(
            static_cast<std::size_t>(partCount), partsInFlight_,
            [&](std::size_t index, const CancellationToken& stop) {
                const std::uint64_t offset = index * partSize;
                const int partNumber = static_cast<int>(index + 1);
                UploadPartRequest part;
                part.bucket = bucket;
                part.key = key;
                part.uploadId = uploadId;
                part.partNumber = partNumber;
                part.body = partBody(offset, std::min(partSize, size - offset));
                SendOptions partOptions;
                partOptions.cancel = stop;
                const UploadPartResult uploaded = operations.uploadPart(std::move(part), partOptions);
                if (!uploaded.eTag)
                    throw S3TransferError::missingPartETag(partNumber);
                parts[index] = CompletedPart{partNumber, *uploaded.eTag, {}};
            },
            [&](std::size_t done) {
                report(progress, static_cast<double>(done) / static_cast<double>(partCount));
            },
            cancel);
        throwIfCancelled(cancel);
        CompleteMultipartUploadRequest complete;
        complete.bucket = bucket;
        complete.key = key;
        complete.uploadId = uploadId;
        complete.parts = std::move(parts);
        // Not cancellable once sent: an interrupted completion may still have stored the object.
        operations.completeMultipartUpload(complete);
    } catch (...) {
        // The stored parts would otherwise stay behind, billed and invisible. A failing abort must
        // not hide why the upload failed.
        try {
            operations.abortMultipartUpload({bucket, key, uploadId});
        } catch (...) {
            // The upload's own failure is the one to report, as the comment above says.
        }
        throw;
    }
    report(progress, 1.0);
    return stored;
}

} // namespace ferrowyn::core
