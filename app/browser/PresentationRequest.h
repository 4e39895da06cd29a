#pragma once

#include "app/model/DataSource.h"
#include "app/model/S3BucketSummary.h"
#include "app/model/S3ObjectSummary.h"
#include "app/storageclass/StorageClassTarget.h"
#include "core/Uuid.h"

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace ferrowyn {

// Why the large-bucket prompt is raised.
enum class LargeBucketAlertType { load, refresh, search };

// The sheets and alerts the view model's flows raise. Each request carries everything its sheet shows
// and acts on; the view model emits it once through `presentationRequested`, the window opens the
// matching sheet, and the sheet's buttons call the view model's methods. When the flow behind a sheet
// ends elsewhere (a confirm that finished, another sheet that takes its place) the view model emits
// `presentationClosed` with the request's kind and the window closes that sheet without acting.

// A single-sign-on connection's token expired. `dataSource` is none only where no connection is known.
struct SSOExpiredAlertRequest {
    std::optional<DataSource> dataSource;
    std::string message;
    bool operator==(const SSOExpiredAlertRequest&) const = default;
};

// The bucket has many objects: load or reload them all (to search and browse without lag)?
struct LargeBucketAlertRequest {
    LargeBucketAlertType type = LargeBucketAlertType::load;
    S3BucketSummary bucket;
    core::Uuid dataSourceId;
    std::string title;
    std::string confirmTitle;
    std::string message;
    bool operator==(const LargeBucketAlertRequest&) const = default;
};

// A bulk upload ended with failures or cancellations.
struct UploadCompletionRequest {
    std::string title;
    std::string message;
    bool operator==(const UploadCompletionRequest&) const = default;
};

// Choose how long a share link of the object lives, then copy it.
struct PresignedURLRequest {
    S3ObjectSummary object;
    bool operator==(const PresignedURLRequest&) const = default;
};

// The quick-edit sheet of the object (its text loads while the sheet shows).
struct QuickEditRequest {
    S3ObjectSummary object;
    bool operator==(const QuickEditRequest&) const = default;
};

// An externally edited copy differs from the bucket's: upload it? `sessionId` names the edit session.
struct ExternalEditUploadRequest {
    std::string sessionId;
    bool operator==(const ExternalEditUploadRequest&) const = default;
};

// Restore the target's archived objects.
struct RestoreSheetRequest {
    StorageClassTarget target;
    bool operator==(const RestoreSheetRequest&) const = default;
};

// Change the target objects' storage class.
struct StorageClassSheetRequest {
    StorageClassTarget target;
    bool operator==(const StorageClassSheetRequest&) const = default;
};

// What a bulk restore or class change skipped or failed.
struct StorageClassReportRequest {
    StorageClassBatchReport report;
    bool operator==(const StorageClassReportRequest&) const = default;
};

// A read refused because the object is archived ("Archived file"). `canRestore`: the object is not
// being restored and the provider offers archive restore, so the alert offers "Restore...".
struct ArchivedFileAlertRequest {
    S3ObjectSummary object;
    std::string action; // "preview", "open" or "download"
    std::string message;
    bool canRestore = false;
    bool operator==(const ArchivedFileAlertRequest&) const = default;
};

using PresentationRequest =
    std::variant<SSOExpiredAlertRequest, LargeBucketAlertRequest, UploadCompletionRequest,
                 PresignedURLRequest, QuickEditRequest, ExternalEditUploadRequest, RestoreSheetRequest,
                 StorageClassSheetRequest, StorageClassReportRequest, ArchivedFileAlertRequest>;

// The kind of a request, in the variant's order: what `presentationClosed` names.
enum class PresentationKind {
    ssoExpiredAlert,
    largeBucketAlert,
    uploadCompletion,
    presignedURL,
    quickEdit,
    externalEditUpload,
    restoreSheet,
    storageClassSheet,
    storageClassReport,
    archivedFileAlert,
};

inline PresentationKind kindOf(const PresentationRequest& request) {
    return static_cast<PresentationKind>(request.index());
}

// The kind of one request type: kindOfRequest<RestoreSheetRequest>() is PresentationKind::restoreSheet.
template <typename Request, std::size_t Index = 0> constexpr PresentationKind kindOfRequest() {
    if constexpr (std::is_same_v<Request, std::variant_alternative_t<Index, PresentationRequest>>)
        return static_cast<PresentationKind>(Index);
    else
        return kindOfRequest<Request, Index + 1>();
}

} // namespace ferrowyn
