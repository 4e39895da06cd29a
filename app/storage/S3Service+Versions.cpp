// Object versions of the storage service: versioning state, version listings, deleting and restoring
// versions, bulk clean-ups and the old-versions lifecycle rule.

#include "app/storage/S3Service.h"

#include "core/Cancellation.h"
#include "core/S3Client.h"
#include "core/S3ClientError.h"
#include "core/S3Copier.h"
#include "core/S3Deleter.h"
#include "core/S3Endpoint.h"
#include "app/storage/S3ListingPosition.h"
#include "core/S3Operations.h"
#include "core/S3Quirks.h"
#include "core/S3XmlCodec.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

namespace ferrowyn {

namespace {

// The ceiling for one version listing request. versionsPageSize_ supplies the size asked for, and
// makeListObjectVersionsInput clamps it to this value.
constexpr std::int64_t versionsPageSize = 1000;
constexpr std::size_t deleteBatchSize = 1000; // the most one DeleteObjects request takes
// The number of times setOldVersionsRule reads the configuration back before it gives up. A pause
// follows each mismatch but the last, so three reads wait two seconds at most, besides the
// requests themselves.
constexpr int lifecycleReads = 3;
constexpr std::chrono::seconds lifecycleReadPause{1};

constexpr std::string_view versioningRefusedText =
    "This provider doesn't allow changing versioning from apps. Change it in your provider's console.";
constexpr std::string_view lifecycleUnsupportedText =
    "This provider doesn't support auto-deleting old versions from apps. Set it up in your provider's "
    "console.";
constexpr std::string_view ruleNotKeptText =
    "Your server didn't keep the auto-delete rule. It may not support lifecycle rules for old versions.";
constexpr std::string_view nothingToRecoverText = "This file has no earlier version to recover.";
constexpr std::string_view deleteFailedText = "Some versions couldn't be deleted";

// Labels failures of deleteVersions and also the fallback entry in removeVersions, so that entry
// carries this name even when a bulk clean-up led there.
constexpr std::string_view deleteVersionsOperation = "deleteVersions(_:bucket:progressHandler:)";

// Puts the token into the request itself. The loops below check the token between requests; this
// covers the time a request is under way.
core::SendOptions sendOptions(const core::CancellationToken& cancel) {
    core::SendOptions options;
    options.cancel = cancel;
    return options;
}

// Builds one page request. Absent markers ask for the first page; later pages need both markers
// taken from the page before. A "/" delimiter makes the server fold deeper keys into common
// prefixes, while no delimiter lists every key under the prefix.
core::ListObjectVersionsRequest makeListObjectVersionsInput(const std::string& bucket,
                                                            const std::string& prefix,
                                                            const std::optional<std::string>& keyMarker,
                                                            const std::optional<std::string>& versionIdMarker,
                                                            const std::optional<std::string>& delimiter,
                                                            std::int64_t pageSize) {
    core::ListObjectVersionsRequest request;
    request.bucket = bucket;
    // An empty prefix is left out of the request altogether, which lists the whole bucket.
    if (!prefix.empty())
        request.prefix = prefix;
    request.delimiter = delimiter;
    request.keyMarker = keyMarker;
    request.versionIdMarker = versionIdMarker;
    // Keeps the page size between 1 and 1000: 0 becomes 1 and 5000 becomes 1000.
    request.maxKeys = std::clamp<std::int64_t>(pageSize, 1, versionsPageSize);
    return request;
}

// Consecutive slices of at most `size` entries, in order.
std::vector<std::vector<S3ObjectVersion>> chunked(const std::vector<S3ObjectVersion>& versions,
                                                  std::size_t size) {
    // With 2500 entries and a size of 1000 the slices hold 1000, 1000 and 500 entries; an empty
    // input gives no slices. The size must be above zero, or start would never move on.
    std::vector<std::vector<S3ObjectVersion>> slices;
    for (std::size_t start = 0; start < versions.size(); start += size) {
        const std::size_t end = std::min(versions.size(), start + size);
        slices.emplace_back(versions.begin() + static_cast<std::ptrdiff_t>(start),
                            versions.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return slices;
}

// Where a version listing goes on. A server that answers with markers it gave before would keep a
// walk going for ever, so that is an invalid answer.
struct ListingPosition {
    std::optional<std::string> keyMarker;
    std::optional<std::string> versionIdMarker;
    // Holds the marker pairs met so far in this walk. Each walk needs its own ListingPosition,
    // since markers from another listing would be taken for repeats.
    core::S3ListingMarkers seen;

    // Call this only for a page that has a next key marker; the callers treat a page without one
    // as the end. The check comes first, so a repeated marker throws before the position changes.
    void advance(const S3ObjectVersionsPage& page) {
        checkNewListingPosition(seen, page.nextKeyMarker, page.nextVersionIdMarker);
        keyMarker = page.nextKeyMarker;
        versionIdMarker = page.nextVersionIdMarker;
    }
};

// Moves the entries of every key but `carry` out of `buffer` (all of them when there is no carry),
// keeping their order; what stays is the key a page may have cut off.
std::vector<S3ObjectVersion> takeReady(std::vector<S3ObjectVersion>& buffer,
                                       const std::optional<std::string>& carry) {
    // For example, with a, b, b in the buffer and b as the carry, a is returned and both b entries
    // stay. If the next page adds b and c with c as the carry, all three b entries come out
    // together. This is what lets callers judge a key by its complete history.
    std::vector<S3ObjectVersion> ready;
    std::vector<S3ObjectVersion> held;
    for (S3ObjectVersion& version : buffer) {
        if (carry && version.key == *carry)
            held.push_back(std::move(version));
        else
            ready.push_back(std::move(version));
    }
    // The entries in the old buffer have been moved from, so it is replaced as a whole rather than
    // erased piece by piece.
    buffer = std::move(held);
    return ready;
}

// Leaves the source entries moved from; callers must not read them afterwards.
void append(std::vector<S3ObjectVersion>& to, std::vector<S3ObjectVersion>&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Sleeps in steps of at most 20 ms so that a cancel takes effect quickly instead of after the full
// pause. The steady clock keeps the length right when the system time is changed meanwhile. The
// last check catches a cancel that came during the final step.
void pauseUnlessCancelled(std::chrono::milliseconds pause, const core::CancellationToken& cancel) {
    constexpr std::chrono::milliseconds step{20};
    const auto until = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until) {
        core::throwIfCancelled(cancel);
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(step, until - std::chrono::steady_clock::now()));
    }
    core::throwIfCancelled(cancel);
}

} // namespace

// --- Versioning state and listings ---------------------------------------------------------------

bool S3Service::isMethodNotAllowedError(const std::exception& error) {
    // The server's answer decides; an error without one (a local failure, a cancellation) is not it.
    const std::optional<S3ServiceError::Response> response = S3ServiceError::responseOf(error);
    if (!response)
        return false;
    const std::string code = response->code.value_or("");
    // Either the code or the status is enough, so a bare 405 or 501 answer without an error code
    // in its body is recognised too.
    return code == "NotImplemented" || code == "MethodNotAllowed" || response->status == 501 ||
           response->status == 405;
}

S3ObjectVersionsPage S3Service::versionsPage(const core::ListObjectVersionsPage& response) {
    S3ObjectVersionsPage page;
    // Delete markers are gathered apart and appended after the real versions, so the page does not
    // keep the server's order. Code that uses the entries must compare keys or group them and not
    // rely on their position.
    std::vector<S3ObjectVersion> markers;
    for (const core::ObjectVersionEntry& entry : response.entries) {
        S3ObjectVersion version;
        version.key = entry.key;
        // S3 gives the id "null" to objects written while versioning was not enabled. Using it for
        // a missing id means that later deletes still name a version.
        version.versionId = entry.versionId.value_or("null");
        version.isLatest = entry.isLatest.value_or(false);
        version.isDeleteMarker = entry.isDeleteMarker;
        version.lastModified = entry.lastModified;
        // A delete marker has no content, so size, eTag and storage class are filled in only for
        // real versions.
        if (entry.isDeleteMarker) {
            markers.push_back(std::move(version));
        } else {
            version.size = entry.size.value_or(0);
            version.eTag = entry.eTag;
            version.storageClass = entry.storageClass;
            page.versions.push_back(std::move(version));
        }
    }
    append(page.versions, std::move(markers));
    page.folders = response.commonPrefixes;
    page.isTruncated = response.isTruncated;
    // The markers are passed on only for a truncated page. The listing loops rely on this: a
    // missing nextKeyMarker is their sign that the listing has ended.
    if (response.isTruncated) {
        page.nextKeyMarker = response.nextKeyMarker;
        page.nextVersionIdMarker = response.nextVersionIdMarker;
    }
    return page;
}

// A server that does not offer versioning is an expected case, so its refusal becomes the state
// "unsupported" instead of an exception, and nothing is logged as an error.
BucketVersioningState S3Service::getBucketVersioning(const std::string& bucket,
                                                     const core::CancellationToken& cancel) {
    try {
        const core::BucketVersioningConfiguration configuration =
            core::S3Operations(*s3Client_).getBucketVersioning({bucket}, sendOptions(cancel));
        return BucketVersioningState::fromStatus(configuration.status);
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        if (isMethodNotAllowedError(error))
            return BucketVersioningState::unsupported;
        logger_->error("Failed to get versioning for bucket {}: {}", bucket, localizedDescription(error));
        throw handleFailure(error, "getBucketVersioning(bucket:)");
    }
}

void S3Service::setBucketVersioning(const std::string& bucket, bool enabled,
                                    const core::CancellationToken& cancel) {
    try {
        core::PutBucketVersioningRequest request;
        request.bucket = bucket;
        // S3 has no way back to an unversioned bucket once versioning has been on, so switching it
        // off means "Suspended".
        request.configuration.status = enabled ? "Enabled" : "Suspended";
        core::S3Operations(*s3Client_).putBucketVersioning(request, sendOptions(cancel));
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to set versioning for bucket {}: {}", bucket, localizedDescription(error));
        // The same refusal that getBucketVersioning reports as a state is an error here, because
        // the requested change did not happen. The caller gets a text that points to the
        // provider's console.
        if (isMethodNotAllowedError(error))
            throw S3ServiceError::validationError(std::string(versioningRefusedText));
        throw handleFailure(error, "setBucketVersioning(bucket:enabled:)");
    }
}

// Lists a single level for browsing: the "/" delimiter gathers deeper keys into the page's
// folders. It fetches just one page, and the caller passes the returned markers back in to get the
// next.
S3ObjectVersionsPage S3Service::listObjectVersionsPage(const std::string& bucket, const std::string& prefix,
                                                       const std::optional<std::string>& keyMarker,
                                                       const std::optional<std::string>& versionIdMarker,
                                                       const core::CancellationToken& cancel) {
    try {
        const auto request = makeListObjectVersionsInput(bucket, prefix, keyMarker, versionIdMarker,
                                                         std::string("/"), versionsPageSize_);
        return versionsPage(core::S3Operations(*s3Client_).listObjectVersions(request, sendOptions(cancel)));
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to list object versions in bucket {}: {}", bucket,
                       localizedDescription(error));
        throw handleFailure(error, "listObjectVersionsPage(bucket:prefix:keyMarker:versionIdMarker:)");
    }
}

// Collects the complete history of one exact key. The request can only filter by prefix, so a
// search for "a" also returns "a.txt" and "ab"; those entries are dropped by the comparison below.
std::vector<S3ObjectVersion> S3Service::listObjectVersions(const std::string& bucket, const std::string& key,
                                                           const core::CancellationToken& cancel) {
    std::vector<S3ObjectVersion> collected;
    try {
        core::S3Operations operations(*s3Client_);
        ListingPosition position;
        for (;;) {
            core::throwIfCancelled(cancel);
            const auto request = makeListObjectVersionsInput(
                bucket, key, position.keyMarker, position.versionIdMarker, std::nullopt, versionsPageSize_);
            S3ObjectVersionsPage page =
                versionsPage(operations.listObjectVersions(request, sendOptions(cancel)));
            // The listing is in key order: once a longer key that starts with this one shows up, no
            // entry of this key can follow.
            bool passedKey = false;
            // The whole page is scanned even after a later key was seen, because versionsPage puts
            // delete markers at the end and one of them may still belong to this key.
            for (S3ObjectVersion& version : page.versions) {
                if (version.key == key)
                    collected.push_back(std::move(version));
                else if (version.key > key)
                    passedKey = true;
            }
            if (passedKey || !page.nextKeyMarker)
                break;
            position.advance(page);
        }
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to list versions of {}: {}", key, localizedDescription(error));
        throw handleFailure(error, "listObjectVersions(bucket:key:)");
    }
    // All the collected entries share one key, so they form a single group at most. A key without
    // any entries gives an empty result, not an error.
    std::vector<S3ObjectVersionGroup> groups = groupVersions(collected);
    if (groups.empty())
        return {};
    return std::move(groups.front().versions);
}

// The version id goes into the request that is signed, so the link keeps pointing at that version
// after newer ones are written.
std::string S3Service::generateVersionPresignedURL(const std::string& key, const std::string& versionId,
                                                   const std::string& bucket, double expirySeconds,
                                                   const core::CancellationToken& cancel) {
    core::GetObjectRequest request;
    request.bucket = bucket;
    request.key = key;
    request.versionId = versionId;
    return presignGetObject(request, expirySeconds, cancel);
}

// --- Deleting and restoring versions -------------------------------------------------------------

void S3Service::deleteVersion(const std::string& key, const std::string& versionId, const std::string& bucket,
                              const core::CancellationToken& cancel) {
    // A delete that names a version removes it for good and adds no delete marker. When the named
    // entry is the marker on top, removing it brings the version below back into view.
    try {
        core::DeleteObjectRequest request;
        request.bucket = bucket;
        request.key = key;
        request.versionId = versionId;
        core::S3Operations(*s3Client_).deleteObject(request, sendOptions(cancel));
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to delete version of {}: {}", key, localizedDescription(error));
        throw handleFailure(error, "deleteVersion(key:versionId:bucket:)");
    }
}

std::vector<std::string> S3Service::restoreVersion(const std::string& key, const std::string& versionId,
                                                   const std::string& bucket,
                                                   const core::CancellationToken& cancel) {
    try {
        // Restoring copies the chosen version onto its own key, which makes the copy the newest
        // version. The source version and everything written since stay in the history, so a
        // restore can itself be undone. The returned notKept list comes straight from the copy
        // result.
        S3ObjectCopy copy;
        copy.bucket = bucket;
        copy.fromKey = key;
        copy.toKey = key;
        copy.sourceVersionId = versionId;
        S3ObjectCopyResult restored = copyObjectWithAll(copy, {}, cancel);
        return std::move(restored.notKept);
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to restore version of {}: {}", key, localizedDescription(error));
        throw handleFailure(error, "restoreVersion(key:versionId:bucket:)");
    }
}

bool S3Service::recoverDeletedObject(const std::string& key, const std::string& bucket,
                                     const core::CancellationToken& cancel) {
    // Works on the key's full history. With a delete marker above v1, the marker is removed and v1
    // is current again; no content is copied.
    const S3ObjectVersionGroup group{key, listObjectVersions(bucket, key, cancel)};
    const std::optional<S3ObjectVersion> latest = group.latestVersion();
    // False means there was nothing to recover: the key has no entries, or its newest entry is a
    // real version. It is not a failure.
    if (!latest || !latest->isDeleteMarker)
        return false;
    const std::vector<S3ObjectVersion> markers = group.recoverableDeleteMarkers();
    // The key is deleted, but no marker qualifies for removal. This is reported as an error so
    // that callers do not mistake it for the harmless case above.
    if (markers.empty())
        throw S3ServiceError::validationError(std::string(nothingToRecoverText));
    deleteVersions(markers, bucket, {}, cancel);
    return true;
}

// The common core of all the deletions of several versions. It does not translate errors from
// batch requests; deleteVersions and runVersionCleanup do that, and either of them must be around
// a call to it.
void S3Service::removeVersions(const std::vector<S3ObjectVersion>& versions, const std::string& bucket,
                               const CountProgressHandler& progressHandler,
                               const core::CancellationToken& cancel) {
    if (versions.empty())
        return;
    // The batch helper advances this count by reference after each completed batch. It is both the
    // progress figure and the place where the one-by-one path takes over.
    int removed = 0;
    const core::BatchDelete mode = core::S3Deleter::batchDeleteFor(credentials_.endpoint);
    // The refusal flag belongs to the service object and is atomic, so once one call has learned
    // of the refusal, later calls skip the batch attempt.
    if (mode == core::BatchDelete::always || (mode == core::BatchDelete::untilRefused && !batchDeleteRefused_.load())) {
        try {
            removeVersionsInBatches(versions, bucket, removed, progressHandler, cancel);
            return;
        } catch (const core::S3ClientError& error) {
            // A server that names no bucket in its endpoint may not implement DeleteObjects: the versions
            // not yet removed go one at a time, and so does every later call of this connection.
            if (mode != core::BatchDelete::untilRefused || !core::S3Deleter::refusesBatchDelete(error))
                throw;
            batchDeleteRefused_.store(true);
            logger_->warn("The server does not implement DeleteObjects; deleting one version at a time");
        }
    }
    recordQuirkFallback("single_version_delete", deleteVersionsOperation);
    // If one batch of 1000 went through before the refusal, this starts at index 1000. The
    // starting point is fixed before the loop, so the increments below only feed the progress
    // count.
    for (auto version = versions.begin() + removed; version != versions.end(); ++version) {
        core::throwIfCancelled(cancel);
        deleteVersion(version->key, version->versionId, bucket, cancel);
        if (progressHandler)
            progressHandler(++removed);
    }
}

// Deletes in requests of at most 1000 versions. The first failure stops the work; batches already
// completed stay deleted, and removed says how many entries they covered.
void S3Service::removeVersionsInBatches(const std::vector<S3ObjectVersion>& versions, const std::string& bucket,
                                        int& removed, const CountProgressHandler& progressHandler,
                                        const core::CancellationToken& cancel) {
    core::S3Operations operations(*s3Client_);
    for (const std::vector<S3ObjectVersion>& batch : chunked(versions, deleteBatchSize)) {
        core::throwIfCancelled(cancel);
        core::DeleteObjectsRequest request;
        request.bucket = bucket;
        // In quiet mode the reply lists only the entries that failed, so an empty error list means
        // that the entire batch was accepted.
        request.quiet = true;
        request.objects.reserve(batch.size());
        for (const S3ObjectVersion& version : batch)
            request.objects.push_back(core::ObjectIdentifier{version.key, version.versionId});
        const core::DeleteObjectsResult result = operations.deleteObjects(request, sendOptions(cancel));
        // DeleteObjects can succeed as a request and still fail for single entries, so the reply
        // has to be inspected. The first entry's message stands for the batch, with a general text
        // when it is missing or empty.
        if (!result.errors.empty()) {
            logger_->error("Failed to delete {} versions in bucket {}", result.errors.size(), bucket);
            const std::optional<std::string>& message = result.errors.front().message;
            throw S3ServiceError::unknownError(message && !message->empty() ? *message
                                                                            : std::string(deleteFailedText));
        }
        // Counted only after the error check, so that removed covers nothing but batches that went
        // through completely.
        removed += static_cast<int>(batch.size());
        if (progressHandler)
            progressHandler(removed);
    }
}

// The public entry for a given list of versions: removeVersions does the work and this method
// settles which exceptions leave it.
void S3Service::deleteVersions(const std::vector<S3ObjectVersion>& versions, const std::string& bucket,
                               const CountProgressHandler& progressHandler,
                               const core::CancellationToken& cancel) {
    try {
        removeVersions(versions, bucket, progressHandler, cancel);
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const S3ServiceError&) {
        throw;
    } catch (const std::exception& error) {
        logger_->error("Failed to delete versions in bucket {}: {}", bucket, localizedDescription(error));
        throw handleFailure(error, deleteVersionsOperation);
    }
}

// --- Bulk clean-up -------------------------------------------------------------------------------

void S3Service::forEachVersionGroupBatch(
    const std::string& bucket, const std::string& prefix,
    const std::function<void(const std::vector<S3ObjectVersionGroup>&)>& body,
    const core::CancellationToken& cancel) {
    // Walks all versions under the prefix and hands complete key groups to the body. After each
    // page the buffer holds only entries of the key named by the next marker, since that key may
    // continue on the following page.
    core::S3Operations operations(*s3Client_);
    std::vector<S3ObjectVersion> buffer;
    ListingPosition position;
    for (;;) {
        core::throwIfCancelled(cancel);
        const auto request = makeListObjectVersionsInput(
            bucket, prefix, position.keyMarker, position.versionIdMarker, std::nullopt, versionsPageSize_);
        S3ObjectVersionsPage page = versionsPage(operations.listObjectVersions(request, sendOptions(cancel)));
        append(buffer, std::move(page.versions));
        // Without a next marker there is no carry, so the last page empties the buffer and its
        // final key is handed over too.
        const std::vector<S3ObjectVersion> ready = takeReady(buffer, page.nextKeyMarker);
        // A page can consist of one key alone. Then nothing is ready, and the buffer grows until a
        // page moves past that key.
        if (!ready.empty())
            body(groupVersions(ready));
        if (!page.nextKeyMarker)
            return;
        // The body may have spent a long time deleting, so the token is checked again before the
        // walk goes on. Deletions do not shift the listing, because it continues from a key and
        // version and not from a count.
        core::throwIfCancelled(cancel);
        position.advance(page);
    }
}

// The error frame of the bulk clean-ups. The failure text opens the log line, which then reads for
// example "Failed to delete old versions in bucket ...", and the operation is the label for
// handleFailure.
void S3Service::runVersionCleanup(std::string_view failure, std::string_view operation,
                                  const std::string& bucket, const std::function<void()>& work) {
    try {
        work();
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const S3ServiceError&) {
        throw;
    } catch (const std::exception& error) {
        logger_->error("{} in bucket {}: {}", failure, bucket, localizedDescription(error));
        throw handleFailure(error, operation);
    }
}

// The engine behind the prefix-based clean-ups that choose among versions. The select function
// decides per key and sees that key's complete history; the removed function is told about entries
// only after they are gone. Deletions happen page by page, so a failure or cancel leaves the
// earlier pages cleaned up.
void S3Service::removeSelectedVersions(
    std::string_view failure, std::string_view operation, const std::string& bucket,
    const std::string& prefix,
    const std::function<std::vector<S3ObjectVersion>(const S3ObjectVersionGroup&)>& select,
    const std::function<void(const std::vector<S3ObjectVersion>&)>& removed,
    const core::CancellationToken& cancel) {
    runVersionCleanup(failure, operation, bucket, [&] {
        forEachVersionGroupBatch(
            bucket, prefix,
            [&](const std::vector<S3ObjectVersionGroup>& groups) {
                std::vector<S3ObjectVersion> selected;
                for (const S3ObjectVersionGroup& group : groups)
                    append(selected, select(group));
                // A batch with nothing to delete sends no request and reports no progress.
                if (selected.empty())
                    return;
                // No progress handler is passed down, because the callback below reports the whole
                // selection at once, after removeVersions has returned without an exception.
                removeVersions(selected, bucket, {}, cancel);
                removed(selected);
            },
            cancel);
    });
}

// The result counts removed delete markers, not files: a key from which two stacked markers are
// removed adds 2.
int S3Service::recoverDeletedObjects(const std::string& bucket, const std::string& prefix,
                                     const CountProgressHandler& progressHandler,
                                     const core::CancellationToken& cancel) {
    int removed = 0;
    removeSelectedVersions(
        "Failed to recover deleted files", "recoverDeletedObjects(bucket:prefix:progressHandler:)", bucket,
        prefix, [](const S3ObjectVersionGroup& group) { return group.recoverableDeleteMarkers(); },
        [&](const std::vector<S3ObjectVersion>& markers) {
            removed += static_cast<int>(markers.size());
            if (progressHandler)
                progressHandler(removed);
        },
        cancel);
    return removed;
}

OldVersionsCleanup S3Service::deleteOldVersions(const std::string& bucket, const std::string& prefix,
                                                int keepPrevious, bool includeDeletedFiles,
                                                const CleanupProgressHandler& progressHandler,
                                                const core::CancellationToken& cancel) {
    // The selection and progress lambdas both refer to locals of this call. That is sound because
    // removeSelectedVersions runs them before it returns and does not store them.
    OldVersionsCleanup totals;
    removeSelectedVersions(
        "Failed to delete old versions",
        "deleteOldVersions(bucket:prefix:keepPrevious:includeDeletedFiles:progressHandler:)", bucket, prefix,
        [&](const S3ObjectVersionGroup& group) {
            return group.oldVersionsToDelete(keepPrevious, includeDeletedFiles);
        },
        [&](const std::vector<S3ObjectVersion>& removed) {
            totals.add(removed);
            if (progressHandler)
                progressHandler(totals);
        },
        cancel);
    return totals;
}

// Uses the same page-wise path as the prefix form of deleteOldVersions, but selects through
// deletedFileVersions. The totals grow only after the matching deletions went through.
OldVersionsCleanup S3Service::purgeDeletedFiles(const std::string& bucket, const std::string& prefix,
                                                const CleanupProgressHandler& progressHandler,
                                                const core::CancellationToken& cancel) {
    OldVersionsCleanup totals;
    removeSelectedVersions(
        "Failed to delete deleted files", "purgeDeletedFiles(bucket:prefix:progressHandler:)", bucket, prefix,
        [](const S3ObjectVersionGroup& group) { return group.deletedFileVersions(); },
        [&](const std::vector<S3ObjectVersion>& removed) {
            totals.add(removed);
            if (progressHandler)
                progressHandler(totals);
        },
        cancel);
    return totals;
}

// Deletes everything under the prefix, current versions included. No choice depends on a key's
// full history, so each page is deleted as it comes, without grouping or holding back the last
// key.
int S3Service::purgeAllVersions(const std::string& bucket, const std::string& prefix,
                                const CountProgressHandler& progressHandler,
                                const core::CancellationToken& cancel) {
    int total = 0;
    runVersionCleanup("Failed to delete all versions", "purgeAllVersions(bucket:prefix:progressHandler:)",
                      bucket, [&] {
                          core::S3Operations operations(*s3Client_);
                          ListingPosition position;
                          for (;;) {
                              core::throwIfCancelled(cancel);
                              const auto request = makeListObjectVersionsInput(
                                  bucket, prefix, position.keyMarker, position.versionIdMarker, std::nullopt,
                                  versionsPageSize_);
                              const S3ObjectVersionsPage page =
                                  versionsPage(operations.listObjectVersions(request, sendOptions(cancel)));
                              CountProgressHandler pageProgress;
                              // removeVersions counts from zero for each page, so the entries of
                              // earlier pages are added here. With pages of 1000 and 400 entries
                              // and batch deletes, the handler sees 1000 and then 1400.
                              if (progressHandler)
                                  pageProgress = [&](int removed) { progressHandler(total + removed); };
                              removeVersions(page.versions, bucket, pageProgress, cancel);
                              // Raised only after the page is done; doing it earlier would count
                              // the page twice in the progress figures.
                              total += static_cast<int>(page.versions.size());
                              if (!page.nextKeyMarker)
                                  return;
                              core::throwIfCancelled(cancel);
                              position.advance(page);
                          }
                      });
    return total;
}

// The form for chosen keys. They are matched exactly, not as prefixes, and each key is listed and
// cleaned before the next one starts. If a later key fails, the earlier ones stay cleaned and the
// exception replaces the totals.
OldVersionsCleanup S3Service::deleteOldVersions(const std::vector<std::string>& keys,
                                                const std::string& bucket, int keepPrevious,
                                                bool includeDeletedFiles,
                                                const CleanupProgressHandler& progressHandler,
                                                const core::CancellationToken& cancel) {
    OldVersionsCleanup totals;
    for (const std::string& key : keys) {
        core::throwIfCancelled(cancel);
        const S3ObjectVersionGroup group{key, listObjectVersions(bucket, key, cancel)};
        const std::vector<S3ObjectVersion> selected =
            group.oldVersionsToDelete(keepPrevious, includeDeletedFiles);
        // A key with nothing to delete is passed over without a progress call.
        if (selected.empty())
            continue;
        deleteVersions(selected, bucket, {}, cancel);
        totals.add(selected);
        if (progressHandler)
            progressHandler(totals);
    }
    return totals;
}

// Unlike the key form of deleteOldVersions, this lists all keys before it deletes anything. A
// failed listing or a cancel in the first loop therefore leaves the bucket unchanged.
OldVersionsCleanup S3Service::purgeDeletedFiles(const std::vector<std::string>& keys,
                                                const std::string& bucket,
                                                const CleanupProgressHandler& progressHandler,
                                                const core::CancellationToken& cancel) {
    std::vector<S3ObjectVersion> selected;
    for (const std::string& key : keys) {
        core::throwIfCancelled(cancel);
        const S3ObjectVersionGroup group{key, listObjectVersions(bucket, key, cancel)};
        append(selected, group.deletedFileVersions());
    }
    OldVersionsCleanup totals;
    // Slicing here, although removeVersions makes batches itself, gives a progress report after at
    // most 1000 entries and keeps the totals in step with what has been deleted.
    for (const std::vector<S3ObjectVersion>& slice : chunked(selected, deleteBatchSize)) {
        deleteVersions(slice, bucket, {}, cancel);
        totals.add(slice);
        if (progressHandler)
            progressHandler(totals);
    }
    return totals;
}

// Gives one of three answers: true as soon as a recoverable file is found, false when the listing
// ended without one, and no value when the page limit was reached first. Callers must not read the
// missing value as false.
std::optional<bool> S3Service::hasRecoverableDeletedFiles(const std::string& bucket,
                                                          const std::string& prefix, int maxPages,
                                                          const core::CancellationToken& cancel) {
    core::throwIfCancelled(cancel);
    // With no pages allowed nothing can be known, so the answer is open and no request is sent.
    if (maxPages <= 0)
        return std::nullopt;
    try {
        core::S3Operations operations(*s3Client_);
        std::vector<S3ObjectVersion> buffer;
        ListingPosition position;
        for (int pages = 1;; ++pages) {
            const auto request =
                makeListObjectVersionsInput(bucket, prefix, position.keyMarker, position.versionIdMarker,
                                            std::nullopt, versionsPageSize_);
            S3ObjectVersionsPage page =
                versionsPage(operations.listObjectVersions(request, sendOptions(cancel)));
            append(buffer, std::move(page.versions));
            const std::vector<S3ObjectVersion> ready = takeReady(buffer, page.nextKeyMarker);
            // Only complete groups are examined; a key that may continue waits in the buffer for
            // the next page. The test comes before the end check so that the last page counts as
            // well.
            if (!recoverableDeleteMarkerGroups(ready).empty())
                return true;
            if (!page.nextKeyMarker)
                return false;
            // With maxPages at 2, a second page that ends the listing has already returned false
            // above. Only a second page with a next marker gets here and leaves the answer open.
            if (pages >= maxPages)
                return std::nullopt;
            core::throwIfCancelled(cancel);
            position.advance(page);
        }
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const S3ServiceError&) {
        throw;
    } catch (const std::exception& error) {
        logger_->error("Failed to look for deleted files in bucket {}: {}", bucket,
                       localizedDescription(error));
        throw handleFailure(error, "hasRecoverableDeletedFiles(bucket:prefix:maxPages:)");
    }
}

// --- Old-versions lifecycle rule -----------------------------------------------------------------

bool S3Service::isNoSuchLifecycleConfiguration(const std::exception& error) {
    const std::optional<S3ServiceError::Response> response = S3ServiceError::responseOf(error);
    // S3 answers with this code when a bucket has no lifecycle configuration at all. An error that
    // carries no server response does not match.
    return response && response->code == "NoSuchLifecycleConfiguration";
}

// Builds the full rule list to be written. A lifecycle write replaces the whole configuration, so
// rules with other ids have to be carried over or they would be lost. The app's own rule is always
// dropped first and added back at the end only if one is given, so passing no rule removes it.
std::vector<core::LifecycleRule> S3Service::lifecycleRules(const std::vector<core::LifecycleRule>& rules,
                                                           const std::optional<OldVersionsRule>& rule) {
    std::vector<core::LifecycleRule> result;
    for (const core::LifecycleRule& existing : rules)
        if (existing.id != oldVersionsRuleID)
            result.push_back(existing);
    if (rule) {
        core::LifecycleRule own;
        own.id = std::string(oldVersionsRuleID);
        own.status = "Enabled";
        own.filter = core::LifecycleFilter{std::string(), {}};
        core::LifecycleExpiration expiration;
        // Once all older versions of a deleted file have expired, its delete marker would remain
        // alone. This setting lets the server remove such markers too.
        expiration.expiredObjectDeleteMarker = true;
        own.expiration = expiration;
        core::NoncurrentVersionExpiration noncurrent;
        noncurrent.noncurrentDays = rule->noncurrentDays;
        // A count below 1 is left out of the rule, since S3 takes only positive numbers here.
        // oldVersionsRule turns the missing element back into 0.
        if (rule->keepNewer >= 1)
            noncurrent.newerNoncurrentVersions = rule->keepNewer;
        own.noncurrentVersionExpiration = noncurrent;
        result.push_back(std::move(own));
    }
    return result;
}

// The reverse of lifecycleRules: it finds the rule by its id and reads back the two numbers. A
// rule that is disabled or has no day count expires nothing by age, so it is reported as no rule.
std::optional<OldVersionsRule> S3Service::oldVersionsRule(const std::vector<core::LifecycleRule>& rules) {
    const auto own = std::find_if(rules.begin(), rules.end(), [](const core::LifecycleRule& rule) {
        return rule.id == oldVersionsRuleID;
    });
    if (own == rules.end() || own->status != "Enabled" || !own->noncurrentVersionExpiration ||
        !own->noncurrentVersionExpiration->noncurrentDays)
        return std::nullopt;
    OldVersionsRule rule;
    rule.noncurrentDays = static_cast<int>(*own->noncurrentVersionExpiration->noncurrentDays);
    rule.keepNewer = static_cast<int>(own->noncurrentVersionExpiration->newerNoncurrentVersions.value_or(0));
    return rule;
}

int S3Service::countMatchingVersions(const std::vector<S3ObjectVersionGroup>& groups, int noncurrentDays,
                                     int keepNewer, std::chrono::system_clock::time_point now,
                                     int graceDays) {
    // The day count is widened to 64 bits before the addition, so large values cannot overflow an
    // int. With 30 noncurrent days and 1 grace day the cutoff lies 31 days before now.
    const auto cutoff =
        now - std::chrono::seconds(static_cast<std::int64_t>(noncurrentDays) + graceDays) * 86400;
    int count = 0;
    for (const S3ObjectVersionGroup& group : groups) {
        const std::optional<S3ObjectVersion> latest = group.latestVersion();
        if (!latest)
            continue;
        // A version has been noncurrent since the entry just newer than it was written.
        std::optional<std::chrono::system_clock::time_point> since = latest->lastModified;
        int position = 0;
        for (const S3ObjectVersion& older : group.olderVersions()) {
            // Take a cutoff of 31 days, keepNewer 1, and versions written 40, 50 and 60 days ago.
            // The one from 50 days ago is at position 0 and is kept. The one from 60 days ago is
            // at position 1 and became noncurrent 50 days ago, so it counts. A version whose newer
            // neighbour has no date is not counted.
            if (position >= keepNewer && since && *since < cutoff)
                ++count;
            // Updated for kept versions too, because the next older one became noncurrent when
            // this one was written.
            since = older.lastModified;
            ++position;
        }
    }
    return count;
}

// Turns "no configuration" into an empty optional, so that callers can tell an empty bucket setup
// from a failed request. Other exceptions are rethrown with their type intact, which the callers
// need for telling cancellation apart.
std::optional<core::LifecycleConfiguration>
S3Service::fetchLifecycleConfiguration(const std::string& bucket, const core::CancellationToken& cancel) {
    try {
        return core::S3Operations(*s3Client_).getBucketLifecycleConfiguration({bucket}, sendOptions(cancel));
    } catch (const std::exception& error) {
        if (isNoSuchLifecycleConfiguration(error))
            return std::nullopt;
        throw;
    }
}

// Shared by reading and writing the rule. A provider without lifecycle support gives a message
// that sends the user to its console; other errors go through handleFailure.
S3ServiceError S3Service::lifecycleError(const std::exception& error) const {
    if (isMethodNotAllowedError(error))
        return S3ServiceError::validationError(std::string(lifecycleUnsupportedText));
    return handleFailure(error, "lifecycleError(_:)");
}

std::optional<OldVersionsRule> S3Service::getOldVersionsRule(const std::string& bucket,
                                                             const core::CancellationToken& cancel) {
    try {
        const std::optional<core::LifecycleConfiguration> configuration =
            fetchLifecycleConfiguration(bucket, cancel);
        // A bucket without a configuration and one without a usable rule of the app's own give the
        // same answer: no rule.
        return configuration ? oldVersionsRule(configuration->rules) : std::nullopt;
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to get lifecycle rules for bucket {}: {}", bucket,
                       localizedDescription(error));
        throw lifecycleError(error);
    }
}

