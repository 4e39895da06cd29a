#pragma once

#include "core/HttpMessage.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The wire forms of S3 operations: XML bodies parsed into values and built from them, response headers
// read into values. Pure functions; a body that cannot be read throws S3ClientError (invalidResponse),
// a value that cannot be written throws S3ClientError (invalidRequest).

namespace ferrowyn::core {

using S3Time = std::chrono::system_clock::time_point;

// One object of a ListObjects or ListObjectsV2 page.
struct S3ListedObject {
    std::string key{};
    std::int64_t size = 0; // 0 when the service sent none
    std::optional<S3Time> lastModified{};
    std::optional<std::string> storageClass{};
    std::optional<std::string> eTag{}; // quoted (normalizedETag)
    std::optional<bool> restoreInProgress{};
    std::optional<S3Time> restoreExpiryDate{};

    bool operator==(const S3ListedObject&) const = default;
};

// One page of ListObjects (version 1) or ListObjectsV2, keys and prefixes decoded when the service
// url-encoded them.
struct ListObjectsPage {
    std::vector<S3ListedObject> objects{};     // service order
    std::vector<std::string> commonPrefixes{}; // service order
    bool isTruncated = false;
    std::optional<std::string> nextContinuationToken{}; // ListObjectsV2
    // ListObjects: NextMarker when the service sent a non-empty one; otherwise, on a truncated page, the
    // greatest key or common prefix of the page (S3's byte order), which is where the next page starts.
    std::optional<std::string> nextMarker{};
    std::optional<std::int64_t> keyCount{};

    bool operator==(const ListObjectsPage&) const = default;
};

struct ListedBucket {
    std::string name{};
    std::optional<S3Time> creationDate{};
    std::optional<std::string> bucketRegion{};

    bool operator==(const ListedBucket&) const = default;
};

struct ListBucketsResult {
    std::vector<ListedBucket> buckets{}; // buckets without a name are left out
    std::optional<std::string> continuationToken{};

    bool operator==(const ListBucketsResult&) const = default;
};

// Checksums of an object or a part, base64 as the service sends them.
struct ObjectChecksums {
    std::optional<std::string> crc32{};
    std::optional<std::string> crc32c{};
    std::optional<std::string> crc64nvme{};
    std::optional<std::string> sha1{};
    std::optional<std::string> sha256{};

    bool empty() const { return !crc32 && !crc32c && !crc64nvme && !sha1 && !sha256; }
    bool operator==(const ObjectChecksums&) const = default;
};

// Headers S3 keeps with an object: written by PutObject, CreateMultipartUpload and CopyObject (with
// the REPLACE directive), returned by HeadObject and GetObject.
struct StoredObjectHeaders {
    std::optional<std::string> contentType{};
    std::optional<std::string> cacheControl{};
    std::optional<std::string> contentDisposition{};
    std::optional<std::string> contentEncoding{};
    std::optional<std::string> contentLanguage{};
    std::optional<std::string> expires{}; // HTTP date text, as sent
    // User metadata: names without "x-amz-meta-" (the service returns them in lower case).
    std::vector<std::pair<std::string, std::string>> metadata{};
    std::optional<std::string> websiteRedirectLocation{};
    std::optional<std::string> serverSideEncryption{};
    std::optional<std::string> sseKmsKeyId{};
    std::optional<bool> bucketKeyEnabled{};
    std::optional<std::string> objectLockMode{};
    std::optional<std::string> objectLockRetainUntilDate{}; // ISO 8601 text, as sent
    std::optional<std::string> objectLockLegalHoldStatus{};

