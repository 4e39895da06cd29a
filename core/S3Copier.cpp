#include "core/S3Copier.h"

#include "core/JsonCoding.h"
#include "core/S3PartsInFlight.h"
#include "core/S3TransferError.h"
#include "core/S3TransferPlanner.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace ferrowyn::core {

// --- Destination condition -----------------------------------------------------------------------

nlohmann::json S3MoveDestinationCondition::toJson() const {
    if (kind_ == Kind::missing)
        return nlohmann::json{{"missing", nlohmann::json::object()}};
    return nlohmann::json{{"matchingETag", nlohmann::json{{"_0", eTag_}}}};
}

S3MoveDestinationCondition S3MoveDestinationCondition::fromJson(const nlohmann::json& value) {
    json::requireObject(value, "S3MoveDestinationCondition");
    const auto missingMember = value.find("missing");
    const auto matchingMember = value.find("matchingETag");
    const bool hasMissing = missingMember != value.end();
    const bool hasMatching = matchingMember != value.end();
    if (hasMissing == hasMatching)
        throw json::DecodingError("Invalid number of keys found, expected one.");
    if (hasMissing) {
        json::requireObject(*missingMember, "missing");
        return missing();
    }
    json::requireObject(*matchingMember, "matchingETag");
    return matchingETag(json::requireString(*matchingMember, "_0"));
}

// --- Static builders -----------------------------------------------------------------------------

CopyObjectRequest
S3Copier::makeCopyObjectInput(const std::string& fromKey, const std::string& toKey, const std::string& bucket,
                              const std::optional<std::string>& sourceETag,
                              const std::optional<S3MoveDestinationCondition>& destinationCondition,
                              bool conditionalWrites) {
    CopyObjectRequest r;
    r.bucket = bucket;
    r.key = toKey;
    r.sourceBucket = bucket;
    r.sourceKey = fromKey;
    r.copySourceIfMatch = sourceETag;
    // A service that ignores these headers would silently overwrite; the caller checks instead.
    if (conditionalWrites && destinationCondition) {
        if (destinationCondition->kind() == S3MoveDestinationCondition::Kind::missing)
            r.ifNoneMatch.emplace("*");
        else
            r.ifMatch = destinationCondition->eTag();
    }
    return r;
}

DeleteObjectRequest S3Copier::makeConditionalDeleteInput(const std::string& key, const std::string& bucket,
                                                         const std::optional<std::string>& expectedETag,
                                                         bool conditionalWrites) {
    DeleteObjectRequest r;
    r.bucket = bucket;
    r.key = key;
    if (conditionalWrites)
        r.ifMatch = expectedETag;
    return r;
}

bool S3Copier::destinationMatches(const std::optional<std::optional<std::string>>& existingETag,
                                  const std::optional<S3MoveDestinationCondition>& condition) {
    if (!condition)
        return true;
    if (condition->kind() == S3MoveDestinationCondition::Kind::missing)
        return !existingETag.has_value();
    return existingETag.has_value() && existingETag->has_value() && **existingETag == condition->eTag();
}

namespace {

// "k=v&k2=v2" with tags in key, then value order; only A-Z a-z 0-9 - . _ ~ stay unencoded.
std::optional<std::string> taggingText(const std::vector<ObjectTag>& tags) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(tags.size());
    for (const ObjectTag& tag : tags) {
        if (!tag.key || !tag.value)
            throw S3TransferError::invalidObjectTag();
        pairs.emplace_back(*tag.key, *tag.value);
    }
    if (pairs.empty())
        return std::nullopt;
    std::sort(pairs.begin(), pairs.end());
    std::string text;
    for (const auto& [key, value] : pairs) {
        if (!text.empty())
            text += '&';
        text += uriEncode(key, true);
        text += '=';
        text += uriEncode(value, true);
    }
    return text;
}

std::optional<std::string> strongestChecksumAlgorithm(const ObjectChecksums& c) {
    if (c.crc64nvme)
        return "CRC64NVME";
    if (c.crc32c)
        return "CRC32C";
    if (c.crc32)
        return "CRC32";
    if (c.sha256)
        return "SHA256";
    if (c.sha1)
        return "SHA1";
    return std::nullopt;
}

} // namespace

CreateMultipartUploadRequest
S3Copier::multipartCreateInput(const std::string& bucket, const std::string& key,
                               const ObjectHead& sourceMetadata, const std::vector<ObjectTag>& tags,
                               const std::optional<std::string>& storageClassOverride) {
    CreateMultipartUploadRequest r;
    r.bucket = bucket;
    r.key = key;
    r.headers = sourceMetadata.stored;
    r.checksumType = sourceMetadata.checksumType;
    r.checksumAlgorithm = strongestChecksumAlgorithm(sourceMetadata.checksums);
    r.storageClass = storageClassOverride ? storageClassOverride : sourceMetadata.storageClass;
    r.tagging = taggingText(tags);
    return r;
}

CompletedPart S3Copier::completedMultipartCopyPart(const CopyPartResult& result, int partNumber) {
    if (!result.eTag)
        throw S3TransferError::missingPartETag(partNumber);
    return CompletedPart{partNumber, *result.eTag, result.checksums};
}

