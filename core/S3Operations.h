#pragma once

#include "core/S3Client.h"
#include "core/S3XmlCodec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn::core {

// The inputs of the typed S3 operations. Keys and names go on the wire exactly as given; optional
// fields are sent only when present.

struct ListBucketsRequest {};

struct HeadBucketRequest {
    std::string bucket{};
};

struct HeadBucketResult {
    std::optional<std::string> bucketRegion{}; // x-amz-bucket-region
};

struct CreateBucketRequest {
    std::string bucket{};
    std::string region{}; // the connection's region
    // Amazon S3 wants a LocationConstraint for every region but us-east-1; other services may refuse
    // one, so it is sent only to Amazon S3.
    bool isAmazonS3 = false;
};

struct DeleteBucketRequest {
    std::string bucket{};
};

struct ListObjectsRequest { // version 1
    std::string bucket{};
    std::optional<std::string> prefix{};
    std::optional<std::string> delimiter{};
    std::optional<std::string> marker{};
    std::optional<std::int64_t> maxKeys{};
    std::optional<std::string> encodingType{}; // "url": keys come back percent-encoded and are decoded
    bool includeRestoreStatus = false;
};

struct ListObjectsV2Request {
    std::string bucket{};
    std::optional<std::string> prefix{};
    std::optional<std::string> delimiter{};
    std::optional<std::string> continuationToken{};
    std::optional<std::string> startAfter{};
    std::optional<std::int64_t> maxKeys{};
    std::optional<std::string> encodingType{};
    bool includeRestoreStatus = false;
};

struct HeadObjectRequest {
    std::string bucket{};
    std::string key{};
    std::optional<std::string> versionId{};
    std::optional<std::string> ifMatch{};
    bool checksumMode = false; // x-amz-checksum-mode: ENABLED
};

struct GetObjectRequest {
    std::string bucket{};
    std::string key{};
    std::optional<std::string> versionId{};
    std::optional<std::string> range{}; // the Range header, e.g. "bytes=0-99"
};

struct GetObjectResult {
    long httpStatus = 0; // 200, or 206 for a range
    ObjectHead head{};
    std::string body{}; // empty when the body went to the sink of the send options
};

struct PutObjectRequest {
    std::string bucket{};
    std::string key{};
    HttpBody body{};
    std::optional<std::string> payloadSha256{};
    StoredObjectHeaders headers{};
    std::optional<std::string> storageClass{};
    std::optional<std::string> tagging{}; // x-amz-tagging, "k=v&k2=v2" encoded
    std::optional<std::string> ifMatch{};
    std::optional<std::string> ifNoneMatch{};
};

struct PutObjectResult {
    std::optional<S3Time> date{}; // the answer's Date: the server's clock as it stored the object
    std::optional<std::string> eTag{};
    std::optional<std::string> versionId{};
    ObjectChecksums checksums{};
};

struct CopyObjectRequest {
    std::string bucket{}; // destination
    std::string key{};
    std::string sourceBucket{};
    std::string sourceKey{};
    std::optional<std::string> sourceVersionId{};
    std::optional<std::string> copySourceIfMatch{};
    std::optional<std::string> ifMatch{};           // on the destination
    std::optional<std::string> ifNoneMatch{};       // on the destination, usually "*"
    std::optional<std::string> metadataDirective{}; // "COPY" or "REPLACE"
    std::optional<std::string> taggingDirective{};
    std::optional<std::string> storageClass{};
    StoredObjectHeaders headers{}; // sent as given; the service applies them with REPLACE
};

struct DeleteObjectRequest {
    std::string bucket{};
    std::string key{};
    std::optional<std::string> versionId{};
    std::optional<std::string> ifMatch{};
};

struct DeleteObjectResult {
    std::optional<std::string> versionId{};
    bool deleteMarker = false;
};

struct DeleteObjectsRequest {
    std::string bucket{};
    std::vector<ObjectIdentifier> objects{}; // 1 to 1000
    bool quiet = true;
};

struct CreateMultipartUploadRequest {
    std::string bucket{};
    std::string key{};
    StoredObjectHeaders headers{};
    std::optional<std::string> storageClass{};
    std::optional<std::string> tagging{};
    std::optional<std::string> checksumAlgorithm{}; // x-amz-checksum-algorithm
    std::optional<std::string> checksumType{};      // x-amz-checksum-type
};

struct CreateMultipartUploadResult {
    std::optional<std::string> uploadId; // absent when the service returned none
    std::optional<std::string> checksumAlgorithm{};
    std::optional<std::string> checksumType{};
};

