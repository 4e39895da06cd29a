#pragma once

#include "core/Cancellation.h"

#include <optional>
#include <string>

namespace ferrowyn {

class ArchiveRestoreTier;
struct S3ObjectMetadata;

// Storage-class change and archive restore of single objects. Every call blocks and may be
// cancelled; a cancellation is thrown as core::CancellationError, a failure as S3ServiceError.
class S3StorageClassStore {
public:
    virtual ~S3StorageClassStore() = default;

    // Asks for a temporary readable copy of an archived object for `days` (clamped to 1..365; none for
    // classes that take no duration). A restore already running counts as success.
    virtual void restoreArchivedObject(const std::string& key, const std::string& bucket,
                                       std::optional<int> days, ArchiveRestoreTier tier,
                                       const core::CancellationToken& cancel = {}) = 0;
    // Moves the object into `storageClass` and returns its metadata afterwards; fails when the
    // provider kept the old class.
    virtual S3ObjectMetadata changeStorageClass(const std::string& key, const std::string& bucket,
                                                const std::string& storageClass,
                                                const core::CancellationToken& cancel = {}) = 0;

protected:
    S3StorageClassStore() = default;
    S3StorageClassStore(const S3StorageClassStore&) = default;
    S3StorageClassStore& operator=(const S3StorageClassStore&) = default;
};

} // namespace ferrowyn
