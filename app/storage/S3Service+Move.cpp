// The move engine's object store and the server-side copy of the storage service.

#include "app/storage/S3Service.h"

#include "app/model/S3ObjectMetadata.h"
#include "app/storageclass/StorageCapabilities.h"
#include "core/Cancellation.h"
#include "core/S3Client.h"
#include "core/S3Copier.h"
#include "core/S3Endpoint.h"
#include "core/S3ListingMarkers.h"
#include "core/S3ObjectLister.h"
#include "core/S3Operations.h"
#include "core/S3Quirks.h"

#include <spdlog/spdlog.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace ferrowyn {

namespace {

constexpr std::string_view getMoveObjectIfExistsOperation = "getMoveObjectIfExists(key:bucket:)";
constexpr std::string_view copyMoveObjectOperation =
    "copyMoveObject(fromKey:toKey:bucket:size:sourceETag:destinationCondition:)";
constexpr std::string_view deleteMoveObjectOperation = "deleteMoveObject(key:bucket:expectedETag:)";
constexpr std::string_view copyFileOperation = "copyFile(fromKey:toKey:bucket:)";

constexpr const char* destinationChangedText = "Move destination changed before it could be copied.";
constexpr const char* sourceChangedText = "Move source changed before it could be removed.";

constexpr std::int64_t singleRequestCopyLimit = 5368709120; // 5 GiB, the largest CopyObject

// Only Amazon S3 is trusted to evaluate If-Match / If-None-Match; other services may ignore them and
// overwrite or delete regardless.
bool conditionalWrites(const core::S3Credentials& credentials) {
    return core::S3Endpoint::isAmazonHost(credentials.endpoint);
}

const core::S3Quirks& quirksOf(const core::S3Credentials& credentials) {
    const std::optional<std::string_view> endpoint = credentials.endpoint;
    return core::S3Quirks::forProvider(core::S3QuirkProvider::detect(endpoint));
}

core::SendOptions sendOptions(const core::CancellationToken& cancel) {
    core::SendOptions options;
    options.cancel = cancel;
    return options;
}

S3MoveObjectSnapshot snapshotOf(const std::string& key, std::int64_t size, std::optional<std::string> eTag) {
    return S3MoveObjectSnapshot{key, size, std::move(eTag), key.ends_with('/')};
}

} // namespace

std::vector<S3MoveObjectSnapshot> S3Service::listMoveObjects(const std::string& bucket,
                                                             const std::string& prefix,
                                                             const core::CancellationToken& cancel) {
    std::vector<S3MoveObjectSnapshot> snapshots;
    std::optional<std::string> token;
    core::S3ListingMarkers seen;
    for (;;) {
        core::throwIfCancelled(cancel);
        S3ObjectsPage page = listObjectsPage(bucket, prefix, token, cancel);
        for (S3ObjectSummary& object : page.objects)
            snapshots.push_back(snapshotOf(object.key, object.size, std::move(object.eTag)));
        if (!page.continuationToken)
            return snapshots;
        // A server that hands back a token it gave before would keep this loop going for ever.
        if (!seen.firstVisit(page.continuationToken)) {
            const S3ServiceError error =
                S3ServiceError::invalidResponse(std::string(core::S3ListingMarkers::repeatedText));
            logger_->error("Failed to list objects to move in bucket {}: {}", bucket,
                           error.errorDescription());
            throw error;
        }
        token = std::move(page.continuationToken);
    }
}

std::optional<S3MoveObjectSnapshot> S3Service::getMoveObjectIfExists(const std::string& key,
                                                                     const std::string& bucket,
                                                                     const core::CancellationToken& cancel) {
    core::S3ListedPage page;
    try {
        // Keys are listed in ascending order and a key is the smallest key it prefixes, so one key is
        // enough to tell whether the object exists.
        page = lister_->page(core::S3ListRequest(bucket, key, std::nullopt, std::nullopt, 1, false), cancel);
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        throw handleFailure(error, getMoveObjectIfExistsOperation);
    }
    if (page.objects.empty() || page.objects.front().key != key)
        return std::nullopt;
    return snapshotOf(key, page.objects.front().size, page.objects.front().eTag);
}

S3MoveObjectSnapshot S3Service::getMoveObject(const std::string& key, const std::string& bucket,
                                              const core::CancellationToken& cancel) {
    if (conditionalWrites(credentials_)) {
        S3ObjectMetadata metadata = getObjectMetadata(key, bucket, cancel);
        return snapshotOf(key, metadata.size, std::move(metadata.eTag));
    }
    std::optional<S3MoveObjectSnapshot> found = getMoveObjectIfExists(key, bucket, cancel);
    if (!found)
        throw S3ServiceError::unknownError("Resource not found (404)");
    return std::move(*found);
}

