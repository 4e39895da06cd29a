// The move engine's object store and the server-side copy of the storage service.

#include "app/storage/S3Service.h"

#include "app/model/S3ObjectMetadata.h"
#include "app/storage/S3ListingPosition.h"
#include "app/storage/StorageCapabilities.h"
#include "core/Cancellation.h"
#include "core/S3Client.h"
#include "core/S3ClientError.h"
#include "core/S3Copier.h"
#include "core/S3Deleter.h"
#include "core/S3Endpoint.h"
#include "core/S3ListingCoverage.h"
#include "core/S3ObjectLister.h"
#include "core/S3ObjectTransferError.h"
#include "core/S3Operations.h"
#include "core/S3Quirks.h"
#include "core/UnicodeText.h"

#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace ferrowyn {

namespace {

constexpr std::string_view getMoveObjectIfExistsOperation = "getMoveObjectIfExists(key:bucket:)";
constexpr std::string_view copyMoveObjectOperation =
    "copyMoveObject(fromKey:toKey:bucket:size:sourceETag:destinationCondition:)";
constexpr std::string_view deleteMoveObjectOperation = "deleteMoveObject(key:bucket:expectedETag:)";
constexpr std::string_view deleteMoveObjectsOperation = "deleteMoveObjects(keys:bucket:)";
constexpr std::string_view copyFileOperation = "copyFile(fromKey:toKey:bucket:)";

constexpr std::string_view getMoveObjectOperation = "getMoveObject(key:bucket:)";
constexpr std::string_view getMoveObjectsOperation = "getMoveObjects(keys:bucket:)";

constexpr const char* destinationChangedText = moveDestinationChangedText;
constexpr const char* sourceChangedText = moveSourceChangedText;
constexpr const char* notFoundText = "Resource not found (404)";
constexpr const char* uncoveredKeyText = "The server's listing did not show whether an object exists.";

constexpr std::int64_t singleRequestCopyLimit = 5368709120; // 5 GiB, the largest CopyObject
// DeleteObject requests of one deleteMoveObjects at once where the server takes no DeleteObjects: the
// move hands over as many keys as it keeps requests in flight.
constexpr std::size_t moveDeletesInFlight = 16;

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

// The copy of a move: within the bucket, refused once the source changed, under the destination's condition.
S3ObjectCopy moveCopy(const std::string& fromKey, const std::string& toKey, const std::string& bucket,
                      const std::optional<std::string>& sourceETag,
                      const std::optional<core::S3MoveDestinationCondition>& destinationCondition) {
    S3ObjectCopy copy;
    copy.bucket = bucket;
    copy.fromKey = fromKey;
    copy.toKey = toKey;
    copy.sourceETag = sourceETag;
    copy.destinationCondition = destinationCondition;
    return copy;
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
        try {
            checkNewListingPosition(seen, page.continuationToken);
        } catch (const S3ServiceError& error) {
            logger_->error("Failed to list objects to move in bucket {}: {}", bucket, error.errorDescription());
            throw;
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
    if (!page.objects.empty() && page.objects.front().key == key)
        return snapshotOf(key, page.objects.front().size, page.objects.front().eTag);
    core::S3ListingCoverage coverage(key.empty() ? std::nullopt : std::optional(key), std::nullopt);
    for (const core::S3ListedObject& object : page.objects)
        coverage.returned(object.key);
    coverage.pageEnded(page.isTruncated || page.nextToken);
    if (coverage.covers(key))
        return std::nullopt;
    return readUncoveredMoveObject(key, bucket, cancel);
}

std::optional<std::optional<S3MoveObjectSnapshot>>
S3Service::headMoveObject(const std::string& key, const std::string& bucket,
                          const core::CancellationToken& cancel) {
    if (headUnusable_)
        return std::nullopt;
    try {
        core::HeadObjectRequest request;
        request.bucket = bucket;
        request.key = requestKey(key, conditionalWrites(credentials_));
        core::ObjectHead head = core::S3Operations(*s3Client_).headObject(request, sendOptions(cancel));
        if (head.eTag)
            return std::optional(snapshotOf(key, head.size, std::move(head.eTag)));
        headUnusable_ = true;
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const core::S3ClientError& error) {
        if (error.httpStatus() == 404)
            return std::optional<S3MoveObjectSnapshot>();
        if (error.httpStatus() != 405 && error.httpStatus() != 501)
            throw handleFailure(error, getMoveObjectOperation);
        headUnusable_ = true;
    } catch (const std::exception& error) {
        throw handleFailure(error, getMoveObjectOperation);
    }
    logger_->warn("The server gives no usable HEAD answer; reading objects with one-key listings");
    return std::nullopt;
}

std::optional<S3MoveObjectSnapshot>
S3Service::readUncoveredMoveObject(const std::string& key, const std::string& bucket,
                                   const core::CancellationToken& cancel) {
    logger_->warn("A listing of bucket {} did not cover a key it was asked for; reading it on its own",
                  bucket);
    if (auto head = headMoveObject(key, bucket, cancel))
        return std::move(*head);
    throw handleFailure(S3ServiceError::invalidResponse(uncoveredKeyText), getMoveObjectsOperation);
}

std::optional<S3MoveObjectSnapshot> S3Service::readMoveObject(const std::string& key,
                                                              const std::string& bucket,
                                                              const core::CancellationToken& cancel) {
    if (auto head = headMoveObject(key, bucket, cancel))
        return std::move(*head);
    return getMoveObjectIfExists(key, bucket, cancel);
}

S3MoveObjectSnapshot S3Service::getMoveObject(const std::string& key, const std::string& bucket,
                                              const core::CancellationToken& cancel) {
    std::optional<S3MoveObjectSnapshot> found = readMoveObject(key, bucket, cancel);
    if (!found)
        throw S3ServiceError::unknownError(notFoundText);
    return std::move(*found);
}

bool S3Service::evaluatesMoveConditions() const { return conditionalWrites(credentials_); }

std::vector<std::optional<S3MoveObjectSnapshot>> S3Service::getMoveObjects(const std::vector<std::string>& keys,
                                                                           const std::string& bucket,
                                                                           const core::CancellationToken& cancel) {
    // Keys by folder, each folder's keys in listing order.
    std::map<std::string, std::vector<std::string>> folders;
    for (const std::string& key : keys) {
        const std::size_t slash = key.find_last_of('/', key.empty() ? 0 : key.size() - 2);
        folders[slash == std::string::npos ? std::string() : key.substr(0, slash + 1)].push_back(key);
    }
    std::map<std::string, S3MoveObjectSnapshot> found;
    for (auto& [folder, wanted] : folders) {
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        if (wanted.size() == 1) {
            if (auto object = getMoveObjectIfExists(wanted.front(), bucket, cancel))
                found.emplace(wanted.front(), std::move(*object));
            continue;
        }
        const MoveKeysRange range = moveKeysRange(wanted.front(), wanted.back());
        const auto pageSize = static_cast<std::int64_t>(std::min<std::size_t>(1000, wanted.size() * 2 + 16));
        core::S3ListingCoverage coverage(range.prefix, range.startAfter);
        std::optional<std::string> token;
        core::S3ListingMarkers seen;
        try {
            for (;;) {
                core::throwIfCancelled(cancel);
                core::S3ListRequest request(bucket, range.prefix, std::nullopt, token, pageSize, false);
                request.startAfter = range.startAfter;
                const core::S3ListedPage page = lister_->page(request, cancel);
                for (const core::S3ListedObject& object : page.objects) {
                    coverage.returned(object.key);
                    if (std::binary_search(wanted.begin(), wanted.end(), object.key))
                        found.emplace(object.key, snapshotOf(object.key, object.size, object.eTag));
                }
                coverage.pageEnded(page.isTruncated || page.nextToken);
                // Listings come in key order: past the last wanted key nothing more is needed.
                if (!page.nextToken || (!page.objects.empty() && page.objects.back().key >= wanted.back()))
                    break;
                checkNewListingPosition(seen, page.nextToken);
                token = page.nextToken;
            }
        } catch (const core::CancellationError&) {
            throw core::CancellationError();
        } catch (const S3ServiceError&) {
            throw;
        } catch (const std::exception& error) {
            throw handleFailure(error, getMoveObjectsOperation);
        }
        // A key the listing did not return is missing only where the listing shows its place.
        for (const std::string& key : wanted)
            if (!found.count(key) && !coverage.covers(key))
                if (auto object = readUncoveredMoveObject(key, bucket, cancel))
                    found.emplace(key, std::move(*object));
    }
    std::vector<std::optional<S3MoveObjectSnapshot>> result;
    result.reserve(keys.size());
    for (const std::string& key : keys) {
        const auto it = found.find(key);
        result.push_back(it == found.end() ? std::nullopt : std::optional(it->second));
    }
    return result;
}

S3Service::MoveKeysRange S3Service::moveKeysRange(const std::string& first, const std::string& last) {
    // The longest prefix the keys share, and a start just before the first (after it less its last
    // character, which sorts before it): a few keys of a large folder cost one small page, not every
    // page before them. Both end at a character boundary, as a server decodes them as UTF-8; a
    // start-after that would reach no further than the prefix is left out.
    const std::size_t shared = static_cast<std::size_t>(
        std::mismatch(first.begin(), first.end(), last.begin(), last.end()).first - first.begin());
    MoveKeysRange range;
    const std::string_view prefix = core::withoutCutCharacter(std::string_view(first).substr(0, shared));
    if (!prefix.empty())
        range.prefix = std::string(prefix);
    if (!first.empty()) {
        const std::string_view before =
            core::withoutCutCharacter(std::string_view(first).substr(0, first.size() - 1));
        if (before.size() > prefix.size())
            range.startAfter = std::string(before);
    }
    return range;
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
                          std::int64_t /*size: the source's own, read right before the copy, decides*/,
                          const std::optional<std::string>& sourceETag,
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
        S3ObjectCopyResult copied = copyObjectWithAll(
            moveCopy(fromKey, toKey, bucket, sourceETag, destinationCondition), checkDestination, cancel);
        S3MoveObjectSnapshot snapshot = getMoveObject(toKey, bucket, cancel);
        snapshot.notKept = std::move(copied.notKept);
        return snapshot;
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
            // The server would delete whatever the key holds: the object itself is read right before
            // (not a listing, which may lag), so only a write in the round trip of the delete escapes.
            if (!destinationConditionHolds(readMoveObject(key, bucket, cancel), condition))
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

std::vector<std::pair<std::string, std::string>>
S3Service::deleteMoveObjects(const std::vector<std::string>& keys, const std::string& bucket,
                             const core::CancellationToken& cancel) {
    if (keys.empty())
        return {};
    std::vector<core::S3DeleteFailure> failures = deleteKeys(keys, bucket, moveDeletesInFlight, deleteMoveObjectsOperation, cancel);
    std::vector<std::pair<std::string, std::string>> refused;
    for (const core::S3DeleteFailure& failure : failures)
        refused.emplace_back(failure.key,
                             failure.message.value_or(failure.code.value_or("The server refused the delete.")));
    if (!failures.empty()) // into the connection log, once for the batch
        (void)handleFailure(core::S3ObjectTransferError::partialDelete(std::move(failures)),
                            deleteMoveObjectsOperation);
    return refused;
}

S3MoveObjectSnapshot S3Service::sendMoveCopy(const std::string& fromKey, const std::string& toKey,
                                             const std::string& bucket, std::int64_t size,
                                             const std::optional<std::string>& sourceETag,
                                             const std::optional<core::S3MoveDestinationCondition>& destinationCondition,
                                             const core::CancellationToken& cancel) {
    if (requiresMultipartCopy(size) || conditionalWrites(credentials_))
        return copyMoveObject(fromKey, toKey, bucket, size, sourceETag, destinationCondition, cancel);
    try {
        S3ObjectCopyResult copied =
            copyObjectWithAll(moveCopy(fromKey, toKey, bucket, sourceETag, destinationCondition), {}, cancel);
        S3MoveObjectSnapshot snapshot = snapshotOf(toKey, size, std::move(copied.eTag));
        snapshot.notKept = std::move(copied.notKept);
        return snapshot;
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        throw handleFailure(error, copyMoveObjectOperation);
    }
}

std::optional<std::string> S3Service::moveObjectContentMD5(const S3MoveObjectSnapshot& expected,
                                                          const std::string& bucket,
                                                          const core::CancellationToken& cancel) {
    constexpr std::int64_t range = 8 * 1024 * 1024;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        return std::nullopt;
    for (std::int64_t offset = 0; offset < expected.size; offset += range) {
        const std::int64_t last = std::min(expected.size, offset + range) - 1;
        const std::string bytes = downloadObject(expected.key, bucket,
                                                 "bytes=" + std::to_string(offset) + "-" + std::to_string(last),
                                                 std::nullopt, {}, cancel);
        if (static_cast<std::int64_t>(bytes.size()) != last - offset + 1)
            return std::nullopt;
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    // Ranges read across a rewrite would mix two objects: the object must still be the one expected.
    const S3MoveObjectSnapshot after = getMoveObject(expected.key, bucket, cancel);
    if (after.size != expected.size || !after.eTag || !expected.eTag || *after.eTag != *expected.eTag)
        return std::nullopt;
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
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
