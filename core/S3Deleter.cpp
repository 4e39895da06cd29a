#include "core/S3Deleter.h"

#include "core/S3ClientError.h"
#include "core/S3Endpoint.h"
#include "core/S3ObjectTransferError.h"
#include "core/S3Operations.h"
#include "core/S3PartsInFlight.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace ferrowyn::core {

bool S3Deleter::supportsBatchDelete(std::optional<std::string_view> endpoint) {
    return S3Endpoint::supportsBatchDelete(endpoint);
}

BatchDelete S3Deleter::batchDeleteFor(std::optional<std::string_view> endpoint) {
    if (S3Endpoint::supportsBatchDelete(endpoint))
        return BatchDelete::always;
    return S3Endpoint::isGoogleCloudStorage(endpoint) ? BatchDelete::never : BatchDelete::untilRefused;
}

namespace {

bool namesBatchDelete(std::string_view text) {
    static constexpr std::string_view name = "deleteobjects";
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(name) != std::string::npos;
}

} // namespace

bool S3Deleter::refusesBatchDelete(const S3ClientError& error) {
    if (error.kind() != S3ClientError::Kind::service)
        return false;
    if (error.code() == "NotImplemented" || error.httpStatus() == 501)
        return true;
    if (error.httpStatus() != 400)
        return false;
    return (error.code() && namesBatchDelete(*error.code())) || namesBatchDelete(error.message()) ||
           namesBatchDelete(error.details().bodyExcerpt);
}

std::vector<std::vector<std::string>> S3Deleter::batches(const std::vector<std::string>& keys) {
    std::vector<std::vector<std::string>> pieces;
    pieces.reserve((keys.size() + maxBatchSize - 1) / maxBatchSize);
    for (std::size_t start = 0; start < keys.size(); start += maxBatchSize) {
        const std::size_t end = std::min(keys.size(), start + maxBatchSize);
        pieces.emplace_back(keys.begin() + static_cast<std::ptrdiff_t>(start),
                            keys.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return pieces;
}

void S3Deleter::deleteObject(const std::string& key, const std::string& bucket,
                             const CancellationToken& cancel) {
    DeleteObjectRequest request;
    request.bucket = bucket;
    request.key = key;
    SendOptions options;
    options.cancel = cancel;
    S3Operations(client_).deleteObject(request, options);
}

void S3Deleter::deleteOneByOne(const std::vector<std::string>& keys, const std::string& bucket,
                               const CancellationToken& cancel) {
    if (inFlight_ <= 1 || keys.size() <= 1) {
        for (const auto& key : keys) {
            throwIfCancelled(cancel);
            deleteObject(key, bucket, cancel);
        }
        return;
    }
    S3PartsInFlight::run(
        keys.size(), inFlight_,
        [&](std::size_t index, const CancellationToken& stop) { deleteObject(keys[index], bucket, stop); }, {},
        cancel);
}

void S3Deleter::addFailuresOf(const std::vector<std::string>& piece, const std::string& bucket,
                              const CancellationToken& cancel, std::vector<S3DeleteFailure>& failures) {
    DeleteObjectsRequest request;
    request.bucket = bucket;
    request.quiet = true;
    request.objects.reserve(piece.size());
    for (const auto& key : piece)
        request.objects.push_back(ObjectIdentifier{key, std::nullopt});
    SendOptions options;
    options.cancel = cancel;
    DeleteObjectsResult result = S3Operations(client_).deleteObjects(request, options);
    for (auto& error : result.errors)
        failures.push_back(S3DeleteFailure{std::move(error.key), std::move(error.code), std::move(error.message)});
}

void S3Deleter::deleteObjects(const std::vector<std::string>& keys, const std::string& bucket, bool batch,
                              const CancellationToken& cancel) {
    if (!batch) {
        deleteOneByOne(keys, bucket, cancel);
        return;
    }
    std::vector<S3DeleteFailure> failures;
    for (const auto& piece : batches(keys)) {
        throwIfCancelled(cancel);
        addFailuresOf(piece, bucket, cancel, failures);
    }
    if (!failures.empty())
        throw S3ObjectTransferError::partialDelete(std::move(failures));
}

void S3Deleter::deleteObjects(const std::vector<std::string>& keys, const std::string& bucket, BatchDelete mode,
                              std::atomic<bool>& refused, const CancellationToken& cancel) {
    if (mode != BatchDelete::untilRefused || refused.load()) {
        deleteObjects(keys, bucket, mode == BatchDelete::always, cancel);
        return;
    }
    std::vector<S3DeleteFailure> failures;
    std::size_t done = 0;
    for (const auto& piece : batches(keys)) {
        throwIfCancelled(cancel);
        try {
            addFailuresOf(piece, bucket, cancel, failures);
        } catch (const S3ClientError& error) {
            if (!refusesBatchDelete(error))
                throw;
            refused.store(true);
            deleteOneByOne({keys.begin() + static_cast<std::ptrdiff_t>(done), keys.end()}, bucket, cancel);
            break;
        }
        done += piece.size();
    }
    if (!failures.empty())
        throw S3ObjectTransferError::partialDelete(std::move(failures));
}

} // namespace ferrowyn::core
