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

// An AccessControlPolicy document that grants more than the owner's full control (one grant or none
// is the private default, which a copy gives anyway).
bool grantsBeyondOwner(std::string_view accessControlPolicy) {
    std::size_t grants = 0;
    for (std::size_t at = accessControlPolicy.find("<Grant>"); at != std::string_view::npos;
         at = accessControlPolicy.find("<Grant>", at + 1))
        ++grants;
    return grants > 1;
}

// The text between <tag> and </tag> in `xml`, from `from` on; empty when absent.
std::string elementText(std::string_view xml, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const std::size_t start = xml.find(open);
    if (start == std::string_view::npos)
        return {};
    const std::size_t end = xml.find(close, start + open.size());
    if (end == std::string_view::npos)
        return {};
    return std::string(xml.substr(start + open.size(), end - start - open.size()));
}

// The grants of an AccessControlPolicy document as x-amz-grant-* headers, which every S3 server takes
// on PutObjectAcl without a body.
std::vector<std::pair<std::string, std::string>> grantHeaders(std::string_view policy) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (std::size_t at = policy.find("<Grant>"); at != std::string_view::npos; at = policy.find("<Grant>", at + 1)) {
        const std::size_t end = policy.find("</Grant>", at);
        if (end == std::string_view::npos)
            break;
        const std::string_view grant = policy.substr(at, end - at);
        std::string permission = elementText(grant, "Permission");
        std::string grantee;
        if (std::string id = elementText(grant, "ID"); !id.empty())
            grantee = "id=\"" + id + "\"";
        else if (std::string uri = elementText(grant, "URI"); !uri.empty())
            grantee = "uri=\"" + uri + "\"";
        else if (std::string email = elementText(grant, "EmailAddress"); !email.empty())
            grantee = "emailAddress=\"" + email + "\"";
        if (permission.empty() || grantee.empty())
            continue;
        std::transform(permission.begin(), permission.end(), permission.begin(), [](unsigned char c) {
            return c == '_' ? '-' : static_cast<char>(std::tolower(c));
        });
        const std::string name = "x-amz-grant-" + permission;
        const auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
        if (same == headers.end())
            headers.emplace_back(name, grantee);
        else
            same->second += ", " + grantee;
    }
    return headers;
}

core::S3Request objectAclRequest(std::string method, const std::string& bucket, const std::string& key) {
    core::S3Request request;
    request.operation = method == "GET" ? "GetObjectAcl" : "PutObjectAcl";
    request.method = std::move(method);
    request.bucket = bucket;
    request.key = key;
    request.query.emplace_back("acl", "");
    return request;
}

} // namespace

bool S3Service::isSameStorageClass(std::optional<std::string_view> current, std::string_view target) {
    return StorageCapabilities::normalizedStorageClassID(current) ==
           StorageCapabilities::normalizedStorageClassID(target);
}

bool S3Service::isRestoreAlreadyInProgressError(const std::exception& error) {
    // The S3 code decides where the error carries one; only errors without it are judged by their text.
    if (const auto* clientError = dynamic_cast<const core::S3ClientError*>(&error);
        clientError && clientError->code())
        return *clientError->code() == restoreAlreadyInProgressCode;
    return std::string_view(error.what()).find(restoreAlreadyInProgressCode) != std::string_view::npos;
}

bool S3Service::isGoogleCloudStorageEndpoint(std::optional<std::string_view> endpoint) {
    return S3Provider::detect(endpoint) == S3Provider::googleCloudStorage;
}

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
    if (days)
        request.days = std::clamp(*days, minimumRestoreDays, maximumRestoreDays);
    request.tier = std::string(tier.requestTier());
    return request;
}

core::CopyObjectRequest
S3Service::makeStorageClassCopyInput(const std::string& fromKey, const std::string& toKey,
                                     const std::string& bucket, const std::string& storageClass,
                                     const std::optional<std::string>& sourceETag, bool isAWSEndpoint) {
    core::CopyObjectRequest request;
    request.bucket = bucket;
    request.key = requestKey(toKey, isAWSEndpoint);
    request.sourceBucket = bucket;
    request.sourceKey = fromKey;
    if (isAWSEndpoint)
        request.copySourceIfMatch = sourceETag;
    // A copy onto the object itself must carry its metadata and tags over explicitly.
    request.metadataDirective = "COPY";
    request.taggingDirective = "COPY";
    request.storageClass = storageClass;
    return request;
}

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