struct UploadPartRequest {
    std::string bucket{};
    std::string key{};
    std::string uploadId{};
    int partNumber = 1; // 1 to 10000
    HttpBody body{};
    std::optional<std::string> payloadSha256{};
};

struct UploadPartResult {
    std::optional<std::string> eTag{};
    ObjectChecksums checksums{};
};

struct UploadPartCopyRequest {
    std::string bucket{};
    std::string key{};
    std::string uploadId{};
    int partNumber = 1;
    std::string sourceBucket{};
    std::string sourceKey{};
    std::optional<std::string> sourceVersionId{};
    std::optional<std::string> copySourceRange{}; // "bytes=first-last"
    std::optional<std::string> copySourceIfMatch{};
};

struct UploadPartCopyResult {
    std::optional<CopyPartResult> copyPartResult; // absent when the service returned none
    std::optional<std::string> copySourceVersionId{};
};

struct CompleteMultipartUploadRequest {
    std::string bucket{};
    std::string key{};
    std::string uploadId{};
    std::vector<CompletedPart> parts{};          // in part-number order
    std::optional<std::int64_t> mpuObjectSize{}; // x-amz-mp-object-size
    std::optional<std::string> checksumType{};
    std::optional<std::string> ifMatch{};
    std::optional<std::string> ifNoneMatch{};
};

struct AbortMultipartUploadRequest {
    std::string bucket{};
    std::string key{};
    std::string uploadId{};
};

struct ListMultipartUploadsRequest {
    std::string bucket{};
    std::optional<std::string> prefix{};
    std::optional<std::string> delimiter{};
    std::optional<std::string> keyMarker{};
    std::optional<std::string> uploadIdMarker{};
    std::optional<std::int64_t> maxUploads{};
    std::optional<std::string> encodingType{};
};

struct ListPartsRequest {
    std::string bucket{};
    std::string key{};
    std::string uploadId{};
    std::optional<int> partNumberMarker{};
    std::optional<int> maxParts{};
};

struct GetObjectTaggingRequest {
    std::string bucket{};
    std::string key{};
    std::optional<std::string> versionId{};
};

struct GetObjectTaggingResult {
    std::vector<ObjectTag> tags{};
    std::optional<std::string> versionId{};
};

struct GetBucketVersioningRequest {
    std::string bucket{};
};

struct PutBucketVersioningRequest {
    std::string bucket{};
    BucketVersioningConfiguration configuration{};
};

struct ListObjectVersionsRequest {
    std::string bucket{};
    std::optional<std::string> prefix{};
    std::optional<std::string> delimiter{};
    std::optional<std::string> keyMarker{};
    std::optional<std::string> versionIdMarker{};
    std::optional<std::int64_t> maxKeys{};
    std::optional<std::string> encodingType{};
};

struct GetBucketLifecycleConfigurationRequest {
    std::string bucket{};
};

struct PutBucketLifecycleConfigurationRequest {
    std::string bucket{};
    LifecycleConfiguration configuration{};
};

struct DeleteBucketLifecycleRequest {
    std::string bucket{};
};

struct RestoreObjectRequest {
    std::string bucket{};
    std::string key{};
    std::optional<std::string> versionId{};
    std::optional<std::int64_t> days{};
    std::optional<std::string> tier{}; // "Expedited", "Standard" or "Bulk"
};

struct RestoreObjectResult {
    long httpStatus = 0; // 202 when a restore started, 200 when a restored copy already exists
};

// The typed S3 operations over one client. Each builds its S3Request (build(), pure), sends it with
// S3Client::send and reads the answer. Failures are S3ClientError: a request that cannot be built is
// invalidRequest (nothing is sent), an answer that cannot be read is invalidResponse, and an error
// document in a 200 answer (CopyObject, UploadPartCopy, CompleteMultipartUpload) is a service error.
class S3Operations {
public:
    explicit S3Operations(S3Client& client) : client_(client) {}

    ListBucketsResult listBuckets(const ListBucketsRequest& request = {}, const SendOptions& options = {});
    HeadBucketResult headBucket(const HeadBucketRequest& request, const SendOptions& options = {});
    void createBucket(const CreateBucketRequest& request, const SendOptions& options = {});
    void deleteBucket(const DeleteBucketRequest& request, const SendOptions& options = {});

    ListObjectsPage listObjects(const ListObjectsRequest& request, const SendOptions& options = {});
    ListObjectsPage listObjectsV2(const ListObjectsV2Request& request, const SendOptions& options = {});

