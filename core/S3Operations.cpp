#include "core/S3Operations.h"

#include "core/S3ClientError.h"
#include "core/S3CopySource.h"

#include <utility>

namespace ferrowyn::core {

namespace {

[[noreturn]] void throwInvalidRequest(std::string_view operation, std::string message) {
    S3ClientError::Details d;
    d.kind = S3ClientError::Kind::invalidRequest;
    d.operation = std::string(operation);
    d.message = std::move(message);
    throw S3ClientError(std::move(d));
}

// Adds the answer's identity (status, request id, Server header, body) to an error met while reading it.
template <typename Read> auto reading(const HttpResponse& response, Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const S3ClientError& error) {
        S3ClientError::Details d = error.details();
        if (d.httpStatus == 0)
            d.httpStatus = response.status;
        if (!d.requestId)
            d.requestId = response.headers.get("x-amz-request-id");
        if (!d.hostId)
            d.hostId = response.headers.get("x-amz-id-2");
        if (!d.serverHeader)
            d.serverHeader = response.headers.get("Server");
        if (d.bodyExcerpt.empty())
            d.bodyExcerpt = response.body.substr(0, S3ClientError::maxBodyExcerpt);
        throw S3ClientError(std::move(d));
    }
}

bool isTokenChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// Starts a request; an empty bucket or key would address something else (an empty key names the
// bucket itself: DELETE would then remove the bucket), so both are refused here.
S3Request start(std::string operation, std::string method, const std::string& bucket) {
    if (bucket.empty())
        throwInvalidRequest(operation, "A bucket name must not be empty.");
    if (bucket.find('/') != std::string::npos)
        throwInvalidRequest(operation, "A bucket name must not contain \"/\".");
    S3Request r;
    r.operation = std::move(operation);
    r.method = std::move(method);
    r.bucket = bucket;
    return r;
}

S3Request start(std::string operation, std::string method, const std::string& bucket,
                const std::string& key) {
    S3Request r = start(std::move(operation), std::move(method), bucket);
    if (key.empty())
        throwInvalidRequest(r.operation, "An object key must not be empty.");
    r.key = key;
    return r;
}

// Header values come from callers; a line break in one would end the header and start another.
void header(S3Request& r, std::string name, const std::string& value) {
    for (unsigned char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            throwInvalidRequest(r.operation,
                                "The value of the " + name + " header holds a line break or NUL.");
    r.headers.set(std::move(name), value);
}

void header(S3Request& r, std::string name, const std::optional<std::string>& value) {
    if (value)
        header(r, std::move(name), *value);
}

void query(S3Request& r, std::string name, std::string value) {
    r.query.emplace_back(std::move(name), std::move(value));
}

void query(S3Request& r, std::string name, const char* value) {
    query(r, std::move(name), std::string(value));
}

void optionalQuery(S3Request& r, std::string name, const std::optional<std::string>& value) {
    if (value)
        query(r, std::move(name), *value);
}

void optionalQuery(S3Request& r, std::string name, const std::optional<std::int64_t>& value) {
    if (value)
        query(r, std::move(name), std::to_string(*value));
}

void applyStoredHeaders(S3Request& r, const StoredObjectHeaders& s) {
    header(r, "Content-Type", s.contentType);
    header(r, "Cache-Control", s.cacheControl);
    header(r, "Content-Disposition", s.contentDisposition);
    header(r, "Content-Encoding", s.contentEncoding);
    header(r, "Content-Language", s.contentLanguage);
    header(r, "Expires", s.expires);
    header(r, "x-amz-website-redirect-location", s.websiteRedirectLocation);
    header(r, "x-amz-server-side-encryption", s.serverSideEncryption);
    header(r, "x-amz-server-side-encryption-aws-kms-key-id", s.sseKmsKeyId);
    if (s.bucketKeyEnabled)
        header(r, "x-amz-server-side-encryption-bucket-key-enabled",
               std::string(*s.bucketKeyEnabled ? "true" : "false"));
    header(r, "x-amz-object-lock-mode", s.objectLockMode);
    header(r, "x-amz-object-lock-retain-until-date", s.objectLockRetainUntilDate);
    header(r, "x-amz-object-lock-legal-hold", s.objectLockLegalHoldStatus);
    for (const auto& [name, value] : s.metadata) {
        bool valid = !name.empty();
        for (unsigned char c : name)
            valid = valid && isTokenChar(c);
        if (!valid)
            throwInvalidRequest(r.operation,
                                "The metadata name \"" + name + "\" is not a valid header name.");
        for (unsigned char c : value)
            if (c == '\r' || c == '\n' || c == '\0')
                throwInvalidRequest(r.operation,
                                    "The value of the metadata \"" + name + "\" holds a line break or NUL.");
        r.headers.add("x-amz-meta-" + name, value);
    }
}

void xmlBody(S3Request& r, std::string body, bool withMd5) {
    if (withMd5)
        r.headers.set("Content-MD5", S3XmlCodec::contentMd5(body));
    r.headers.set("Content-Type", "application/xml");
    r.body = std::move(body);
}

void checkPartNumber(const std::string& operation, int partNumber) {
    if (partNumber < 1 || partNumber > 10000)
        throwInvalidRequest(operation, "A part number must be between 1 and 10000; " +
                                           std::to_string(partNumber) + " was given.");
}

void requireUploadId(const std::string& operation, const std::string& uploadId) {
    if (uploadId.empty())
        throwInvalidRequest(operation, "An upload id must not be empty.");
}

} // namespace

// --- Requests ------------------------------------------------------------------------------------

S3Request S3Operations::build(const ListBucketsRequest&) {
    S3Request r;
    r.operation = "ListBuckets";
    r.method = "GET";
    r.retryAfterTimeout = false;
    return r;
}

S3Request S3Operations::build(const HeadBucketRequest& request) {
    return start("HeadBucket", "HEAD", request.bucket);
}

S3Request S3Operations::build(const CreateBucketRequest& request) {
    S3Request r = start("CreateBucket", "PUT", request.bucket);
    if (request.isAmazonS3 && !request.region.empty() && request.region != "us-east-1")
        xmlBody(r, S3XmlCodec::buildCreateBucketConfiguration(request.region), false);
    // Sent again after it succeeded, it would fail with BucketAlreadyOwnedByYou.
    r.idempotent = false;
    return r;
}

S3Request S3Operations::build(const DeleteBucketRequest& request) {
    return start("DeleteBucket", "DELETE", request.bucket);
}

S3Request S3Operations::build(const ListObjectsRequest& request) {
    S3Request r = start("ListObjects", "GET", request.bucket);
    r.retryAfterTimeout = false;
    optionalQuery(r, "delimiter", request.delimiter);
    optionalQuery(r, "encoding-type", request.encodingType);
    optionalQuery(r, "marker", request.marker);
    optionalQuery(r, "max-keys", request.maxKeys);
    optionalQuery(r, "prefix", request.prefix);
    if (request.includeRestoreStatus)
        r.headers.set("x-amz-optional-object-attributes", "RestoreStatus");
    return r;
}

S3Request S3Operations::build(const ListObjectsV2Request& request) {
    S3Request r = start("ListObjectsV2", "GET", request.bucket);
    r.retryAfterTimeout = false;
    query(r, "list-type", "2");
    optionalQuery(r, "continuation-token", request.continuationToken);
    optionalQuery(r, "delimiter", request.delimiter);
    optionalQuery(r, "encoding-type", request.encodingType);
    optionalQuery(r, "max-keys", request.maxKeys);
    optionalQuery(r, "prefix", request.prefix);
    optionalQuery(r, "start-after", request.startAfter);
    if (request.includeRestoreStatus)
        r.headers.set("x-amz-optional-object-attributes", "RestoreStatus");
    return r;
}

S3Request S3Operations::build(const HeadObjectRequest& request) {
    S3Request r = start("HeadObject", "HEAD", request.bucket, request.key);
    optionalQuery(r, "versionId", request.versionId);
    header(r, "If-Match", request.ifMatch);
    if (request.checksumMode)
        r.headers.set("x-amz-checksum-mode", "ENABLED");
    return r;
}

S3Request S3Operations::build(const GetObjectRequest& request) {
    S3Request r = start("GetObject", "GET", request.bucket, request.key);
    query(r, "x-id", "GetObject");
    optionalQuery(r, "versionId", request.versionId);
    header(r, "Range", request.range);
    return r;
}

S3Request S3Operations::build(PutObjectRequest request) {
    S3Request r = start("PutObject", "PUT", request.bucket, request.key);
    query(r, "x-id", "PutObject");
    applyStoredHeaders(r, request.headers);
    header(r, "x-amz-storage-class", request.storageClass);
    header(r, "x-amz-tagging", request.tagging);
    header(r, "If-Match", request.ifMatch);
    header(r, "If-None-Match", request.ifNoneMatch);
    // A conditional write sent again after it reached the service would fail its own condition.
    r.idempotent = !request.ifMatch && !request.ifNoneMatch;
    r.body = std::move(request.body);
    r.payloadSha256 = std::move(request.payloadSha256);
    return r;
}

S3Request S3Operations::build(const CopyObjectRequest& request) {
    S3Request r = start("CopyObject", "PUT", request.bucket, request.key);
    if (request.sourceBucket.empty() || request.sourceKey.empty())
        throwInvalidRequest(r.operation, "A copy needs a source bucket and a source key.");
    query(r, "x-id", "CopyObject");
    r.headers.set("x-amz-copy-source",
                  S3CopySource::encode(request.sourceBucket, request.sourceKey, request.sourceVersionId));
    header(r, "x-amz-copy-source-if-match", request.copySourceIfMatch);
    header(r, "If-Match", request.ifMatch);
    header(r, "If-None-Match", request.ifNoneMatch);
    header(r, "x-amz-metadata-directive", request.metadataDirective);
    header(r, "x-amz-tagging-directive", request.taggingDirective);
    header(r, "x-amz-storage-class", request.storageClass);
    applyStoredHeaders(r, request.headers);
    r.idempotent = !request.ifMatch && !request.ifNoneMatch;
    return r;
}

S3Request S3Operations::build(const DeleteObjectRequest& request) {
    S3Request r = start("DeleteObject", "DELETE", request.bucket, request.key);
    query(r, "x-id", "DeleteObject");
    optionalQuery(r, "versionId", request.versionId);
    header(r, "If-Match", request.ifMatch);
    r.idempotent = !request.ifMatch;
    return r;
}

S3Request S3Operations::build(const DeleteObjectsRequest& request) {
    S3Request r = start("DeleteObjects", "POST", request.bucket);
    query(r, "delete", "");
    query(r, "x-id", "DeleteObjects");
    xmlBody(r, S3XmlCodec::buildDeleteObjects(request.objects, request.quiet), true);
    return r;
}

S3Request S3Operations::build(const CreateMultipartUploadRequest& request) {
    S3Request r = start("CreateMultipartUpload", "POST", request.bucket, request.key);
    query(r, "uploads", "");
    applyStoredHeaders(r, request.headers);
    header(r, "x-amz-storage-class", request.storageClass);
    header(r, "x-amz-tagging", request.tagging);
    header(r, "x-amz-checksum-algorithm", request.checksumAlgorithm);
    header(r, "x-amz-checksum-type", request.checksumType);
    // Sent twice it would leave a second, orphaned upload behind.
    r.idempotent = false;
    return r;
}

S3Request S3Operations::build(UploadPartRequest request) {
    S3Request r = start("UploadPart", "PUT", request.bucket, request.key);
    checkPartNumber(r.operation, request.partNumber);
    requireUploadId(r.operation, request.uploadId);
    query(r, "x-id", "UploadPart");
    query(r, "partNumber", std::to_string(request.partNumber));
    query(r, "uploadId", request.uploadId);
    r.body = std::move(request.body);
    r.payloadSha256 = std::move(request.payloadSha256);
    return r;
}

S3Request S3Operations::build(const UploadPartCopyRequest& request) {
    S3Request r = start("UploadPartCopy", "PUT", request.bucket, request.key);
    checkPartNumber(r.operation, request.partNumber);
    requireUploadId(r.operation, request.uploadId);
    if (request.sourceBucket.empty() || request.sourceKey.empty())
        throwInvalidRequest(r.operation, "A copy needs a source bucket and a source key.");
    query(r, "x-id", "UploadPartCopy");
    query(r, "partNumber", std::to_string(request.partNumber));
    query(r, "uploadId", request.uploadId);
    r.headers.set("x-amz-copy-source",
                  S3CopySource::encode(request.sourceBucket, request.sourceKey, request.sourceVersionId));
    header(r, "x-amz-copy-source-range", request.copySourceRange);
    header(r, "x-amz-copy-source-if-match", request.copySourceIfMatch);
    return r;
}

S3Request S3Operations::build(const CompleteMultipartUploadRequest& request) {
    S3Request r = start("CompleteMultipartUpload", "POST", request.bucket, request.key);
    requireUploadId(r.operation, request.uploadId);
    query(r, "x-id", "CompleteMultipartUpload");
    query(r, "uploadId", request.uploadId);
    xmlBody(r, S3XmlCodec::buildCompleteMultipartUpload(request.parts), false);
    if (request.mpuObjectSize)
        r.headers.set("x-amz-mp-object-size", std::to_string(*request.mpuObjectSize));
    header(r, "x-amz-checksum-type", request.checksumType);
    header(r, "If-Match", request.ifMatch);
    header(r, "If-None-Match", request.ifNoneMatch);
    // Sent again after it succeeded, it would fail with NoSuchUpload.
    r.idempotent = false;
    return r;
}

S3Request S3Operations::build(const AbortMultipartUploadRequest& request) {
    S3Request r = start("AbortMultipartUpload", "DELETE", request.bucket, request.key);
    requireUploadId(r.operation, request.uploadId);
    query(r, "x-id", "AbortMultipartUpload");
    query(r, "uploadId", request.uploadId);
    return r;
}

S3Request S3Operations::build(const ListMultipartUploadsRequest& request) {
    S3Request r = start("ListMultipartUploads", "GET", request.bucket);
    query(r, "uploads", "");
    optionalQuery(r, "delimiter", request.delimiter);
    optionalQuery(r, "encoding-type", request.encodingType);
    optionalQuery(r, "key-marker", request.keyMarker);
    optionalQuery(r, "max-uploads", request.maxUploads);
    optionalQuery(r, "prefix", request.prefix);
    optionalQuery(r, "upload-id-marker", request.uploadIdMarker);
    return r;
}

S3Request S3Operations::build(const ListPartsRequest& request) {
    S3Request r = start("ListParts", "GET", request.bucket, request.key);
    requireUploadId(r.operation, request.uploadId);
    query(r, "x-id", "ListParts");
    query(r, "uploadId", request.uploadId);
    if (request.maxParts)
        query(r, "max-parts", std::to_string(*request.maxParts));
    if (request.partNumberMarker)
        query(r, "part-number-marker", std::to_string(*request.partNumberMarker));
    return r;
}

S3Request S3Operations::build(const GetObjectTaggingRequest& request) {
    S3Request r = start("GetObjectTagging", "GET", request.bucket, request.key);
    query(r, "tagging", "");
    optionalQuery(r, "versionId", request.versionId);
    return r;
}

S3Request S3Operations::build(const GetBucketVersioningRequest& request) {
    S3Request r = start("GetBucketVersioning", "GET", request.bucket);
    query(r, "versioning", "");
    return r;
}

S3Request S3Operations::build(const PutBucketVersioningRequest& request) {
    S3Request r = start("PutBucketVersioning", "PUT", request.bucket);
    query(r, "versioning", "");
    // Amazon S3 requires a checksum of this body.
    xmlBody(r, S3XmlCodec::buildVersioningConfiguration(request.configuration), true);
    return r;
}

S3Request S3Operations::build(const ListObjectVersionsRequest& request) {
    S3Request r = start("ListObjectVersions", "GET", request.bucket);
    r.retryAfterTimeout = false;
    query(r, "versions", "");
    optionalQuery(r, "delimiter", request.delimiter);
    optionalQuery(r, "encoding-type", request.encodingType);
    optionalQuery(r, "key-marker", request.keyMarker);
    optionalQuery(r, "max-keys", request.maxKeys);
    optionalQuery(r, "prefix", request.prefix);
    optionalQuery(r, "version-id-marker", request.versionIdMarker);
    return r;
}

S3Request S3Operations::build(const GetBucketLifecycleConfigurationRequest& request) {
    S3Request r = start("GetBucketLifecycleConfiguration", "GET", request.bucket);
    query(r, "lifecycle", "");
    return r;
}

S3Request S3Operations::build(const PutBucketLifecycleConfigurationRequest& request) {
    S3Request r = start("PutBucketLifecycleConfiguration", "PUT", request.bucket);
    query(r, "lifecycle", "");
    xmlBody(r, S3XmlCodec::buildLifecycleConfiguration(request.configuration.rules), true);
    header(r, "x-amz-transition-default-minimum-object-size",
           request.configuration.transitionDefaultMinimumObjectSize);
    return r;
}

S3Request S3Operations::build(const DeleteBucketLifecycleRequest& request) {
    S3Request r = start("DeleteBucketLifecycle", "DELETE", request.bucket);
    query(r, "lifecycle", "");
    return r;
}

S3Request S3Operations::build(const RestoreObjectRequest& request) {
    S3Request r = start("RestoreObject", "POST", request.bucket, request.key);
    query(r, "restore", "");
    optionalQuery(r, "versionId", request.versionId);
    xmlBody(r, S3XmlCodec::buildRestoreRequest(request.days, request.tier), false);
    // Sent again after it started a restore, it would fail with RestoreAlreadyInProgress.
    r.idempotent = false;
    return r;
}

// --- Answers -------------------------------------------------------------------------------------

CopyObjectResult S3Operations::readCopyObject(const HttpResponse& response) {
    return reading(response, [&] {
        CopyObjectResult result = S3XmlCodec::parseCopyObjectResult(response.body);
        result.versionId = response.headers.get("x-amz-version-id");
        result.copySourceVersionId = response.headers.get("x-amz-copy-source-version-id");
        return result;
    });
}

UploadPartCopyResult S3Operations::readUploadPartCopy(const HttpResponse& response) {
    return reading(response, [&] {
        UploadPartCopyResult result;
        result.copyPartResult = S3XmlCodec::parseCopyPartResult(response.body);
        result.copySourceVersionId = response.headers.get("x-amz-copy-source-version-id");
        return result;
    });
}

CompleteMultipartUploadResult S3Operations::readCompleteMultipartUpload(const HttpResponse& response) {
    return reading(response, [&] {
        CompleteMultipartUploadResult result = S3XmlCodec::parseCompleteMultipartUpload(response.body);
        result.versionId = response.headers.get("x-amz-version-id");
        return result;
    });
}

// --- Calls ---------------------------------------------------------------------------------------

ListBucketsResult S3Operations::listBuckets(const ListBucketsRequest& request, const SendOptions& options) {
    const HttpResponse response = client_.send(build(request), options);
    return reading(response, [&] { return S3XmlCodec::parseListBuckets(response.body); });
}

HeadBucketResult S3Operations::headBucket(const HeadBucketRequest& request, const SendOptions& options) {
    const HttpResponse response = client_.send(build(request), options);
    return HeadBucketResult{response.headers.get("x-amz-bucket-region")};
}

void S3Operations::createBucket(const CreateBucketRequest& request, const SendOptions& options) {
    client_.send(build(request), options);
}

void S3Operations::deleteBucket(const DeleteBucketRequest& request, const SendOptions& options) {
    client_.send(build(request), options);
}

ListObjectsPage S3Operations::listObjects(const ListObjectsRequest& request, const SendOptions& options) {
    const HttpResponse response = client_.send(build(request), options);
    return reading(response, [&] { return S3XmlCodec::parseListObjects(response.body); });
}

ListObjectsPage S3Operations::listObjectsV2(const ListObjectsV2Request& request, const SendOptions& options) {
    const HttpResponse response = client_.send(build(request), options);
    return reading(response, [&] { return S3XmlCodec::parseListObjectsV2(response.body); });
}

ObjectHead S3Operations::headObject(const HeadObjectRequest& request, const SendOptions& options) {
    const HttpResponse response = client_.send(build(request), options);
    return reading(response, [&] { return S3XmlCodec::parseObjectHead(response.headers, "HeadObject"); });
}

GetObjectResult S3Operations::getObject(const GetObjectRequest& request, const SendOptions& options) {
    HttpResponse response = client_.send(build(request), options);
    GetObjectResult result;
    result.httpStatus = response.status;
    result.head =
        reading(response, [&] { return S3XmlCodec::parseObjectHead(response.headers, "GetObject"); });
    result.body = std::move(response.body);
    return result;
}

PutObjectResult S3Operations::putObject(PutObjectRequest request, const SendOptions& options) {
    const HttpResponse response = client_.send(build(std::move(request)), options);
    PutObjectResult result;
    if (const auto date = response.headers.get("Date"))
        result.date = S3XmlCodec::parseHttpDate(*date);
    if (const auto eTag = response.headers.get("ETag"))
        result.eTag = S3XmlCodec::normalizedETag(*eTag);
    result.versionId = response.headers.get("x-amz-version-id");
    result.checksums = S3XmlCodec::parseChecksumHeaders(response.headers);
    return result;
}

CopyObjectResult S3Operations::copyObject(const CopyObjectRequest& request, const SendOptions& options) {
    return readCopyObject(client_.send(build(request), options));
}

DeleteObjectResult S3Operations::deleteObject(const DeleteObjectRequest& request,
                                              const SendOptions& options) {
    const HttpResponse response = client_.send(build(request), options);
    DeleteObjectResult result;
    result.versionId = response.headers.get("x-amz-version-id");
    result.deleteMarker =
        equalsIgnoringCase(response.headers.get("x-amz-delete-marker").value_or(""), "true");
    return result;
}

DeleteObjectsResult S3Operations::deleteObjects(const DeleteObjectsRequest& request,
                                                const SendOptions& options) {
    const HttpResponse response = client_.send(build(request), options);
    return reading(response, [&] { return S3XmlCodec::parseDeleteObjects(response.body); });
}

CreateMultipartUploadResult S3Operations::createMultipartUpload(const CreateMultipartUploadRequest& request,
                                                                const SendOptions& options) {
    const HttpResponse response = client_.send(build(request), options);
    CreateMultipartUploadResult result;
    result.uploadId = reading(response, [&] { return S3XmlCodec::parseUploadId(response.body); });
    result.checksumAlgorithm = response.headers.get("x-amz-checksum-algorithm");
    result.checksumType = response.headers.get("x-amz-checksum-type");
    return result;
}

UploadPartResult S3Operations::uploadPart(UploadPartRequest request, const SendOptions& options) {
    const HttpResponse response = client_.send(build(std::move(request)), options);
    UploadPartResult result;
    if (const auto eTag = response.headers.get("ETag"))
        result.eTag = S3XmlCodec::normalizedETag(*eTag);
    result.checksums = S3XmlCodec::parseChecksumHeaders(response.headers);
    return result;
}

UploadPartCopyResult S3Operations::uploadPartCopy(const UploadPartCopyRequest& request,
                                                  const SendOptions& options) {
    return readUploadPartCopy(client_.send(build(request), options));
}

CompleteMultipartUploadResult
S3Operations::completeMultipartUpload(const CompleteMultipartUploadRequest& request,
                                      const SendOptions& options) {
    return readCompleteMultipartUpload(client_.send(build(request), options));
}

void S3Operations::abortMultipartUpload(const AbortMultipartUploadRequest& request,
                                        const SendOptions& options) {
    client_.send(build(request), options);
}

ListMultipartUploadsResult S3Operations::listMultipartUploads(const ListMultipartUploadsRequest& request,
                                                              const SendOptions& options) {
    const HttpResponse response = client_.send(build(request), options);
    return reading(response, [&] { return S3XmlCodec::parseListMultipartUploads(response.body); });
}

ListPartsResult S3Operations::listParts(const ListPartsRequest& request, const SendOptions& options) {
    const HttpResponse response = client_.send(build(request), options);
    return reading(response, [&] { return S3XmlCodec::parseListParts(response.body); });
}

GetObjectTaggingResult S3Operations::getObjectTagging(const GetObjectTaggingRequest& request,
                                                      const SendOptions& options) {
    const HttpResponse response = client_.send(build(request), options);
    GetObjectTaggingResult result;
    result.tags = reading(response, [&] { return S3XmlCodec::parseTagging(response.body); });
    result.versionId = response.headers.get("x-amz-version-id");
    return result;
}

BucketVersioningConfiguration S3Operations::getBucketVersioning(const GetBucketVersioningRequest& request,
                                                                const SendOptions& options) {
    const HttpResponse response = client_.send(build(request), options);
    return reading(response, [&] { return S3XmlCodec::parseVersioning(response.body); });
}

void S3Operations::putBucketVersioning(const PutBucketVersioningRequest& request,
                                       const SendOptions& options) {
    client_.send(build(request), options);
}

ListObjectVersionsPage S3Operations::listObjectVersions(const ListObjectVersionsRequest& request,
                                                        const SendOptions& options) {
    const HttpResponse response = client_.send(build(request), options);
    return reading(response, [&] { return S3XmlCodec::parseListObjectVersions(response.body); });
}

LifecycleConfiguration
S3Operations::getBucketLifecycleConfiguration(const GetBucketLifecycleConfigurationRequest& request,
                                              const SendOptions& options) {
    const HttpResponse response = client_.send(build(request), options);
    LifecycleConfiguration configuration;
    configuration.rules = reading(response, [&] { return S3XmlCodec::parseLifecycle(response.body); });
    configuration.transitionDefaultMinimumObjectSize =
        response.headers.get("x-amz-transition-default-minimum-object-size");
    return configuration;
}

void S3Operations::putBucketLifecycleConfiguration(const PutBucketLifecycleConfigurationRequest& request,
                                                   const SendOptions& options) {
    client_.send(build(request), options);
}

void S3Operations::deleteBucketLifecycle(const DeleteBucketLifecycleRequest& request,
                                         const SendOptions& options) {
    client_.send(build(request), options);
}

RestoreObjectResult S3Operations::restoreObject(const RestoreObjectRequest& request,
                                                const SendOptions& options) {
    const HttpResponse response = client_.send(build(request), options);
    return RestoreObjectResult{response.status};
}

} // namespace ferrowyn::core
