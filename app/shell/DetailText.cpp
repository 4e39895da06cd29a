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

QString detailSubtitle(const ShellViewModelState& state, TimePoint clock) {
    if (!state.selectedBucket)
        return {};
    // The first pages only: their count is not the bucket's, and the way to all of it is said.
    if (state.isOpenListingPartial)
        return QStringLiteral("Showing the first %1").arg(itemCountText(state.objectCount)) + separator +
               QStringLiteral("Refresh to load all");
    // A large bucket neither indexed nor measured, or one whose listing failed, has no known count:
    // none is shown rather than 0.
    if (!state.openBucketMetrics && (state.shouldPromptLargeBucketSearch || state.isListingFailed))
        return state.openBucketLastUpdated ? updatedAgoText(*state.openBucketLastUpdated,
                                                            std::max(*state.openBucketLastUpdated, clock))
                                           : QString();
    const std::int64_t count =
        state.openBucketMetrics ? state.openBucketMetrics->totalObjects : state.objectCount;
    const std::int64_t size =
        state.openBucketMetrics ? state.openBucketMetrics->totalSize : state.objectsTotalSize;
    QStringList parts{itemCountText(count), byteCountText(size)};
    if (state.openBucketLastUpdated)
        parts.append(
            updatedAgoText(*state.openBucketLastUpdated, std::max(*state.openBucketLastUpdated, clock)));
    return parts.join(separator);
}

QString title(const ShellViewModelState& state) {
    return state.selectedBucket ? QString::fromStdString(state.selectedBucket->name)
                                : QStringLiteral("Ferrowyn");
}

} // namespace ferrowyn::DetailText
