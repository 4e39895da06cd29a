// The one server-side copy of the storage service, which every copy of an object goes through.

#include "app/storage/S3Service.h"

#include "core/Cancellation.h"
#include "core/S3Client.h"
#include "core/S3ClientError.h"
#include "core/S3Copier.h"
#include "core/S3Endpoint.h"
#include "core/S3Operations.h"
#include "core/S3Quirks.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn {

namespace {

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

// The text between <tag> and </tag> in `xml`; empty when absent.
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
    for (std::size_t at = policy.find("<Grant>"); at != std::string_view::npos;
         at = policy.find("<Grant>", at + 1)) {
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
        std::transform(permission.begin(), permission.end(), permission.begin(),
                       [](unsigned char c) { return c == '_' ? '-' : static_cast<char>(std::tolower(c)); });
        const std::string name = "x-amz-grant-" + permission;
        const auto same =
            std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
        if (same == headers.end())
            headers.emplace_back(name, grantee);
        else
            same->second += ", " + grantee;
    }
    return headers;
}

core::S3Request objectAclRequest(std::string method, const std::string& bucket, const std::string& key,
                                 const std::optional<std::string>& versionId = std::nullopt) {
    core::S3Request request;
    request.operation = method == "GET" ? "GetObjectAcl" : "PutObjectAcl";
    request.method = std::move(method);
    request.bucket = bucket;
    request.key = key;
    request.query.emplace_back("acl", "");
    if (versionId)
        request.query.emplace_back("versionId", *versionId);
    return request;
}

// A server without access lists, or without an ownership setting, says so with 501 or NotImplemented.
bool isNotImplemented(const std::exception& error) {
    const auto* client = dynamic_cast<const core::S3ClientError*>(&error);
    return client && (client->httpStatus() == 501 || client->code().value_or("") == "NotImplemented");
}

// How long a bucket's ownership setting is taken as read.
constexpr std::chrono::seconds ownershipLookLifetime{60};

} // namespace

bool S3Service::bucketOwnerEnforced(const std::string& bucket, const core::CancellationToken& cancel) {
    if (ownershipControlsUnsupported_.load())
        return false;
    const auto now = std::chrono::steady_clock::now();
    {
        const std::lock_guard lock(ownershipMutex_);
        const auto found = ownershipLooks_.find(bucket);
        if (found != ownershipLooks_.end() && now - found->second.at < ownershipLookLifetime)
            return found->second.enforced;
    }
    bool enforced = false;
    try {
        core::S3Request request;
        request.operation = "GetBucketOwnershipControls";
        request.method = "GET";
        request.bucket = bucket;
        request.query.emplace_back("ownershipControls", "");
        const std::string body = s3Client_->send(request, sendOptions(cancel)).body;
        enforced = elementText(body, "ObjectOwnership") == "BucketOwnerEnforced";
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        // No setting (the bucket predates it), no right to read it, or no answer: the access lists
        // are read as before.
        if (isNotImplemented(error)) {
            ownershipControlsUnsupported_.store(true);
            return false;
        }
    }
    const std::lock_guard lock(ownershipMutex_);
    ownershipLooks_[bucket] = OwnershipLook{enforced, now};
    return enforced;
}

S3CopySource S3Service::readCopySource(const std::string& key, const std::optional<std::string>& versionId,
                                       const std::string& bucket, const core::CancellationToken& cancel,
                                       std::optional<core::ObjectHead> head) {
    const bool isAWSEndpoint = core::S3Endpoint::isAmazonHost(credentials_.endpoint);
    S3CopySource source;
    if (head) {
        source.head = std::move(*head);
    } else {
        core::HeadObjectRequest request;
        request.bucket = bucket;
        request.key = requestKey(key, isAWSEndpoint);
        request.versionId = versionId;
        source.head = core::S3Operations(*s3Client_).headObject(request, sendOptions(cancel));
    }
    // The access list is not carried by a copy: read before, written back after. A bucket that
    // enforces its owner's ownership has none beyond the owner's own.
    if (!accessListsUnsupported_.load() && !bucketOwnerEnforced(bucket, cancel)) {
        try {
            source.accessList =
                s3Client_
                    ->send(objectAclRequest("GET", bucket, requestKey(key, isAWSEndpoint), versionId),
                           sendOptions(cancel))
                    .body;
        } catch (const core::CancellationError&) {
            throw core::CancellationError();
        } catch (const std::exception& error) {
            if (isNotImplemented(error))
                accessListsUnsupported_.store(true);
            else
                source.notKept.push_back("its access list could not be read (" + localizedDescription(error) +
                                         ")");
        }
    }
    return source;
}