bool S3Service::destinationConditionHolds(const std::optional<S3MoveObjectSnapshot>& snapshot,
                                          const std::optional<core::S3MoveDestinationCondition>& condition) {
    std::optional<std::optional<std::string>> existing;
    if (snapshot)
        existing = snapshot->eTag;
    return core::S3Copier::destinationMatches(existing, condition);
}

bool S3Service::requiresMultipartCopy(std::int64_t size) const {
    const core::S3Quirks& quirks = quirksOf(credentials_);
    if (!quirks.copyCutoff)
        return size > singleRequestCopyLimit;
    if (size > *quirks.copyCutoff)
        return true;
    if (size > singleRequestCopyLimit)
        recordQuirkFallback("single_request_copy", "requiresMultipartCopy(size:)");
    return false;
}

S3MoveObjectSnapshot
S3Service::copyMoveObject(const std::string& fromKey, const std::string& toKey, const std::string& bucket,
                          std::int64_t size, const std::optional<std::string>& sourceETag,
                          const std::optional<core::S3MoveDestinationCondition>& destinationCondition,
                          const core::CancellationToken& cancel) {
    const bool conditional = conditionalWrites(credentials_);
    const auto checkDestination = [&] {
        if (!destinationConditionHolds(getMoveObjectIfExists(toKey, bucket, cancel), destinationCondition))
            throw S3ServiceError::validationError(destinationChangedText);
    };
    try {
        if (!conditional)
            checkDestination();
        if (requiresMultipartCopy(size)) {
            const core::S3Copier copier(*s3Client_, quirksOf(credentials_), conditional);
            const core::S3CopyRequest request{bucket,       fromKey,     requestKey(toKey, conditional),
                                              size,         sourceETag,  destinationCondition,
                                              std::nullopt, std::nullopt};
            copier.copyMultipart(request, checkDestination, cancel);
        } else {
            core::CopyObjectRequest input =
                core::S3Copier::makeCopyObjectInput(fromKey, requestKey(toKey, conditional), bucket,
                                                    sourceETag, destinationCondition, conditional);
            core::S3Operations operations(*s3Client_);
            // Without the source's class the copy would land in the bucket's default class.
            if (conditional || hasStorageClassChoice(credentials_.endpoint)) {
                core::HeadObjectRequest head;
                head.bucket = bucket;
                head.key = requestKey(fromKey, conditional);
                input.storageClass = operations.headObject(head, sendOptions(cancel)).storageClass;
            }
            operations.copyObject(input, sendOptions(cancel));
        }
        return getMoveObject(toKey, bucket, cancel);
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        throw handleFailure(error, copyMoveObjectOperation);
    }
}

void S3Service::deleteMoveObject(const std::string& key, const std::string& bucket,
                                 const std::optional<std::string>& expectedETag,
                                 const core::CancellationToken& cancel) {
    const bool conditional = conditionalWrites(credentials_);
    try {
        if (!conditional) {
            std::optional<core::S3MoveDestinationCondition> condition;
            if (expectedETag)
                condition = core::S3MoveDestinationCondition::matchingETag(*expectedETag);
            if (!destinationConditionHolds(getMoveObjectIfExists(key, bucket, cancel), condition))
                throw S3ServiceError::validationError(sourceChangedText);
        }
        const core::DeleteObjectRequest request = core::S3Copier::makeConditionalDeleteInput(
            requestKey(key, conditional), bucket, expectedETag, conditional);
        core::S3Operations(*s3Client_).deleteObject(request, sendOptions(cancel));
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        throw handleFailure(error, deleteMoveObjectOperation);
    }
}

std::string S3Service::endpointKeySeparator(std::optional<std::string_view> /*endpoint*/) {
    return "/";
}

bool S3Service::hasStorageClassChoice(std::optional<std::string_view> endpoint) {
    return StorageCapabilities::forEndpoint(endpoint).storageClasses.size() > 1;
}

void S3Service::copyFile(const std::string& fromKey, const std::string& toKey, const std::string& bucket,
                         const core::CancellationToken& cancel) {
    logger_->info("Copying file from {} to {} in bucket: {}", fromKey, toKey, bucket);
    try {
        const S3MoveObjectSnapshot source = getMoveObject(fromKey, bucket, cancel);
        (void)copyMoveObject(fromKey, toKey, bucket, source.size, source.eTag, std::nullopt, cancel);
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to copy file from {} to {}: {}", fromKey, toKey, localizedDescription(error));
        throw handleFailure(error, copyFileOperation);
    }
    logger_->info("Successfully copied file from {} to {}", fromKey, toKey);
}

} // namespace ferrowyn