    bool operator==(const StoredObjectHeaders&) const = default;
};

// What HeadObject (and the headers of GetObject) tell about an object.
struct ObjectHead {
    std::int64_t size = 0; // Content-Length; for a ranged GetObject the length of the range
    std::optional<std::string> eTag{};
    std::optional<S3Time> lastModified{};
    std::optional<std::string> storageClass{}; // x-amz-storage-class, absent for STANDARD on Amazon S3
    std::optional<std::string> versionId{};
    bool deleteMarker = false;
    std::optional<std::string> restore{}; // the x-amz-restore header as sent
    std::optional<bool> restoreInProgress{};
    std::optional<S3Time> restoreExpiryDate{};
    std::optional<std::string> archiveStatus{}; // x-amz-archive-status
    std::optional<std::string> contentRange{};
    ObjectChecksums checksums{};
    std::optional<std::string> checksumType{};
    std::optional<std::int64_t> partsCount{};
    StoredObjectHeaders stored{};

    bool operator==(const ObjectHead&) const = default;
};

struct CopyObjectResult {
    std::optional<std::string> eTag{};
    std::optional<S3Time> lastModified{};
    std::optional<std::string> versionId{};
    std::optional<std::string> copySourceVersionId{};
    ObjectChecksums checksums{};

    bool operator==(const CopyObjectResult&) const = default;
};

struct ObjectIdentifier {
    std::string key{};
    std::optional<std::string> versionId{};

    bool operator==(const ObjectIdentifier&) const = default;
};

struct DeletedObject {
    std::string key{};
    std::optional<std::string> versionId{};
    bool deleteMarker = false;
    std::optional<std::string> deleteMarkerVersionId{};

    bool operator==(const DeletedObject&) const = default;
};

// One key a DeleteObjects request did not delete; the key is empty when the entry carried none.
struct DeleteObjectError {
    std::string key{};
    std::optional<std::string> versionId{};
    std::optional<std::string> code{};
    std::optional<std::string> message{};

    bool operator==(const DeleteObjectError&) const = default;
};

struct DeleteObjectsResult {
    std::vector<DeletedObject> deleted{}; // empty in quiet mode
    std::vector<DeleteObjectError> errors{};

    bool operator==(const DeleteObjectsResult&) const = default;
};

struct CopyPartResult {
    std::optional<std::string> eTag{};
    std::optional<S3Time> lastModified{};
    ObjectChecksums checksums{};

    bool operator==(const CopyPartResult&) const = default;
};

struct CompletedPart {
    int partNumber = 0;
    std::string eTag{};
    ObjectChecksums checksums{};

    bool operator==(const CompletedPart&) const = default;
};

struct CompleteMultipartUploadResult {
    std::optional<std::string> location{};
    std::optional<std::string> bucket{};
    std::optional<std::string> key{};
    std::optional<std::string> eTag{};
    std::optional<std::string> versionId{};
    ObjectChecksums checksums{};
    std::optional<std::string> checksumType{};

    bool operator==(const CompleteMultipartUploadResult&) const = default;
};

struct MultipartUploadEntry {
    std::string key{};
    std::string uploadId{};
    std::optional<S3Time> initiated{};
    std::optional<std::string> storageClass{};

    bool operator==(const MultipartUploadEntry&) const = default;
};

struct ListMultipartUploadsResult {
    std::vector<MultipartUploadEntry> uploads{};
    std::vector<std::string> commonPrefixes{};
    bool isTruncated = false;
    std::optional<std::string> nextKeyMarker{};
    std::optional<std::string> nextUploadIdMarker{};

    bool operator==(const ListMultipartUploadsResult&) const = default;
};

struct ListedPart {
    int partNumber = 0;
    std::optional<std::string> eTag{};
    std::int64_t size = 0;
    std::optional<S3Time> lastModified{};
    ObjectChecksums checksums{};

    bool operator==(const ListedPart&) const = default;
};

struct ListPartsResult {
    std::vector<ListedPart> parts{};
    bool isTruncated = false;
    std::optional<int> nextPartNumberMarker{};

    bool operator==(const ListPartsResult&) const = default;
};

// A tag as listed; a tag without key or value is kept so that callers can refuse it.
struct ObjectTag {
    std::optional<std::string> key{};
    std::optional<std::string> value{};

