#pragma once

#include "app/model/S3BucketSummary.h"
#include "app/model/S3ObjectSummary.h"
#include "app/storage/S3MoveObjectStore.h"
#include "app/storage/S3ObjectCopy.h"
#include "app/storage/S3ServiceError.h"
#include "app/storage/S3StorageClassStore.h"
#include "app/storage/S3VersioningStore.h"
#include "core/Cancellation.h"
#include "core/S3Credentials.h"
#include "core/S3ObjectTransferError.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace spdlog {
class logger;
}

namespace ferrowyn::core {
class S3Client;
class S3ObjectLister;
struct S3ClientConfiguration;
struct S3TelemetryContext;
struct ListObjectVersionsPage;
struct LifecycleRule;
struct LifecycleConfiguration;
struct CopyObjectRequest;
struct RestoreObjectRequest;
struct GetObjectRequest;
} // namespace ferrowyn::core

namespace ferrowyn {

struct S3ObjectMetadata;

// One page of a flat listing (no delimiter).
struct S3ObjectsPage {
    std::vector<S3ObjectSummary> objects;         // in the order the server returned them
    std::optional<std::string> continuationToken; // absent on the last page
    bool isTruncated = false;
};

// The storage service of one connection. Every storage operation is a blocking method meant to run
// off the GUI thread (S3BackgroundActor does that); any number of them may run at once. A failure is
// thrown as S3ServiceError, a cancellation as core::CancellationError. The service signs with its own
// connection's credentials only: its client carries them, nothing goes through the process
// environment, so services of several connections work side by side.
class S3Service final : public S3MoveObjectStore,
                        public S3StorageClassStore,
                        public S3VersioningStore {
public:
    // A fraction from 0 to 1, called on the thread that runs the transfer.
    using ProgressHandler = std::function<void(double fraction)>;

    // Builds the client for the connection's endpoint and region. Sends nothing, so wrong keys or an
    // unknown profile fail the first request, not this. Throws what the client configurator throws.
    explicit S3Service(core::S3Credentials credentials);
    ~S3Service() override;
    S3Service(const S3Service&) = delete;
    S3Service& operator=(const S3Service&) = delete;

    const core::S3Credentials& credentials() const { return credentials_; }
    const core::S3ClientConfiguration& clientConfig() const;
    const std::shared_ptr<core::S3Client>& s3Client() const { return s3Client_; }

    // Buckets: the connection's allow-list (each checked with HeadBucket), the one bucket a
    // bucket-specific endpoint names, or ListBuckets.
    std::vector<S3BucketSummary> listBuckets(const core::CancellationToken& cancel = {});

    // One page of at most 1000 keys under `prefix` (empty: the whole bucket).
    S3ObjectsPage listObjectsPage(const std::string& bucket, const std::string& prefix,
                                  const std::optional<std::string>& continuationToken,
                                  const core::CancellationToken& cancel = {});
    // Every object of the bucket, pages in the order fetched.
    std::vector<S3ObjectSummary> listObjects(const std::string& bucket,
                                             const core::CancellationToken& cancel = {});

    // What the server answered when it stored an upload: its size, and its clock's time then (the
    // answer's Date), when it said.
    struct StoredUpload {
        std::int64_t size = 0;
        std::optional<std::chrono::system_clock::time_point> date;
    };

    // Uploads bytes held in memory (small objects).
    StoredUpload uploadFile(const std::string& data, const std::string& key, const std::string& bucket,
                    const std::optional<std::string>& contentType,
                    const ProgressHandler& progressHandler = {}, const core::CancellationToken& cancel = {});
    // Uploads a local file, streamed part by part: what transfers use.
    StoredUpload uploadLocalFile(const std::filesystem::path& file, const std::string& key, const std::string& bucket,
                         const std::optional<std::string>& contentType,
                         const ProgressHandler& progressHandler = {},
                         const core::CancellationToken& cancel = {});
    // The content type sent when the caller gives none: by the key's extension, else by the bytes.
    static std::string contentType(std::string_view key, std::string_view data);
    // Reports one way round a provider limit of this connection to request telemetry. Never fails.
    void recordQuirkFallback(std::string_view fallback, std::string_view operation) const;

    S3ObjectMetadata getObjectMetadata(const std::string& key, const std::string& bucket,
                                       const core::CancellationToken& cancel = {});

    // The object's bytes, or those of `range` (a Range header value); `versionId` absent: the current one.
    std::string downloadObject(const std::string& key, const std::string& bucket,
                               const std::optional<std::string>& range,
                               const std::optional<std::string>& versionId,
                               const ProgressHandler& progressHandler = {},
                               const core::CancellationToken& cancel = {});
    // The whole object with the metadata of the answer that carried these bytes.
    std::pair<std::string, S3ObjectMetadata> downloadObjectWithMetadata(const std::string& key,
                                                                        const std::string& bucket,
                                                                        const core::CancellationToken& cancel = {});
    // Writes the object to `destination`; a failed or cancelled download leaves it as it was. Returns
    // the metadata of the bytes written.
    S3ObjectMetadata downloadObjectToFile(const std::string& key, const std::string& bucket,
                              const std::optional<std::string>& versionId,
                              const std::filesystem::path& destination,
                              const ProgressHandler& progressHandler = {},
                              const core::CancellationToken& cancel = {});

    void deleteFile(const std::string& key, const std::string& bucket,
                    const core::CancellationToken& cancel = {});
    void deleteFiles(const std::vector<std::string>& keys, const std::string& bucket,
                     const core::CancellationToken& cancel = {});
    // The same, but keys the server refused to delete are returned instead of thrown, so the caller
    // knows which keys of the batch are gone. Any other failure is thrown as by deleteFiles.
    std::vector<core::S3DeleteFailure>
    deleteFilesReportingRefused(const std::vector<std::string>& keys, const std::string& bucket,
                                const core::CancellationToken& cancel = {});
    void deleteBucket(const std::string& bucket, const core::CancellationToken& cancel = {});
    void createBucket(const std::string& name, const core::CancellationToken& cancel = {});
    // Stores the folder marker "<key>/" (exactly one trailing "/").
    void createFolder(const std::string& key, const std::string& bucket,
                      const core::CancellationToken& cancel = {});

    // The plain address of an object; works only for publicly readable objects. Never fails.
    std::string publicURL(const std::string& key, const std::string& bucket) const;
    // A SigV4 query-signed GET link; the lifetime is clamped to 1..604800 s.
    std::string generatePresignedURL(const std::string& key, const std::string& bucket,
                                     double expirationSeconds, const core::CancellationToken& cancel = {});
    // The whole seconds a link asked for with `expirationSeconds` is signed for: 1..604800 (a lifetime
    // that is no number signs the shortest link).
    static std::int64_t signedLifetime(double expirationSeconds);

    // The user-facing classification of any error. Throws core::CancellationError for a cancellation.
    static S3ServiceError friendlyErrorMessage(const std::exception& error);
    // The response body that came with a failure (trimmed, at most 2000 characters and "..."), if any.
    static std::optional<std::string> errorResponseBody(const std::exception& error);
    // The one failure path of every operation: classifies the error, attaches the response body,
    // reports it to request telemetry and records it in the connection log. Returns the error to
    // throw. An S3ServiceError is returned without a second record; a core::CancellationError is
    // thrown again as itself, never recorded. `operation` is the full signature text, for example
    // "listObjects(bucket:)".
    S3ServiceError handleFailure(const std::exception& error, std::string_view operation) const;
    // The error's text for log lines: the user text of an S3ServiceError, else what().
    static std::string localizedDescription(const std::exception& error);

    // The key sent for a single-object request. Our client sends keys exactly as given, so this is
    // the key unchanged on every endpoint.
    static std::string requestKey(const std::string& key, bool isAWSEndpoint);
    // The bucket an endpoint names in its host (AWS or Google Cloud Storage virtual-hosted form) or
    // as its only path segment; none otherwise.
    static std::optional<std::string> parseBucketSpecificEndpoint(std::optional<std::string_view> endpoint);

    // Move store, copy and storage class
    // Without server-evaluated conditions (any endpoint but Amazon S3's) a guarded copy first looks its
    // destination up with a one-key listing, a guarded delete its object with a HEAD; a change made
    // between that look-up and the request goes unnoticed.
    std::vector<S3MoveObjectSnapshot> listMoveObjects(const std::string& bucket, const std::string& prefix,
                                                      const core::CancellationToken& cancel = {}) override;
    // A HEAD request; a server that refuses HEAD, or answers it without an ETag, is read with a one-key
    // listing instead (remembered for the connection), where a missing object is "Resource not found (404)".
    S3MoveObjectSnapshot getMoveObject(const std::string& key, const std::string& bucket,
                                       const core::CancellationToken& cancel = {}) override;
    // A one-key listing with the key as prefix; none only where that listing shows the key's place
    // (a listing that went elsewhere is followed by a HEAD of the key).
    std::optional<S3MoveObjectSnapshot>
    getMoveObjectIfExists(const std::string& key, const std::string& bucket,
                          const core::CancellationToken& cancel = {}) override;
    // Every copy of an object the application makes. Reads the source (HEAD, and its access list where
    // the provider keeps them), sends one CopyObject up to the provider's copy cutoff (its metadata
    // replaced by the stored headers as read, so encryption and its key, the website redirect and the
    // object lock go along; tags by COPY; the class) or a multipart copy above it, then writes the
    // access list back onto the copy. What the server would not keep is in the result. Throws the
    // client's or the multipart copy's error unchanged, or what `destinationCheck` throws (which runs
    // only before completing a multipart copy on a server without conditional writes).
    S3ObjectCopyResult copyObjectWithAll(const S3ObjectCopy& copy,
                                         const core::S3Copier::DestinationCheck& destinationCheck = {},
                                         const core::CancellationToken& cancel = {});
    // copyObjectWithAll under the destination condition, then read back; the snapshot's notKept says
    // what the copy lost.
    S3MoveObjectSnapshot
    copyMoveObject(const std::string& fromKey, const std::string& toKey, const std::string& bucket,
                   std::int64_t size, const std::optional<std::string>& sourceETag,
                   const std::optional<core::S3MoveDestinationCondition>& destinationCondition,
                   const core::CancellationToken& cancel = {}) override;
    void deleteMoveObject(const std::string& key, const std::string& bucket,
                          const std::optional<std::string>& expectedETag,
                          const core::CancellationToken& cancel = {}) override;
    bool evaluatesMoveConditions() const override;
    // Quiet DeleteObjects of up to 1000 keys where the endpoint may take them; where the server refuses
    // them (remembered for the connection, as by deleteFiles), one DeleteObject per key, a few at once.
    // The refused keys are recorded in the connection log as one failure.
    std::vector<std::pair<std::string, std::string>>
    deleteMoveObjects(const std::vector<std::string>& keys, const std::string& bucket,
                      const core::CancellationToken& cancel = {}) override;
    // Keys of one folder are read together: one listing of the longest prefix they share, starting at
    // the first of them in pages of about as many keys as are wanted, paged only as far as the last of
    // them. A lone key is a one-key listing.
    // A key the listing did not return counts as missing only when it lies inside the range the
    // listing showed (core::S3ListingCoverage); any other is read on its own with a HEAD.
    std::vector<std::optional<S3MoveObjectSnapshot>> getMoveObjects(const std::vector<std::string>& keys,
                                                                    const std::string& bucket,
                                                                    const core::CancellationToken& cancel = {}) override;
    // The listing that reads the keys first..last (in byte order) of one folder: the longest prefix
    // they share and the key to start after, both cut back to whole UTF-8 characters; each absent when
    // it would say nothing.
    struct MoveKeysRange {
        std::optional<std::string> prefix;
        std::optional<std::string> startAfter;
        bool operator==(const MoveKeysRange&) const = default;
    };
    static MoveKeysRange moveKeysRange(const std::string& first, const std::string& last);
    // Above the copy cutoff it is the whole guarded copy of copyMoveObject.
    S3MoveObjectSnapshot sendMoveCopy(const std::string& fromKey, const std::string& toKey, const std::string& bucket,
                                      std::int64_t size, const std::optional<std::string>& sourceETag,
                                      const std::optional<core::S3MoveDestinationCondition>& destinationCondition,
                                      const core::CancellationToken& cancel = {}) override;
    // Reads the object in ranges of 8 MiB, then checks that it still has the expected ETag.
    std::optional<std::string> moveObjectContentMD5(const S3MoveObjectSnapshot& expected, const std::string& bucket,
                                                    const core::CancellationToken& cancel = {}) override;
    // Above the provider's copy cutoff (5 GiB when it names none). A provider that copies any size in
    // one request is reported as a quirk fallback for sizes above 5 GiB.
    bool requiresMultipartCopy(std::int64_t size) const;
    // No condition always holds; `missing` holds for no object; `matchingETag` for an object whose
    // ETag is exactly that text (quotes and letter case included).
    static bool destinationConditionHolds(const std::optional<S3MoveObjectSnapshot>& snapshot,
                                          const std::optional<core::S3MoveDestinationCondition>& condition);
    // What the move planner puts between a moved folder's new name and its contents. Keys go on the
    // wire as given, so it is "/" on every endpoint.
    static std::string endpointKeySeparator(std::optional<std::string_view> endpoint);
    // The provider offers more than one storage class.
    static bool hasStorageClassChoice(std::optional<std::string_view> endpoint);

    // A server-side copy onto another key of the bucket; an existing destination is overwritten.
    void copyFile(const std::string& fromKey, const std::string& toKey, const std::string& bucket,
                  const core::CancellationToken& cancel = {});

    void restoreArchivedObject(const std::string& key, const std::string& bucket, std::optional<int> days,
                               ArchiveRestoreTier tier, const core::CancellationToken& cancel = {}) override;
    // By a copy onto the object itself that keeps its metadata and tags (on Google Cloud Storage by way
    // of a temporary copy), then checked by reading the class back.
    S3ObjectMetadata changeStorageClass(const std::string& key, const std::string& bucket,
                                        const std::string& storageClass,
                                        const core::CancellationToken& cancel = {}) override;
    static core::RestoreObjectRequest makeRestoreObjectInput(const std::string& key,
                                                             const std::string& bucket,
                                                             std::optional<int> days,
                                                             ArchiveRestoreTier tier);
    // Both normalised (trimmed, absent or empty is "STANDARD", upper case) before comparing.
    static bool isSameStorageClass(std::optional<std::string_view> current, std::string_view target);
    // The server refused because a restore of the object is already running.
    static bool isRestoreAlreadyInProgressError(const std::exception& error);
    static bool isGoogleCloudStorageEndpoint(std::optional<std::string_view> endpoint);
    // "<key>.fw-tmp-<lower-case UUID>": where a class change on Google Cloud Storage parks the object.
    static std::string storageClassTemporaryKey(std::string_view key);

private:
    // The steps of copyObjectWithAll, for a caller that makes more than one copy from one read of the
    // source (a class change by way of a temporary copy). `head`: the source as the caller just read it.
    S3CopySource readCopySource(const std::string& key, const std::optional<std::string>& versionId,
                                const std::string& bucket, const core::CancellationToken& cancel,
                                std::optional<core::ObjectHead> head = std::nullopt);
    // The ETag of the copy's answer; none after a multipart copy.
    std::optional<std::string> sendObjectCopy(const S3ObjectCopy& copy, const S3CopySource& source,
                                              const core::S3Copier::DestinationCheck& destinationCheck,
                                              const core::CancellationToken& cancel);
    // Writes the source's grants onto `key` when they give more than the owner's full control, which
    // a copy has anyway. Not cancellable: the copy is made. Returns what was not kept.
    std::vector<std::string> restoreAccessList(const std::string& key, const std::string& bucket,
                                               const S3CopySource& source);
    // Whether `bucket` enforces its owner's ownership of every object, which leaves no access list
    // to keep: asked once a minute at most, and never again where the server has no such setting.
    // Any other failure counts as no (the access lists are read as before).
    bool bucketOwnerEnforced(const std::string& bucket, const core::CancellationToken& cancel);

    // The object as the guarded move calls read it: a HEAD where the server answers one usably, else a
    // one-key listing.
    std::optional<S3MoveObjectSnapshot> readMoveObject(const std::string& key, const std::string& bucket,
                                                       const core::CancellationToken& cancel = {});
    // The object by a HEAD of its key (none inside: no object); none at all when the server gives no
    // usable HEAD answer (remembered for the connection).
    std::optional<std::optional<S3MoveObjectSnapshot>>
    headMoveObject(const std::string& key, const std::string& bucket, const core::CancellationToken& cancel);
    // A key that a listing did not show: read with a HEAD, or an invalid answer where HEAD is unusable.
    std::optional<S3MoveObjectSnapshot> readUncoveredMoveObject(const std::string& key,
                                                                const std::string& bucket,
                                                                const core::CancellationToken& cancel);
    // Deletes the keys with DeleteObjects where the endpoint may take them, else one DeleteObject per key,
    // `inFlight` at once (the refusal of DeleteObjects is remembered for the connection and noted once,
    // under `operation`). Returns the keys the server refused; any other failure is thrown, mapped as
    // for `operation`.
    std::vector<core::S3DeleteFailure> deleteKeys(const std::vector<std::string>& keys, const std::string& bucket,
                                                  std::size_t inFlight, std::string_view operation,
                                                  const core::CancellationToken& cancel);
    // Provider facts of this connection for request telemetry.
    core::S3TelemetryContext telemetryContext() const;

    core::S3Credentials credentials_;
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<core::S3Client> s3Client_;
    std::unique_ptr<core::S3ObjectLister> lister_; // over *s3Client_, declared after it
    // Set once this connection's server answered that it does not implement DeleteObjects.
    std::atomic<bool> batchDeleteRefused_{false};
    // Set once this connection's server refused a HEAD or answered one without an ETag.
    std::atomic<bool> headUnusable_{false};
    // Set once this connection's server answered that it keeps no access lists.
    std::atomic<bool> accessListsUnsupported_{false};
    // Set once this connection's server answered that it has no object ownership setting.
    std::atomic<bool> ownershipControlsUnsupported_{false};
    struct OwnershipLook {
        bool enforced = false;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex ownershipMutex_;
    std::unordered_map<std::string, OwnershipLook> ownershipLooks_; // by bucket, under ownershipMutex_
    std::atomic<std::int64_t> versionsPageSize_{1000};

    // Operations helpers
    // Runs one upload's transfer with the upload's log lines and failure path.
    void runUpload(const std::string& key, std::string_view operation, const std::function<void()>& transfer);
    // A GET link of the object (or of the version the request names), its lifetime clamped to
    // 1..604800 s; made here for Google Cloud Storage, by the client elsewhere. Sends nothing.
    std::string presignGetObject(const core::GetObjectRequest& request, double expirationSeconds,
                                 const core::CancellationToken& cancel);

    // Versions
public:
    BucketVersioningState getBucketVersioning(const std::string& bucket,
                                              const core::CancellationToken& cancel = {}) override;
    void setBucketVersioning(const std::string& bucket, bool enabled,
                             const core::CancellationToken& cancel = {}) override;
    S3ObjectVersionsPage listObjectVersionsPage(const std::string& bucket, const std::string& prefix,
                                                const std::optional<std::string>& keyMarker,
                                                const std::optional<std::string>& versionIdMarker,
                                                const core::CancellationToken& cancel = {}) override;
    std::vector<S3ObjectVersion> listObjectVersions(const std::string& bucket, const std::string& key,
                                                    const core::CancellationToken& cancel = {}) override;
    std::string generateVersionPresignedURL(const std::string& key, const std::string& versionId,
                                            const std::string& bucket, double expirySeconds,
                                            const core::CancellationToken& cancel = {}) override;
    void deleteVersion(const std::string& key, const std::string& versionId, const std::string& bucket,
                       const core::CancellationToken& cancel = {}) override;
    std::vector<std::string> restoreVersion(const std::string& key, const std::string& versionId, const std::string& bucket,
                        const core::CancellationToken& cancel = {}) override;
    bool recoverDeletedObject(const std::string& key, const std::string& bucket,
                              const core::CancellationToken& cancel = {}) override;
    void deleteVersions(const std::vector<S3ObjectVersion>& versions, const std::string& bucket,
                        const CountProgressHandler& progressHandler = {},
                        const core::CancellationToken& cancel = {}) override;
    int recoverDeletedObjects(const std::string& bucket, const std::string& prefix,
                              const CountProgressHandler& progressHandler = {},
                              const core::CancellationToken& cancel = {}) override;
    OldVersionsCleanup deleteOldVersions(const std::string& bucket, const std::string& prefix,
                                         int keepPrevious, bool includeDeletedFiles,
                                         const CleanupProgressHandler& progressHandler = {},
                                         const core::CancellationToken& cancel = {}) override;
    OldVersionsCleanup purgeDeletedFiles(const std::string& bucket, const std::string& prefix,
                                         const CleanupProgressHandler& progressHandler = {},
                                         const core::CancellationToken& cancel = {}) override;
    int purgeAllVersions(const std::string& bucket, const std::string& prefix,
                         const CountProgressHandler& progressHandler = {},
                         const core::CancellationToken& cancel = {}) override;
    OldVersionsCleanup deleteOldVersions(const std::vector<std::string>& keys, const std::string& bucket,
                                         int keepPrevious, bool includeDeletedFiles,
                                         const CleanupProgressHandler& progressHandler = {},
                                         const core::CancellationToken& cancel = {}) override;
    OldVersionsCleanup purgeDeletedFiles(const std::vector<std::string>& keys, const std::string& bucket,
                                         const CleanupProgressHandler& progressHandler = {},
                                         const core::CancellationToken& cancel = {}) override;
    std::optional<bool> hasRecoverableDeletedFiles(const std::string& bucket, const std::string& prefix,
                                                   int maxPages,
                                                   const core::CancellationToken& cancel = {}) override;
    std::optional<OldVersionsRule> getOldVersionsRule(const std::string& bucket,
                                                      const core::CancellationToken& cancel = {}) override;
    OldVersionsRuleWrite setOldVersionsRule(const std::optional<OldVersionsRule>& rule,
                                            const std::string& bucket,
                                            const core::CancellationToken& cancel = {}) override;

    // The ID of the application's lifecycle rule; one per bucket.
    static constexpr std::string_view oldVersionsRuleID = "ferrowyn-delete-old-versions";
    // Entries per page of every version listing (at most 1000, the default).
    void setVersionsPageSize(std::int64_t size) { versionsPageSize_ = size; }
    // How many of the loaded versions the rule would expire by `now`, counting each by the time it
    // stopped being current (the date of the entry just newer than it), with `graceDays` of slack.
    static int countMatchingVersions(const std::vector<S3ObjectVersionGroup>& groups, int noncurrentDays,
                                     int keepNewer, std::chrono::system_clock::time_point now, int graceDays);
    // A ListObjectVersions answer as a page: versions first, then delete markers; markers only when
    // the answer says it is truncated.
    static S3ObjectVersionsPage versionsPage(const core::ListObjectVersionsPage& response);
    // The provider does not offer the operation (not implemented, method not allowed).
    static bool isMethodNotAllowedError(const std::exception& error);
    static bool isNoSuchLifecycleConfiguration(const std::exception& error);
    // The rules without any of the application's, in their order, and the application's rule built
    // from `rule` last when one is given.
    static std::vector<core::LifecycleRule> lifecycleRules(const std::vector<core::LifecycleRule>& rules,
                                                           const std::optional<OldVersionsRule>& rule);
    // The first rule with the application's ID, when it is enabled and expires noncurrent versions.
    static std::optional<OldVersionsRule> oldVersionsRule(const std::vector<core::LifecycleRule>& rules);

private:
    // None when the bucket has no lifecycle configuration; other errors are thrown unchanged.
    std::optional<core::LifecycleConfiguration>
    fetchLifecycleConfiguration(const std::string& bucket, const core::CancellationToken& cancel);
    // The provider text for a provider without lifecycle calls, else the failure path's error.
    S3ServiceError lifecycleError(const std::exception& error) const;
    // The batch version delete without a failure path of its own: a failed request is thrown unchanged,
    // so the bulk clean-ups record it under their own name.
    // DeleteObjects first where the endpoint may take them (see core::BatchDelete); where the server
    // refuses them, the rest go one version at a time and the connection remembers it.
    void removeVersions(const std::vector<S3ObjectVersion>& versions, const std::string& bucket,
                        const CountProgressHandler& progressHandler, const core::CancellationToken& cancel);
    // DeleteObjects of up to 1000 versions each, in order; `removed` counts the versions of the batches done.
    void removeVersionsInBatches(const std::vector<S3ObjectVersion>& versions, const std::string& bucket,
                                 int& removed, const CountProgressHandler& progressHandler,
                                 const core::CancellationToken& cancel);
    // Walks every version below the prefix and hands over complete per-key groups, holding back the
    // key a page may have cut off until the next page.
    void forEachVersionGroupBatch(const std::string& bucket, const std::string& prefix,
                                  const std::function<void(const std::vector<S3ObjectVersionGroup>&)>& body,
                                  const core::CancellationToken& cancel);
    // A bulk clean-up of the versions `select` picks from each complete per-key group below the
    // prefix, batch by batch; `removed` hears of each batch once it is gone.
    void removeSelectedVersions(
        std::string_view failure, std::string_view operation, const std::string& bucket,
        const std::string& prefix,
        const std::function<std::vector<S3ObjectVersion>(const S3ObjectVersionGroup&)>& select,
        const std::function<void(const std::vector<S3ObjectVersion>&)>& removed,
        const core::CancellationToken& cancel);
    // Runs a bulk clean-up with its failure line ("<failure> in bucket <bucket>: <error>") and path.
    void runVersionCleanup(std::string_view failure, std::string_view operation, const std::string& bucket,
                           const std::function<void()>& work);
};

} // namespace ferrowyn
