// Storage-class change and archive restore of the storage service.

#include "app/storage/S3Service.h"

#include "app/model/S3ObjectMetadata.h"
#include "app/model/S3Provider.h"
#include "app/storage/ArchiveRestore.h"
#include "app/storage/StorageCapabilities.h"
#include "core/Cancellation.h"
#include "core/S3Client.h"
#include "core/S3ClientError.h"
#include "core/S3Copier.h"
#include "core/S3Endpoint.h"
#include "core/S3Operations.h"
#include "core/S3Quirks.h"
#include "core/Uuid.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

namespace ferrowyn {

namespace {

// Moves an object to another storage class and asks for archived objects to be restored. A class
// change is a copy of the object onto its own key, so changeStorageClass reads the object's state
// first, copies with the stored attributes, puts the access list back and then reads the object
// again to prove that the class changed. On Google Cloud Storage the copy takes a detour through a
// temporary key, which is removed afterwards. Attributes that could not be carried over are
// collected along the way and returned with the new metadata.
constexpr std::string_view restoreOperation = "restoreArchivedObject(key:bucket:days:tier:)";
constexpr std::string_view changeStorageClassOperation = "changeStorageClass(key:bucket:storageClass:)";
constexpr std::string_view restoreAlreadyInProgressCode = "RestoreAlreadyInProgress";
constexpr const char* classUnchangedText =
    "The storage class didn't change. This provider may not support it.";

constexpr int minimumRestoreDays = 1;
constexpr int maximumRestoreDays = 365;

core::SendOptions sendOptions(const core::CancellationToken& cancel) {
    core::SendOptions options;
    options.cancel = cancel;
    return options;
}

} // namespace

// Both sides go through the same normalization before comparing, so a missing class or a differing
// spelling is judged by one rule. changeStorageClass relies on this twice, to skip needless copies
// and to verify the result.
bool S3Service::isSameStorageClass(std::optional<std::string_view> current, std::string_view target) {
    return StorageCapabilities::normalizedStorageClassID(current) ==
           StorageCapabilities::normalizedStorageClassID(target);
}

bool S3Service::isRestoreAlreadyInProgressError(const std::exception& error) {
    // The S3 error code of the server's answer decides; the words of a message never do.
    const std::optional<S3ServiceError::Response> response = S3ServiceError::responseOf(error);
    // An error that carries no server response, such as a failed connection, gives false and is
    // treated as a real failure.
    return response && response->code == restoreAlreadyInProgressCode;
}

bool S3Service::isGoogleCloudStorageEndpoint(std::optional<std::string_view> endpoint) {
    return S3Provider::detect(endpoint) == S3Provider::googleCloudStorage;
}

// Keeps the original key as prefix and adds a random suffix, so "a.txt" becomes "a.txt.fw-tmp-"
// plus a lowercase UUID. The randomness keeps parallel changes of one object from sharing a
// temporary copy.
std::string S3Service::storageClassTemporaryKey(std::string_view key) {
    std::string uuid = core::Uuid::random().toString();
    std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::string(key) + ".fw-tmp-" + uuid;
}

core::RestoreObjectRequest S3Service::makeRestoreObjectInput(const std::string& key,
                                                             const std::string& bucket,
                                                             std::optional<int> days,
                                                             ArchiveRestoreTier tier) {
    core::RestoreObjectRequest request;
    request.bucket = bucket;
    request.key = key;
    // Without a day count the field stays unset and isn't given a default. A given count is
    // limited to 1 through 365: 0 becomes 1 and 1000 becomes 365.
    if (days)
        request.days = std::clamp(*days, minimumRestoreDays, maximumRestoreDays);
    request.tier = std::string(tier.requestTier());
    return request;
}

// A normal return means the server accepted the request or was already restoring the object, not
// that the data is readable; S3 restores in the background. The already-in-progress check comes
// before logging and handleFailure, so repeating a request leaves no error behind.
void S3Service::restoreArchivedObject(const std::string& key, const std::string& bucket,
                                      std::optional<int> days, ArchiveRestoreTier tier,
                                      const core::CancellationToken& cancel) {
    logger_->info("Restoring archived object: {} in bucket: {}", key, bucket);
    const bool isAWSEndpoint = core::S3Endpoint::isAmazonHost(credentials_.endpoint);
    try {
        core::S3Operations(*s3Client_)
            .restoreObject(makeRestoreObjectInput(requestKey(key, isAWSEndpoint), bucket, days, tier),
                           sendOptions(cancel));
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        // What the caller asked for is already under way.
        if (isRestoreAlreadyInProgressError(error))
            return;
        logger_->error("Failed to restore archived object {}: {}", key, localizedDescription(error));
        throw handleFailure(error, restoreOperation);
    }
}

// Returns the metadata of the object after the change, or the current metadata if the class
// already matches. An exception doesn't prove that the object is untouched: the closing metadata
// read or class check can fail after the copy was made.
S3ObjectMetadata S3Service::changeStorageClass(const std::string& key, const std::string& bucket,
                                               const std::string& storageClass,
                                               const core::CancellationToken& cancel) {
    logger_->info("Changing storage class: {} in bucket: {}", key, bucket);
    const bool isAWSEndpoint = core::S3Endpoint::isAmazonHost(credentials_.endpoint);
    core::ObjectHead head;
    try {
        core::HeadObjectRequest request;
        request.bucket = bucket;
        request.key = requestKey(key, isAWSEndpoint);
        // The head is requested directly instead of through getObjectMetadata, because
        // readCopySource further down needs the raw answer as well as the metadata derived from
        // it.
        head = core::S3Operations(*s3Client_).headObject(request, sendOptions(cancel));
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to fetch object metadata {}: {}", key, localizedDescription(error));
        throw handleFailure(error, "getObjectMetadata(key:bucket:)");
    }
    const S3ObjectMetadata current = objectMetadataFromHead(head, head.storageClass.value_or("STANDARD"));
    const ArchiveRestoreState::Case restore = current.restore.kind();
    // S3 can't copy from an archived object until its restore has finished, so the change stops
    // here, before any write.
    if (restore == ArchiveRestoreState::Case::archived || restore == ArchiveRestoreState::Case::restoring)
        throw S3ServiceError::objectArchived(current.storageClass);
    if (isSameStorageClass(current.storageClass, storageClass))
        return current;

    // The object as read goes with every copy of the change: its stored headers, tags and access list.
    const S3CopySource source = readCopySource(key, std::nullopt, bucket, cancel, head);
    // A separate list, since the source is const and still needed by later steps, while losses
    // from restoring the access list are added to this one.
    std::vector<std::string> notKept = source.notKept;
    const auto copy = [&](const std::string& fromKey, const std::string& toKey, const std::string& toClass,
                          const std::optional<std::string>& sourceETag) {
        S3ObjectCopy request;
        request.bucket = bucket;
        request.fromKey = fromKey;
        request.toKey = toKey;
        // The ETag read above ties the copy to the object version that was inspected. It is sent
        // on Amazon hosts and dropped elsewhere.
        request.sourceETag = isAWSEndpoint ? sourceETag : std::nullopt;
        request.storageClass = toClass;
        (void)sendObjectCopy(request, source, {}, cancel);
    };

    // Removes the parked copy of a Google Cloud Storage change. Runs after a cancellation too, so it
    // must not carry the caller's token; a failure leaves a stray object, not a broken one.
    const auto removeTemporary = [this, &bucket](const std::string& temporaryKey) noexcept {
        try {
            core::DeleteObjectRequest request;
            request.bucket = bucket;
            request.key = temporaryKey;
            core::S3Operations(*s3Client_).deleteObject(request);
        } catch (const std::exception& error) {
            logger_->warn("Could not remove temporary copy {}: {}", temporaryKey,
                          localizedDescription(error));
        }
    };

    // Holds a value just while a temporary object may exist, which is how the handlers below know
    // whether to clean up.
    std::optional<std::string> temporaryKey;
    try {
        if (!isGoogleCloudStorageEndpoint(credentials_.endpoint)) {
            // Source and target are the same key; the new class is what makes this copy a change.
            copy(key, key, storageClass, current.eTag);
        } else {
            // Google Cloud Storage does not rewrite an object's class in place.
            temporaryKey = storageClassTemporaryKey(key);
            // The key is stored before this copy starts, so a copy that fails halfway is cleaned
            // up too. The original isn't written until the second copy, by which time the
            // temporary object is complete.
            copy(key, *temporaryKey, "STANDARD", current.eTag);
            // No ETag is passed, because the one read earlier belongs to the original and not to
            // the temporary object.
            copy(*temporaryKey, key, storageClass, std::nullopt);
            // The exchange empties temporaryKey before the removal, so a handler would not remove
            // the object again. The taken value lives until the end of the statement, which keeps
            // the reference valid.
            removeTemporary(*std::exchange(temporaryKey, std::nullopt));
        }
    } catch (const core::CancellationError&) {
        if (temporaryKey)
            removeTemporary(*temporaryKey);
        throw core::CancellationError();
    } catch (const std::exception& error) {
        if (temporaryKey)
            removeTemporary(*temporaryKey);
        logger_->error("Failed to change storage class {}: {}", key, localizedDescription(error));
        throw handleFailure(error, changeStorageClassOperation);
    }

    // The copy is made: from here a cancel would hide that the object changed, so none is passed on.
    for (std::string& lost : restoreAccessList(key, bucket, source))
        notKept.push_back(std::move(lost));

    // Read back from the server because a provider may accept the copy and ignore the class. The
    // check below turns that silent case into an error.
    S3ObjectMetadata changed = getObjectMetadata(key, bucket);
    if (!isSameStorageClass(changed.storageClass, storageClass))
        throw S3ServiceError::validationError(classUnchangedText);
    // Must run before the list is moved into the result, which leaves it without dependable
    // contents.
    for (const std::string& lost : notKept)
        logger_->warn("Storage class of {} changed, but {}", key, lost);
    // The change is made; what it lost is the caller's to tell.
    changed.notKept = std::move(notKept);
    return changed;
}

} // namespace ferrowyn