    bool operator==(const ObjectTag&) const = default;
};

struct BucketVersioningConfiguration {
    std::optional<std::string> status{};    // "Enabled", "Suspended"; absent when never enabled
    std::optional<std::string> mfaDelete{}; // "Enabled", "Disabled"

    bool operator==(const BucketVersioningConfiguration&) const = default;
};

// A version or a delete marker of ListObjectVersions; fields the service left out stay absent.
struct ObjectVersionEntry {
    std::string key{};
    bool isDeleteMarker = false;
    std::optional<std::string> versionId{};
    std::optional<bool> isLatest{};
    std::optional<std::int64_t> size{};
    std::optional<S3Time> lastModified{};
    std::optional<std::string> eTag{};
    std::optional<std::string> storageClass{};

    bool operator==(const ObjectVersionEntry&) const = default;
};

struct ListObjectVersionsPage {
    std::vector<ObjectVersionEntry> entries{}; // versions and delete markers in document order
    std::vector<std::string> commonPrefixes{};
    bool isTruncated = false;
    std::optional<std::string> nextKeyMarker{};
    std::optional<std::string> nextVersionIdMarker{};

    bool operator==(const ListObjectVersionsPage&) const = default;
};

// Lifecycle rules. Elements this codec does not model (Transition, NoncurrentVersionTransition, tag and
// size filters, ...) are kept as the XML text they were read from and written back unchanged, so a
// configuration read and written again loses nothing.
struct LifecycleExpiration {
    std::optional<std::int64_t> days{};
    std::optional<std::string> date{}; // ISO 8601 text, as sent
    std::optional<bool> expiredObjectDeleteMarker{};

    bool operator==(const LifecycleExpiration&) const = default;
};

struct NoncurrentVersionExpiration {
    std::optional<std::int64_t> noncurrentDays{};
    std::optional<std::int64_t> newerNoncurrentVersions{};

    bool operator==(const NoncurrentVersionExpiration&) const = default;
};

struct LifecycleFilter {
    std::optional<std::string> prefix{};
    std::vector<std::string> otherElements{}; // Tag, And, ObjectSizeGreaterThan, ... as XML

    bool operator==(const LifecycleFilter&) const = default;
};

struct LifecycleRule {
    std::optional<std::string> id{};
    std::string status = "Enabled";
    std::optional<std::string> prefix{}; // the older rule-level Prefix
    std::optional<LifecycleFilter> filter{};
    std::optional<LifecycleExpiration> expiration{};
    std::optional<NoncurrentVersionExpiration> noncurrentVersionExpiration{};
    std::optional<std::int64_t> abortIncompleteMultipartUploadDays{}; // DaysAfterInitiation
    std::vector<std::string> otherElements{};                         // Transition, ... as XML

    bool operator==(const LifecycleRule&) const = default;
};

struct LifecycleConfiguration {
    std::vector<LifecycleRule> rules{};
    // x-amz-transition-default-minimum-object-size, carried from a read to the next write.
    std::optional<std::string> transitionDefaultMinimumObjectSize{};

    bool operator==(const LifecycleConfiguration&) const = default;
};

// The fields of an S3 <Error> document.
struct S3ErrorBody {
    std::optional<std::string> code{};
    std::optional<std::string> message{};
    std::optional<std::string> requestId{};
    std::optional<std::string> hostId{};

    bool operator==(const S3ErrorBody&) const = default;
};

class S3XmlCodec {
public:
    S3XmlCodec() = delete;

    static constexpr std::size_t maxDeleteObjects = 1000;

    // --- Dates -------------------------------------------------------------------------------------
    // A date the clock cannot hold (before 1677 or after 2262) reads as the clock's nearest end,
    // S3Time::min() or S3Time::max().
    // "2009-10-12T17:50:30.000Z" (fraction optional, "Z" or an offset such as "+02:00").
    static std::optional<S3Time> parseIso8601(std::string_view text);
    // "Wed, 12 Oct 2009 17:50:30 GMT" (IMF-fixdate; RFC 850 and asctime forms are read too).
    static std::optional<S3Time> parseHttpDate(std::string_view text);