    ObjectHead headObject(const HeadObjectRequest& request, const SendOptions& options = {});
    // The body goes to options.sink when one is set, else into the result.
    GetObjectResult getObject(const GetObjectRequest& request, const SendOptions& options = {});
    // Takes the request by value so a body in memory is moved, not copied.
    PutObjectResult putObject(PutObjectRequest request, const SendOptions& options = {});
    CopyObjectResult copyObject(const CopyObjectRequest& request, const SendOptions& options = {});
    DeleteObjectResult deleteObject(const DeleteObjectRequest& request, const SendOptions& options = {});
    DeleteObjectsResult deleteObjects(const DeleteObjectsRequest& request, const SendOptions& options = {});

    CreateMultipartUploadResult createMultipartUpload(const CreateMultipartUploadRequest& request,
                                                      const SendOptions& options = {});
    UploadPartResult uploadPart(UploadPartRequest request, const SendOptions& options = {});
    UploadPartCopyResult uploadPartCopy(const UploadPartCopyRequest& request,
                                        const SendOptions& options = {});
    CompleteMultipartUploadResult completeMultipartUpload(const CompleteMultipartUploadRequest& request,
                                                          const SendOptions& options = {});
    void abortMultipartUpload(const AbortMultipartUploadRequest& request, const SendOptions& options = {});
    ListMultipartUploadsResult listMultipartUploads(const ListMultipartUploadsRequest& request,
                                                    const SendOptions& options = {});
    ListPartsResult listParts(const ListPartsRequest& request, const SendOptions& options = {});

    GetObjectTaggingResult getObjectTagging(const GetObjectTaggingRequest& request,
                                            const SendOptions& options = {});
    BucketVersioningConfiguration getBucketVersioning(const GetBucketVersioningRequest& request,
                                                      const SendOptions& options = {});
    void putBucketVersioning(const PutBucketVersioningRequest& request, const SendOptions& options = {});
    ListObjectVersionsPage listObjectVersions(const ListObjectVersionsRequest& request,
                                              const SendOptions& options = {});
    LifecycleConfiguration
    getBucketLifecycleConfiguration(const GetBucketLifecycleConfigurationRequest& request,
                                    const SendOptions& options = {});
    void putBucketLifecycleConfiguration(const PutBucketLifecycleConfigurationRequest& request,
                                         const SendOptions& options = {});
    void deleteBucketLifecycle(const DeleteBucketLifecycleRequest& request, const SendOptions& options = {});
    RestoreObjectResult restoreObject(const RestoreObjectRequest& request, const SendOptions& options = {});

    // The requests as sent (pure; throw S3ClientError invalidRequest).
    static S3Request build(const ListBucketsRequest& request);
    static S3Request build(const HeadBucketRequest& request);
    static S3Request build(const CreateBucketRequest& request);
    static S3Request build(const DeleteBucketRequest& request);
    static S3Request build(const ListObjectsRequest& request);
    static S3Request build(const ListObjectsV2Request& request);
    static S3Request build(const HeadObjectRequest& request);
    static S3Request build(const GetObjectRequest& request);
    static S3Request build(PutObjectRequest request);
    static S3Request build(const CopyObjectRequest& request);
    static S3Request build(const DeleteObjectRequest& request);
    static S3Request build(const DeleteObjectsRequest& request);
    static S3Request build(const CreateMultipartUploadRequest& request);
    static S3Request build(UploadPartRequest request);
    static S3Request build(const UploadPartCopyRequest& request);
    static S3Request build(const CompleteMultipartUploadRequest& request);
    static S3Request build(const AbortMultipartUploadRequest& request);
    static S3Request build(const ListMultipartUploadsRequest& request);
    static S3Request build(const ListPartsRequest& request);
    static S3Request build(const GetObjectTaggingRequest& request);
    static S3Request build(const GetBucketVersioningRequest& request);
    static S3Request build(const PutBucketVersioningRequest& request);
    static S3Request build(const ListObjectVersionsRequest& request);
    static S3Request build(const GetBucketLifecycleConfigurationRequest& request);
    static S3Request build(const PutBucketLifecycleConfigurationRequest& request);
    static S3Request build(const DeleteBucketLifecycleRequest& request);
    static S3Request build(const RestoreObjectRequest& request);

    // Readers of the answers whose interesting part is in the headers or may be an error document
    // (pure; throw S3ClientError).
    static CopyObjectResult readCopyObject(const HttpResponse& response);
    static UploadPartCopyResult readUploadPartCopy(const HttpResponse& response);
    static CompleteMultipartUploadResult readCompleteMultipartUpload(const HttpResponse& response);

private:
    S3Client& client_;
};

} // namespace ferrowyn::core