void S3Service::copyWithStorageClass(const std::string& fromKey, const std::string& toKey,
                                     const std::string& bucket, std::int64_t size,
                                     const std::optional<std::string>& sourceETag,
                                     const std::string& storageClass, const core::CancellationToken& cancel) {
    const std::string endpoint = core::S3Endpoint::trimmed(credentials_.endpoint.value_or(""));
    const core::S3Quirks& quirks = core::S3Quirks::forProvider(core::S3QuirkProvider::detect(endpoint));
    const bool isAWSEndpoint = core::S3Endpoint::isAmazonHost(endpoint);
    if (requiresMultipartCopy(size)) {
        const core::S3CopyRequest request{bucket,
                                          fromKey,
                                          requestKey(toKey, isAWSEndpoint),
                                          size,
                                          isAWSEndpoint ? sourceETag : std::nullopt,
                                          std::nullopt,
                                          std::nullopt,
                                          storageClass};
        core::S3Copier(*s3Client_, quirks, isAWSEndpoint).copyMultipart(request, {}, cancel);
        return;
    }
    core::S3Operations(*s3Client_)
        .copyObject(
            makeStorageClassCopyInput(fromKey, toKey, bucket, storageClass, sourceETag, isAWSEndpoint),
            sendOptions(cancel));
}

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
        head = core::S3Operations(*s3Client_).headObject(request, sendOptions(cancel));
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to fetch object metadata {}: {}", key, localizedDescription(error));
        throw handleFailure(error, "getObjectMetadata(key:bucket:)");
    }
    const S3ObjectMetadata current = objectMetadataFromHead(head, head.storageClass.value_or("STANDARD"));
    const ArchiveRestoreState::Case restore = current.restore.kind();
    if (restore == ArchiveRestoreState::Case::archived || restore == ArchiveRestoreState::Case::restoring)
        throw S3ServiceError::objectArchived(current.storageClass);
    if (isSameStorageClass(current.storageClass, storageClass))
        return current;

    // The access list is not carried by a copy: read before, written back after. A provider without
    // access lists has none to keep.
    std::optional<std::string> accessList;
    std::vector<std::string> notKept;
    try {
        accessList =
            s3Client_->send(objectAclRequest("GET", bucket, requestKey(key, isAWSEndpoint)), sendOptions(cancel)).body;
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        const auto* client = dynamic_cast<const core::S3ClientError*>(&error);
        if (!client || (client->httpStatus() != 501 && client->code().value_or("") != "NotImplemented"))
            notKept.push_back("its access list could not be read (" + localizedDescription(error) + ")");
    }

    // A copy keeps the content headers and metadata only; encryption and its key and the website
    // redirect fall back to the bucket's defaults unless sent again, so every stored header goes as read.
    const auto copy = [&](const std::string& fromKey, const std::string& toKey, const std::string& toClass,
                          const std::optional<std::string>& sourceETag) {
        if (requiresMultipartCopy(current.size)) {
            // The multipart copy sends the source's stored headers itself.
            copyWithStorageClass(fromKey, toKey, bucket, current.size, sourceETag, toClass, cancel);
            return;
        }
        core::CopyObjectRequest request =
            makeStorageClassCopyInput(fromKey, toKey, bucket, toClass, sourceETag, isAWSEndpoint);
        request.metadataDirective = "REPLACE";
        request.headers = head.stored;
        core::S3Operations(*s3Client_).copyObject(request, sendOptions(cancel));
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

    std::optional<std::string> temporaryKey;
    try {
        if (!isGoogleCloudStorageEndpoint(credentials_.endpoint)) {
            copy(key, key, storageClass, current.eTag);
        } else {
            // Google Cloud Storage does not rewrite an object's class in place.
            temporaryKey = storageClassTemporaryKey(key);
            copy(key, *temporaryKey, "STANDARD", current.eTag);
            copy(*temporaryKey, key, storageClass, std::nullopt);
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
    if (accessList && grantsBeyondOwner(*accessList)) {
        try {
            core::S3Request request = objectAclRequest("PUT", bucket, requestKey(key, isAWSEndpoint));
            for (const auto& [name, value] : grantHeaders(*accessList))
                request.headers.set(name, value);
            s3Client_->send(request);
        } catch (const std::exception& error) {
            notKept.push_back("its access list was not kept (" + localizedDescription(error) + ")");
        }
    }

    S3ObjectMetadata changed = getObjectMetadata(key, bucket);
    if (!isSameStorageClass(changed.storageClass, storageClass))
        throw S3ServiceError::validationError(classUnchangedText);
    for (const std::string& lost : notKept)
        logger_->warn("Storage class of {} changed, but {}", key, lost);
    // The change is made; what it lost is the caller's to tell.
    changed.notKept = std::move(notKept);
    return changed;
}

} // namespace ferrowyn