// Reads the current configuration, replaces the app's rule in it, writes the result and reads it
// back. The first read has to succeed before anything is written; otherwise the bucket's other
// rules would be missing from the new list.
OldVersionsRuleWrite S3Service::setOldVersionsRule(const std::optional<OldVersionsRule>& rule,
                                                   const std::string& bucket,
                                                   const core::CancellationToken& cancel) {
    try {
        const std::optional<core::LifecycleConfiguration> current =
            fetchLifecycleConfiguration(bucket, cancel);
        std::vector<core::LifecycleRule> rules =
            lifecycleRules(current ? current->rules : std::vector<core::LifecycleRule>{}, rule);
        core::S3Operations operations(*s3Client_);
        // The list is empty only when the rule is being removed and no other rule exists. This
        // path returns without reading back.
        if (rules.empty()) {
            // Nothing else is left: a configuration of no rules cannot be written, only removed.
            if (current)
                operations.deleteBucketLifecycle({bucket}, sendOptions(cancel));
            return OldVersionsRuleWrite::verified;
        }
        core::PutBucketLifecycleConfigurationRequest request;
        request.bucket = bucket;
        request.configuration.rules = std::move(rules);
        // The write replaces this setting along with the rules, so the value that was read is sent
        // again to keep it as it was.
        if (current)
            request.configuration.transitionDefaultMinimumObjectSize =
                current->transitionDefaultMinimumObjectSize;
        operations.putBucketLifecycleConfiguration(request, sendOptions(cancel));
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to set lifecycle rules for bucket {}: {}", bucket,
                       localizedDescription(error));
        throw lifecycleError(error);
    }

    // Some servers accept a configuration and drop parts of it, so the rule only counts as set once it
    // reads back as written. A keepNewer below 1 is written as no element and reads back as 0.
    std::optional<OldVersionsRule> expected = rule;
    // A requested keepNewer of -1 becomes 0 here, the value oldVersionsRule reports for it.
    // Without this the comparison below would never succeed.
    if (expected)
        expected->keepNewer = std::max(expected->keepNewer, 0);
    // A server may need a moment before a new configuration shows up in reads, so a mismatch is
    // not final until the last attempt.
    for (int read = 1;; ++read) {
        std::optional<OldVersionsRule> stored;
        try {
            const std::optional<core::LifecycleConfiguration> configuration =
                fetchLifecycleConfiguration(bucket, cancel);
            stored = configuration ? oldVersionsRule(configuration->rules) : std::nullopt;
        } catch (const core::CancellationError&) {
            throw core::CancellationError();
        } catch (const std::exception& error) {
            logger_->warn("Couldn't read back the lifecycle rules of bucket {}: {}", bucket,
                          localizedDescription(error));
            // The write was accepted and only the check failed, so this is no error. The result
            // tells the caller that the rule's state is not confirmed.
            return OldVersionsRuleWrite::unverified;
        }
        // Both sides are optionals, and two empty ones are equal. A removal is thus confirmed when
        // the app's rule is no longer found, even if other rules remain.
        if (stored == expected)
            return OldVersionsRuleWrite::verified;
        if (read == lifecycleReads) {
            logger_->error("Lifecycle rule for bucket {} wasn't kept by the server", bucket);
            throw S3ServiceError::validationError(std::string(ruleNotKeptText));
        }
        // Runs outside the try block, so a cancel goes straight to the caller. The configuration
        // has been written by then and is not rolled back.
        pauseUnlessCancelled(lifecycleReadPause, cancel);
    }
}

} // namespace ferrowyn