std::optional<std::string> S3Service::sendObjectCopy(const S3ObjectCopy& copy, const S3CopySource& source,
                                                     const core::S3Copier::DestinationCheck& destinationCheck,
                                                     const core::CancellationToken& cancel) {
    // Only Amazon S3 is trusted to evaluate the destination's conditions.
    const bool conditional = core::S3Endpoint::isAmazonHost(credentials_.endpoint);
    // Without a class of its own the copy would land in the bucket's default class.
    std::optional<std::string> storageClass = copy.storageClass;
    if (!storageClass && (conditional || hasStorageClassChoice(credentials_.endpoint)))
        storageClass = source.head.storageClass;
    if (requiresMultipartCopy(source.head.size)) {
        // The multipart copy reads the source's stored headers and tags itself and sends them with its
        // CreateMultipartUpload.
        const core::S3Copier copier(*s3Client_, core::S3Quirks::forEndpoint(credentials_.endpoint),
                                    conditional);
        const core::S3CopyRequest request{
            copy.bucket,          copy.fromKey,    requestKey(copy.toKey, conditional),
            source.head.size,     copy.sourceETag, copy.destinationCondition,
            copy.sourceVersionId, storageClass};
        copier.copyMultipart(request, destinationCheck, cancel);
        return std::nullopt;
    }
    core::CopyObjectRequest request =
        core::S3Copier::makeCopyObjectInput(copy.fromKey, requestKey(copy.toKey, conditional), copy.bucket,
                                            copy.sourceETag, copy.destinationCondition, conditional);
    request.sourceVersionId = copy.sourceVersionId;
    // A copy keeps the content headers and metadata only; encryption and its key, the bucket-key flag,
    // the website redirect and the object lock fall back to the bucket's defaults unless sent again, so
    // every stored header goes as read. Tags are copied by the server.
    request.metadataDirective = "REPLACE";
    request.taggingDirective = "COPY";
    request.headers = source.head.stored;
    request.storageClass = storageClass;
    return core::S3Operations(*s3Client_).copyObject(request, sendOptions(cancel)).eTag;
}

std::vector<std::string> S3Service::restoreAccessList(const std::string& key, const std::string& bucket,
                                                      const S3CopySource& source) {
    if (!source.accessList || !grantsBeyondOwner(*source.accessList))
        return {};
    try {
        core::S3Request request = objectAclRequest(
            "PUT", bucket, requestKey(key, core::S3Endpoint::isAmazonHost(credentials_.endpoint)));
        for (const auto& [name, value] : grantHeaders(*source.accessList))
            request.headers.set(name, value);
        s3Client_->send(request);
        return {};
    } catch (const std::exception& error) {
        return {"its access list was not kept (" + localizedDescription(error) + ")"};
    }
}

S3ObjectCopyResult S3Service::copyObjectWithAll(const S3ObjectCopy& copy,
                                                const core::S3Copier::DestinationCheck& destinationCheck,
                                                const core::CancellationToken& cancel) {
    S3ObjectCopyResult result;
    result.source = readCopySource(copy.fromKey, copy.sourceVersionId, copy.bucket, cancel);
    result.eTag = sendObjectCopy(copy, result.source, destinationCheck, cancel);
    result.notKept = result.source.notKept;
    for (std::string& lost : restoreAccessList(copy.toKey, copy.bucket, result.source))
        result.notKept.push_back(std::move(lost));
    for (const std::string& lost : result.notKept)
        logger_->warn("Copied {} to {}, but {}", copy.fromKey, copy.toKey, lost);
    return result;
}

} // namespace ferrowyn
