#pragma once

#include "app/storage/S3ObjectVersion.h"
#include "app/storage/StorageCapabilities.h"
#include "core/Cancellation.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn {

// What became of a write of the old-versions rule.
enum class OldVersionsRuleWrite {
    // The rule read back as written (or, for a removal, the server confirmed it or there was nothing
    // to remove).
    verified,
    // The server took the write, but reading the rule back failed: whether it kept the rule is not
    // known, so callers must not report it as set.
    unverified,
};

// The versioning operations the versions browser holds the storage service through. Every operation
// blocks until done and is meant to run off the GUI thread; a failure is thrown as S3ServiceError, a
// cancellation as core::CancellationError. Bucket names, keys and prefixes are the user's own (a
// prefix may be empty: the whole bucket); version ids are sent exactly as listed ("null" included).
class S3VersioningStore {
public:
    // Entries removed so far by this call.
    using CountProgressHandler = std::function<void(int removed)>;
    // Running totals of a clean-up.
    using CleanupProgressHandler = std::function<void(const OldVersionsCleanup& totals)>;

    virtual ~S3VersioningStore() = default;

    // Unsupported when the provider does not offer the versioning calls at all.
    virtual BucketVersioningState getBucketVersioning(const std::string& bucket,
                                                      const core::CancellationToken& cancel = {}) = 0;
    // Enables or suspends versioning; it is never removed.
    virtual void setBucketVersioning(const std::string& bucket, bool enabled,
                                     const core::CancellationToken& cancel = {}) = 0;
    // One page (up to 1000 entries) of one folder level; page on with the returned markers.
    virtual S3ObjectVersionsPage listObjectVersionsPage(const std::string& bucket, const std::string& prefix,
                                                        const std::optional<std::string>& keyMarker,
                                                        const std::optional<std::string>& versionIdMarker,
                                                        const core::CancellationToken& cancel = {}) = 0;
    // The whole history of exactly this key, in version order.
    virtual std::vector<S3ObjectVersion> listObjectVersions(const std::string& bucket, const std::string& key,
                                                            const core::CancellationToken& cancel = {}) = 0;
    // A query-signed GET link to one version; the lifetime is clamped to 1..604800 s.
    virtual std::string generateVersionPresignedURL(const std::string& key, const std::string& versionId,
                                                    const std::string& bucket, double expirySeconds,
                                                    const core::CancellationToken& cancel = {}) = 0;

    // Removes one version or delete marker for good.
    virtual void deleteVersion(const std::string& key, const std::string& versionId,
                               const std::string& bucket, const core::CancellationToken& cancel = {}) = 0;
    // Copies the version onto its own key, so it becomes the current version; the history stays.
    // Returns what the version had that the copy lost, each a short phrase with the server's reason.
    virtual std::vector<std::string> restoreVersion(const std::string& key, const std::string& versionId,
                                                    const std::string& bucket,
                                                    const core::CancellationToken& cancel = {}) = 0;
    // Brings a deleted file back; false when the file was not deleted.
    virtual bool recoverDeletedObject(const std::string& key, const std::string& bucket,
                                      const core::CancellationToken& cancel = {}) = 0;
    // Removes the given versions and delete markers, in batches where the provider takes them.
    virtual void deleteVersions(const std::vector<S3ObjectVersion>& versions, const std::string& bucket,
                                const CountProgressHandler& progressHandler = {},
                                const core::CancellationToken& cancel = {}) = 0;

    // Bulk clean-ups below a prefix. Work done before a failure stays done.
    virtual int recoverDeletedObjects(const std::string& bucket, const std::string& prefix,
                                      const CountProgressHandler& progressHandler = {},
                                      const core::CancellationToken& cancel = {}) = 0;
    virtual OldVersionsCleanup deleteOldVersions(const std::string& bucket, const std::string& prefix,
                                                 int keepPrevious, bool includeDeletedFiles,
                                                 const CleanupProgressHandler& progressHandler = {},
                                                 const core::CancellationToken& cancel = {}) = 0;
    virtual OldVersionsCleanup purgeDeletedFiles(const std::string& bucket, const std::string& prefix,
                                                 const CleanupProgressHandler& progressHandler = {},
                                                 const core::CancellationToken& cancel = {}) = 0;
    virtual int purgeAllVersions(const std::string& bucket, const std::string& prefix,
                                 const CountProgressHandler& progressHandler = {},
                                 const core::CancellationToken& cancel = {}) = 0;
    // The same clean-ups for an explicit list of keys.
    virtual OldVersionsCleanup deleteOldVersions(const std::vector<std::string>& keys,
                                                 const std::string& bucket, int keepPrevious,
                                                 bool includeDeletedFiles,
                                                 const CleanupProgressHandler& progressHandler = {},
                                                 const core::CancellationToken& cancel = {}) = 0;
    virtual OldVersionsCleanup purgeDeletedFiles(const std::vector<std::string>& keys,
                                                 const std::string& bucket,
                                                 const CleanupProgressHandler& progressHandler = {},
                                                 const core::CancellationToken& cancel = {}) = 0;
    // Whether the folder holds a deleted file that recovery would bring back; none when that was not
    // settled within `maxPages` listing pages.
    virtual std::optional<bool> hasRecoverableDeletedFiles(const std::string& bucket,
                                                           const std::string& prefix, int maxPages,
                                                           const core::CancellationToken& cancel = {}) = 0;

    // The application's old-versions lifecycle rule of the bucket; none when it has none.
    virtual std::optional<OldVersionsRule> getOldVersionsRule(const std::string& bucket,
                                                              const core::CancellationToken& cancel = {}) = 0;
    // Writes the rule (none removes it), keeping every other rule of the bucket, and reads it back.
    virtual OldVersionsRuleWrite setOldVersionsRule(const std::optional<OldVersionsRule>& rule,
                                                    const std::string& bucket,
                                                    const core::CancellationToken& cancel = {}) = 0;

protected:
    S3VersioningStore() = default;
    S3VersioningStore(const S3VersioningStore&) = default;
    S3VersioningStore& operator=(const S3VersioningStore&) = default;
};

} // namespace ferrowyn
