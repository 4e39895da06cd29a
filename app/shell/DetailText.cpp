#include "app/shell/DetailText.h"

#include "app/browser/ShellViewModel.h"
#include "app/model/DisplayText.h"
#include "app/browser/FileTreeNodeDisplay.h"
#include "core/ByteCountFormat.h"

#include <QStringList>

#include <algorithm>

namespace ferrowyn::DetailText {

QString updatedAgoText(TimePoint date, TimePoint reference) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(reference - date).count();
    if (s < 60)
        return QStringLiteral("Updated just now");
    if (s < 3600)
        return QStringLiteral("Updated %1m ago").arg(s / 60);
    if (s < 86400)
        return QStringLiteral("Updated %1h ago").arg(s / 3600);
    return QStringLiteral("Updated %1d ago").arg(s / 86400);
}

QString detailSubtitle(const ShellViewModel& model, TimePoint clock) {
    if (!model.selectedBucket())
        return {};
    // The first pages only: their count is not the bucket's, and the way to all of it is said.
    if (model.isOpenListingPartial())
        return QStringLiteral("Showing the first %1").arg(itemCountText(model.objectCount())) + separator +
               QStringLiteral("Refresh to load all");
    // A large bucket neither indexed nor measured, one whose listing failed, or one never measured whose
    // listing is still read (from the server or the cache) has no known count: none is shown rather than 0.
    const bool unread =
        model.objectCount() == 0 && (model.isLoadingObjects() || model.isAwaitingCachedListing());
    if (!model.openBucketMetrics() &&
        (model.shouldPromptLargeBucketSearch() || model.isListingFailed() || unread))
        return model.openBucketLastUpdated() ? updatedAgoText(*model.openBucketLastUpdated(),
                                                              std::max(*model.openBucketLastUpdated(), clock))
                                             : QString();
    const std::int64_t count =
        model.openBucketMetrics() ? model.openBucketMetrics()->totalObjects : model.objectCount();
    const std::int64_t size =
        model.openBucketMetrics() ? model.openBucketMetrics()->totalSize : model.objectsTotalSize();
    QStringList parts{itemCountText(count), byteCountText(size)};
    if (model.openBucketLastUpdated())
        parts.append(
            updatedAgoText(*model.openBucketLastUpdated(), std::max(*model.openBucketLastUpdated(), clock)));
    return parts.join(separator);
}

QString title(const ShellViewModel& model) {
    return model.selectedBucket() ? QString::fromStdString(model.selectedBucket()->name)
                                  : QStringLiteral("Ferrowyn");
}

} // namespace ferrowyn::DetailText
