/*
 * Keeps a set of selected bucket keys in step with the view model's open bucket. A write through
 * setSelectedBucketItems runs handleBucketSelectionChange, which first prunes unlisted keys, then
 * opens a target through the hooks or closes the open bucket. In the other direction, stateChanged
 * leads to selectedBucketDidChange, which may write the selection again. The exchange settles
 * because an equal set is not written and an already open target is left alone.
 */
#include "app/browser/BucketSelectionController.h"

#include "app/browser/ShellViewModel.h"

namespace ferrowyn {

BucketSelectionController::BucketSelectionController(ShellViewModel* viewModel, QObject* parent)
    : QObject(parent), viewModel_(viewModel) {
    connect(viewModel_, &ShellViewModel::stateChanged, this, [this] {
        const auto key = currentBucketSelectionKey();
        if (key != lastOpenKey_ || viewModel_->selectedBucket().has_value() != lastOpenKey_.has_value()) {
            // Stored before the handler runs, so a stateChanged raised from inside it is compared
            // with the new key.
            lastOpenKey_ = key;
            selectedBucketDidChange();
        }
    });
    connect(viewModel_, &ShellViewModel::bucketListingChanged, this,
            &BucketSelectionController::pruneBucketSelection);
}

void BucketSelectionController::setSelectedBucketItems(KeySet items) {
    if (items == selectedBucketItems_)
        return;
    selectedBucketItems_ = std::move(items);
    emit selectedBucketItemsChanged();
    handleBucketSelectionChange(selectedBucketItems_);
}

void BucketSelectionController::writeSelectedBucketItems(KeySet items) {
    if (items == selectedBucketItems_)
        return;
    selectedBucketItems_ = std::move(items);
    emit selectedBucketItemsChanged();
}

std::optional<BucketSelectionKey> BucketSelectionController::currentBucketSelectionKey() const {
    const ShellViewModel& model = *viewModel_;
    if (!model.selectedBucket())
        return std::nullopt;
    std::optional<core::Uuid> id = model.selectedBucketDataSourceId();
    // The current connection stands in when the selected bucket carries no connection id of its
    // own.
    if (!id && model.currentDataSource())
        id = model.currentDataSource()->id;
    if (!id)
        return std::nullopt;
    return BucketSelectionKey{*id, model.selectedBucket()->name};
}

BucketSelectionController::KeySet BucketSelectionController::listedKeys() const {
    KeySet keys;
    if (hooks_.visibleBucketSelectionKeys)
        for (const auto& key : hooks_.visibleBucketSelectionKeys())
            keys.insert(key);
    return keys;
}

std::optional<BucketActionTarget>
BucketSelectionController::bucketActionTargetForSelection(const KeySet& selection) const {
    if (selection.empty() || !hooks_.visibleBucketSelectionKeys || !hooks_.targetForKey)
        return std::nullopt;
    const auto ordered = hooks_.visibleBucketSelectionKeys();
    // The open bucket wins while it is selected and listed, so extending the selection does not
    // switch away from it. With a, b, c listed, b open and a and b selected, the target is b.
    if (const auto open = currentBucketSelectionKey();
        open && selection.contains(*open) &&
        std::find(ordered.begin(), ordered.end(), *open) != ordered.end())
        if (auto target = hooks_.targetForKey(*open))
            return target;
    // Otherwise the sidebar's order decides, as the set has none; a key without a target is passed
    // over.
    for (const auto& key : ordered)
        if (selection.contains(key))
            if (auto target = hooks_.targetForKey(key))
                return target;
    return std::nullopt;
}

void BucketSelectionController::pruneBucketSelection() {
    // Until a sidebar lists buckets nothing can be checked against its listing.
    if (!hooks_.visibleBucketSelectionKeys)
        return;
    // An empty listing empties the selection, and the handler then closes the open bucket.
    const KeySet listed = listedKeys();
    KeySet kept;
    for (const auto& key : selectedBucketItems_)
        if (listed.contains(key))
            kept.insert(key);
    setSelectedBucketItems(std::move(kept)); // writes only when it differs
}

void BucketSelectionController::handleBucketSelectionChange(const KeySet& selection) {
    if (!hooks_.visibleBucketSelectionKeys)
        return;
    const KeySet listed = listedKeys();
    KeySet kept;
    for (const auto& key : selection)
        if (listed.contains(key))
            kept.insert(key);
    if (kept != selection) {
        setSelectedBucketItems(std::move(kept));
        // `selection` can refer to selectedBucketItems_, which the write above has replaced, so it
        // must not be read from here on.
        return;
    }
    if (const auto target = bucketActionTargetForSelection(selection)) {
        const BucketSelectionKey key{target->dataSource.id, target->bucket.name};
        if (currentBucketSelectionKey() == key)
            return;
        // Both marks are set before the task starts, because finishBucketTransition clears them.
        // Set afterwards, they would outlast a task that ended at once.
        transitioningBucket_ = target->bucket;
        viewModel_->setSwitchingBucket(true);
        if (hooks_.selectBucketTask)
            hooks_.selectBucketTask(*target);
        return;
    }
    // Cancelled before the close, so an open still connecting does not bring a bucket back.
    if (hooks_.cancelBucketOpen)
        hooks_.cancelBucketOpen();
    if (viewModel_->selectedBucket())
        viewModel_->closeSelectedBucket();
    viewModel_->setSwitchingBucket(false);
    transitioningBucket_.reset();
}

void BucketSelectionController::selectedBucketDidChange() {
    emit searchTextsCleared();
    viewModel_->setSearchText(QString());
    if (!viewModel_->selectedBucket()) {
        // The transition is ended before pruning, since a prune that changes the selection can
        // start another open, which sets these marks again.
        viewModel_->setSwitchingBucket(false);
        transitioningBucket_.reset();
        pruneBucketSelection();
        return;
    }
    // A multiple selection that already holds the open bucket stays whole; otherwise the open
    // bucket becomes the only selected one.
    if (const auto key = currentBucketSelectionKey(); key && !selectedBucketItems_.contains(*key))
        setSelectedBucketItems(KeySet{*key});
}

void BucketSelectionController::finishBucketTransition() {
    viewModel_->setSwitchingBucket(false);
    transitioningBucket_.reset();
}

} // namespace ferrowyn
