#pragma once

#include "app/model/BucketActionTarget.h"
#include "app/model/BucketSelectionKey.h"

#include <QObject>

#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

namespace ferrowyn {

class ShellViewModel;

// Keeps the sidebar's bucket selection and the open bucket in step, both ways: a selection opens its
// bucket (switching connections when needed), and a bucket opened by other means becomes the
// selection. The sidebar supplies the listing order and the opening task through the hooks.
class BucketSelectionController : public QObject {
    Q_OBJECT
public:
    using KeySet = std::unordered_set<BucketSelectionKey>;

    struct SidebarHooks {
        // Every listed bucket's key in the sidebar's order (pinned connections first, then pinned buckets).
        std::function<std::vector<BucketSelectionKey>()> visibleBucketSelectionKeys;
        // The bucket and connection of a key; none when the sidebar no longer lists it.
        std::function<std::optional<BucketActionTarget>(const BucketSelectionKey&)> targetForKey;
        // Makes the target's connection current when needed and opens the bucket; calls
        // finishBucketTransition() at its end.
        std::function<void(const BucketActionTarget&)> selectBucketTask;
        // Stops an open still connecting, when the selection closes the bucket instead.
        std::function<void()> cancelBucketOpen;
    };

    explicit BucketSelectionController(ShellViewModel* viewModel, QObject* parent = nullptr);

    void setSidebarHooks(SidebarHooks hooks) { hooks_ = std::move(hooks); }

    const KeySet& selectedBucketItems() const { return selectedBucketItems_; }
    // Writes only a different value; each write runs handleBucketSelectionChange.
    void setSelectedBucketItems(KeySet items);
    // Writes the value without opening or closing anything (the selection following the open bucket).
    void writeSelectedBucketItems(KeySet items);
    const std::optional<S3BucketSummary>& transitioningBucket() const { return transitioningBucket_; }

    std::optional<BucketSelectionKey> currentBucketSelectionKey() const;
    std::optional<BucketActionTarget> bucketActionTargetForSelection(const KeySet& selection) const;
    void pruneBucketSelection();
    void handleBucketSelectionChange(const KeySet& selection);
    // The view model's open bucket changed.
    void selectedBucketDidChange();
    // The opening task's end.
    void finishBucketTransition();

signals:
    void selectedBucketItemsChanged();
    // The view model's open bucket changed: the search texts are cleared.
    void searchTextsCleared();

private:
    KeySet listedKeys() const;

    ShellViewModel* viewModel_;
    SidebarHooks hooks_;
    KeySet selectedBucketItems_;
    std::optional<S3BucketSummary> transitioningBucket_;
    std::optional<BucketSelectionKey> lastOpenKey_;
};

} // namespace ferrowyn