// --- Copies --------------------------------------------------------------------------------------

bool S3Copier::requiresMultipartCopy(std::int64_t size) const {
    return S3TransferPlanner::needsMultipartCopy(size, quirks_);
}

void S3Copier::copy(const S3CopyRequest& request, const CancellationToken& cancel) const {
    copy(request, DestinationCheck{}, cancel);
}

void S3Copier::copy(const S3CopyRequest& request, const DestinationCheck& destinationCheck,
                    const CancellationToken& cancel) const {
    if (requiresMultipartCopy(request.size)) {
        copyMultipart(request, destinationCheck, cancel);
        return;
    }
    CopyObjectRequest input =
        makeCopyObjectInput(request.fromKey, request.toKey, request.bucket, request.sourceETag,
                            request.destinationCondition, conditionalWrites_);
    input.sourceVersionId = request.sourceVersionId;
    input.storageClass = request.storageClassOverride;
    SendOptions options;
    options.cancel = cancel;
    S3Operations(*client_).copyObject(input, options);
}

void S3Copier::copyMultipart(const S3CopyRequest& request, const DestinationCheck& destinationCheck,
                             const CancellationToken& cancel) const {
    S3Operations operations(*client_);
    SendOptions options;
    options.cancel = cancel;

    HeadObjectRequest head;
    head.bucket = request.bucket;
    head.key = request.fromKey;
    head.versionId = request.sourceVersionId;
    if (conditionalWrites_) {
        head.checksumMode = true;
        head.ifMatch = request.sourceETag;
    }
    const ObjectHead source = operations.headObject(head, options);

    const GetObjectTaggingResult tagging = operations.getObjectTagging(
        GetObjectTaggingRequest{request.bucket, request.fromKey, source.versionId}, options);

    const CreateMultipartUploadRequest create = multipartCreateInput(
        request.bucket, request.toKey, source, tagging.tags, request.storageClassOverride);
    // A cancellation that lands while this request is out could leave an upload we never learn the
    // identifier of, so it is sent to the end and the cancellation is seen by the first part.
    throwIfCancelled(cancel);
    const CreateMultipartUploadResult created = operations.createMultipartUpload(create);
    if (!created.uploadId)
        throw S3TransferError::missingUploadID();
    const std::string& uploadId = *created.uploadId;

    try {
        // Cancellation also interrupts the part copies in flight; the abort below still goes out.
        const std::vector<std::string> ranges = S3TransferPlanner::copyRanges(request.size, quirks_);
        std::vector<CompletedPart> parts(ranges.size());
        S3PartsInFlight::run(
            ranges.size(), S3PartsInFlight::defaultLimit,
            [&](std::size_t index, const CancellationToken& stop) {
                const int partNumber = static_cast<int>(index + 1);
                UploadPartCopyRequest part;
                part.bucket = request.bucket;
                part.key = request.toKey;
                part.uploadId = uploadId;
                part.partNumber = partNumber;
                part.sourceBucket = request.bucket;
                part.sourceKey = request.fromKey;
                part.sourceVersionId = request.sourceVersionId;
                part.copySourceRange = ranges[index];
                part.copySourceIfMatch = request.sourceETag;
                SendOptions partOptions;
                partOptions.cancel = stop;
                const UploadPartCopyResult copied = operations.uploadPartCopy(part, partOptions);
                if (!copied.copyPartResult)
                    throw S3TransferError::missingCopyResult(partNumber);
                parts[index] = completedMultipartCopyPart(*copied.copyPartResult, partNumber);
            },
            {}, cancel);

        CompleteMultipartUploadRequest complete;
        complete.bucket = request.bucket;
        complete.key = request.toKey;
        complete.uploadId = uploadId;
        complete.parts = std::move(parts);
        complete.mpuObjectSize = request.size;
        complete.checksumType = created.checksumType ? created.checksumType : create.checksumType;
        if (conditionalWrites_) {
            if (request.destinationCondition) {
                if (request.destinationCondition->kind() == S3MoveDestinationCondition::Kind::missing)
                    complete.ifNoneMatch.emplace("*");
                else
                    complete.ifMatch = request.destinationCondition->eTag();
            }
        } else if (destinationCheck) {
            destinationCheck();
        }
        operations.completeMultipartUpload(complete);
    } catch (...) {
        // Without the abort the parts would stay stored (and billed) with no object to show for them.
        // A failing abort must not hide why the copy failed.
        try {
            operations.abortMultipartUpload({request.bucket, request.toKey, uploadId});
        } catch (...) {
            // The copy's own failure is the one to report, as the comment above says.
        }
        throw;
    }
}

} // namespace ferrowyn::core

std::size_t std::hash<ferrowyn::core::S3MoveDestinationCondition>::operator()(
    const ferrowyn::core::S3MoveDestinationCondition& condition) const noexcept {
    using Kind = ferrowyn::core::S3MoveDestinationCondition::Kind;
    if (condition.kind() == Kind::missing)
        return std::hash<int>{}(0);
    const std::size_t discriminator = std::hash<int>{}(1);
    return discriminator ^ (std::hash<std::string>{}(condition.eTag()) + 0x9e3779b97f4a7c15ULL +
                            (discriminator << 6) + (discriminator >> 2));
}