    // --- Small helpers -----------------------------------------------------------------------------
    // Decodes encoding-type=url text ("+" is a blank, %XX a byte); nullopt for a broken escape.
    static std::optional<std::string> urlDecode(std::string_view text);
    // An ETag in its one quoted form ("\"abc\""; a weak "W/\"abc\"" as it is): some servers send
    // them without quotes, and ETags read in different places must compare equal.
    static std::string normalizedETag(std::string_view sent);
    // Base64 of the MD5 digest of the bytes: the Content-MD5 header value.
    static std::string contentMd5(std::string_view bytes);
    // Appends text as XML character data; throws S3ClientError (invalidRequest) for text XML 1.0
    // cannot carry (invalid UTF-8, control characters other than tab, line feed and carriage return).
    // Carriage returns, line feeds and tabs are written as character references so that no XML
    // parser's line-end handling alters them.
    static void appendXmlText(std::string& out, std::string_view text, std::string_view operation,
                              std::string_view what);

    // --- Response bodies ---------------------------------------------------------------------------
    // The fields of an <Error> document; nullopt when the body is not one (or is no XML at all).
    static std::optional<S3ErrorBody> parseError(std::string_view body);

    static ListBucketsResult parseListBuckets(std::string_view body);
    static ListObjectsPage parseListObjects(std::string_view body);   // version 1
    static ListObjectsPage parseListObjectsV2(std::string_view body); // version 2
    static CopyObjectResult parseCopyObjectResult(std::string_view body);
    static DeleteObjectsResult parseDeleteObjects(std::string_view body);
    static std::optional<std::string> parseUploadId(std::string_view body); // CreateMultipartUpload
    // UploadPartCopy; nullopt when the body has no CopyPartResult.
    static std::optional<CopyPartResult> parseCopyPartResult(std::string_view body);
    static CompleteMultipartUploadResult parseCompleteMultipartUpload(std::string_view body);
    static ListMultipartUploadsResult parseListMultipartUploads(std::string_view body);
    static ListPartsResult parseListParts(std::string_view body);
    static std::vector<ObjectTag> parseTagging(std::string_view body);
    static BucketVersioningConfiguration parseVersioning(std::string_view body);
    static ListObjectVersionsPage parseListObjectVersions(std::string_view body);
    static std::vector<LifecycleRule> parseLifecycle(std::string_view body);

    // --- Response headers --------------------------------------------------------------------------
    static ObjectHead parseObjectHead(const HttpHeaders& headers, std::string_view operation);
    static ObjectChecksums parseChecksumHeaders(const HttpHeaders& headers);
    // The x-amz-restore header: ongoing-request="true" or ongoing-request="false" with an optional
    // expiry-date="<HTTP date>". nullopt when the header says neither.
    struct RestoreHeader {
        bool inProgress = false;
        std::optional<S3Time> expiryDate;
    };
    static std::optional<RestoreHeader> parseRestoreHeader(std::string_view value);

    // --- Request bodies ----------------------------------------------------------------------------
    static std::string buildDeleteObjects(const std::vector<ObjectIdentifier>& objects, bool quiet);
    static std::string buildCompleteMultipartUpload(const std::vector<CompletedPart>& parts);
    static std::string buildCreateBucketConfiguration(std::string_view locationConstraint);
    static std::string buildVersioningConfiguration(const BucketVersioningConfiguration& configuration);
    static std::string buildLifecycleConfiguration(const std::vector<LifecycleRule>& rules);
    static std::string buildRestoreRequest(std::optional<std::int64_t> days,
                                           const std::optional<std::string>& tier);
};

} // namespace ferrowyn::core
