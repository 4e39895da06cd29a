#include "core/S3Deleter.h"

#include "core/S3Endpoint.h"
#include "core/S3ObjectTransferError.h"
#include "core/S3Operations.h"
#include "core/S3PartsInFlight.h"

#include <algorithm>
#include <utility>

namespace ferrowyn::core {

bool S3Deleter::supportsBatchDelete(std::optional<std::string_view> endpoint) {
    return S3Endpoint::supportsBatchDelete(endpoint);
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

void S3Deleter::deleteObjects(const std::vector<std::string>& keys, const std::string& bucket, bool batch,
                              const CancellationToken& cancel) {
    if (!batch) {
        if (inFlight_ <= 1 || keys.size() <= 1) {
            for (const auto& key : keys) {
                throwIfCancelled(cancel);
                deleteObject(key, bucket, cancel);
            }
            return;
        }
        S3PartsInFlight::run(
            keys.size(), inFlight_,
            [&](std::size_t index, const CancellationToken& stop) {
                deleteObject(keys[index], bucket, stop);
            },
            {}, cancel);
        return;
    }

    std::vector<S3DeleteFailure> failures;
    SendOptions options;
    options.cancel = cancel;
    for (const auto& piece : batches(keys)) {
        throwIfCancelled(cancel);
        DeleteObjectsRequest request;
        request.bucket = bucket;
        request.quiet = true;
        request.objects.reserve(piece.size());
        for (const auto& key : piece)
            request.objects.push_back(ObjectIdentifier{key, std::nullopt});
        DeleteObjectsResult result = S3Operations(client_).deleteObjects(request, options);
        for (auto& error : result.errors)
            failures.push_back(
                S3DeleteFailure{std::move(error.key), std::move(error.code), std::move(error.message)});
    }
    if (!failures.empty())
        throw S3ObjectTransferError::partialDelete(std::move(failures));
}

} // namespace ferrowyn::core
