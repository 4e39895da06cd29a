/*
 * Turns actions in the sidebar into calls on the view model and on a set of replaceable
 * operations, and asks for dialogs and sheets through signals. Bucket lists are read from the view
 * model on demand; the state kept here includes the filter, the selection, drag ids and the
 * bulk-delete prompt. A new selection leads to selectBucketTask(), which connects through
 * ensureConnection() and then opens the bucket, with opens_ tickets letting the newest request
 * win. After useBucketSelection() the selection lives in the shared controller instead. Coroutines
 * check the controller and the connection again after waiting.
 */
#include "app/sidebar/SidebarController.h"

#include "app/browser/S3ViewModel.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/NotificationManager.h"
#include "app/browser/BucketSelectionController.h"
#include "app/storage/S3Service.h"
#include "app/storage/S3ServiceError.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace ferrowyn {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Folds case before the locale comparison, so "Beta" sorts after "alpha". Names that differ in
// case alone compare as equal, which a stable sort leaves in their given order.
bool localizedLess(const std::string& a, const std::string& b) {
    return QString::localeAwareCompare(qs(a).toCaseFolded(), qs(b).toCaseFolded()) < 0;
}

std::int64_t count64(std::size_t n) {
    return static_cast<std::int64_t>(n);
}

std::string errorText(const std::exception& error) {
    return error.what();
}

} // namespace

// Fills in the operations the caller left empty, so that those five can be called without a test.
// downloadBucket and bucketVersioningState get no default, and the code that uses them has to test
// them first.
SidebarController::SidebarController(S3ViewModel& viewModel, SidebarOperations operations, QObject* parent)
    : QObject(parent), viewModel_(viewModel), operations_(std::move(operations)) {
    if (!operations_.switchDataSource)
        operations_.switchDataSource = [vm = &viewModel](DataSource dataSource,
                                                         std::optional<S3BucketSummary> bucket) {
            return vm->switchDataSource(std::move(dataSource), std::move(bucket));
        };
    if (!operations_.refreshBuckets)
        operations_.refreshBuckets = [vm = &viewModel] { return vm->refreshBuckets(); };
    // The items of subsystems still to come answer that they are not available yet.
    if (!operations_.toggleBucketVersioning)
        operations_.toggleBucketVersioning = [this](S3BucketSummary, DataSource, bool) -> QCoro::Task<> {
            notAvailable(QStringLiteral("Changing versioning"));
            // The co_return is what makes this lambda a coroutine, so it hands back a finished
            // task that callers can await like a real one.
            co_return;
        };
    if (!operations_.editOldVersionAutoDelete)
        operations_.editOldVersionAutoDelete = [this](S3BucketSummary, DataSource) -> QCoro::Task<> {
            notAvailable(QStringLiteral("Auto-deleting old versions"));
            co_return;
        };
    if (!operations_.openVersioningDocs)
        operations_.openVersioningDocs = [this](std::optional<std::string>, std::string) {
            notAvailable(QStringLiteral("Versioning help"));
        };
    // The starting state is taken before the signal is connected, so a first bucketsChanged with
    // the same open bucket is not mistaken for a change.
    lastOpenKey_ = currentBucketSelectionKey();
    lastHadOpenBucket_ = viewModel_.selectedBucket().has_value();
    // bucketsChanged does not by itself mean that another bucket is open, so the open bucket is
    // compared with the last one seen. Presence and key are both needed: an open bucket whose
    // connection is not known has no key, just like no bucket at all.
    connect(&viewModel_, &S3ViewModel::bucketsChanged, this, [this] {
        const bool hasOpen = viewModel_.selectedBucket().has_value();
        const std::optional<BucketSelectionKey> key = currentBucketSelectionKey();
        if (hasOpen != lastHadOpenBucket_ || key != lastOpenKey_) {
            // Stored before the call, so that a bucketsChanged sent from inside
            // onSelectedBucketChange() does not handle the same change twice.
            lastHadOpenBucket_ = hasOpen;
            lastOpenKey_ = key;
            onSelectedBucketChange();
        }
    });
    // Both signals can mean that a connection or bucket has left the sidebar, and its key must
    // then leave the selection too.
    connect(&viewModel_, &S3ViewModel::dataSourcesChanged, this, &SidebarController::pruneBucketSelection);
    connect(&viewModel_, &S3ViewModel::sidebarChanged, this, &SidebarController::pruneBucketSelection);
}

// Without a notification manager the message is dropped.
void SidebarController::notAvailable(const QString& what) const {
    if (NotificationManager* notifications = viewModel_.notificationManager())
        notifications->info(what + QStringLiteral(" is not available yet"));
}

void SidebarController::track(const char* name, const AnalyticsProperties& properties) const {
    viewModel_.recordEvent(name, properties);
}

// Returns a copy, so the result stays usable after the view model's list changes. An id whose
// connection was removed gives none.
std::optional<DataSource> SidebarController::dataSourceById(const core::Uuid& id) const {
    for (const DataSource& dataSource : viewModel_.dataSources())
        if (dataSource.id == id)
            return dataSource;
    return std::nullopt;
}

// Filter

void SidebarController::setBucketSearchText(const QString& text) {
    // An unchanged text stops here, so it causes neither an event nor a filterChanged signal.
    if (text == bucketSearchText_)
        return;
    bucketSearchText_ = text;
    // Records the length and not the text. Clearing the field is not recorded as a search, though
    // filterChanged is still emitted for it.
    if (!text.isEmpty())
        track("bucket.filter_search", {{"query_length", count64(std::size_t(text.size()))}});
    emit filterChanged();
}

void SidebarController::focusBucketFilter() {
    // The shortcut brings a hidden filter out too: a key that did nothing would leave the person guessing.
    if (!isBucketFilterVisible_) {
        isBucketFilterVisible_ = true;
        // Emitted before filterFocusRequested, so a view can show the field before it is asked to
        // focus it.
        emit filterChanged();
    }
    track("bucket.filter_focus");
    ++bucketFilterFocusRequest_;
    emit filterFocusRequested();
}

void SidebarController::closeBucketFilterOnEscape() {
    track("bucket.filter_close_escape");
    isBucketFilterVisible_ = false;
    emit filterChanged();
}

void SidebarController::clearBucketSelectionOnEscape() {
    if (selectedBucketItems().empty())
        return;
    // The count has to be recorded before the next line, which empties the selection. That line
    // goes through setSelectedBucketItems(), so clearing also closes the open bucket when no
    // shared controller is in use.
    track("bucket.selection_clear_escape", {{"item_count", count64(selectedBucketItems().size())}});
    setSelectedBucketItems({});
}

void SidebarController::toggleBucketFilter() {
    track("bucket.filter_toggle");
    isBucketFilterVisible_ = !isBucketFilterVisible_;
    // filteredBuckets() applies the text whether or not the filter is visible, so hiding it here
    // without clearing the text would leave buckets missing for no visible reason.
    if (!isBucketFilterVisible_)
        bucketSearchText_.clear();
    emit filterChanged();
}

void SidebarController::addConnectionFromEmptyState() {
    // Two events: the first tells where the request came from, the second is the same for the
    // footer button, so that both ways in can be counted together.
    track("connection.add_empty_state");
    track("connection.add_prompt");
    emit addConnectionRequested();
}

void SidebarController::addConnectionFromFooter() {
    track("connection.add_button");
    track("connection.add_prompt");
    emit addConnectionRequested();
}

// The hint shows the shortcut from the settings, or the built-in one when there is no settings
// manager.
QString SidebarController::filterPlaceholder() const {
    Shortcut shortcut = ShortcutsSettings::defaultShortcuts().filterBuckets;
    if (viewModel_.settingsManager())
        shortcut = viewModel_.settingsManager()->settings().shortcuts.filterBuckets;
    return QStringLiteral("Filter (%1)").arg(shortcut.displayString());
}

// Sections

std::optional<std::vector<S3BucketSummary>>
SidebarController::bucketList(const DataSource& dataSource) const {
    // None means that no list is cached for this connection, which is different from a cached list
    // with no buckets in it. Callers that build keys skip the first case.
    if (!viewModel_.bucketCache().contains(dataSource.id))
        return std::nullopt;
    return viewModel_.visibleBuckets(dataSource.id);
}

// Matches the text anywhere in the name without regard to case: "LOG" finds "app-logs". A
// connection whose list is not cached gives an empty result.
std::vector<S3BucketSummary> SidebarController::filteredBuckets(const DataSource& dataSource) const {
    std::vector<S3BucketSummary> all = bucketList(dataSource).value_or(std::vector<S3BucketSummary>{});
    if (bucketSearchText_.isEmpty())
        return all;
    std::vector<S3BucketSummary> matches;
    for (const S3BucketSummary& bucket : all)
        if (qs(bucket.name).contains(bucketSearchText_, Qt::CaseInsensitive))
            matches.push_back(bucket);
    return matches;
}

// While a search has matches in a collapsed connection, it is shown expanded. The stored expansion
// is not changed, so the connection collapses again once the text is cleared.
bool SidebarController::isForcedExpansion(const DataSource& dataSource) const {
    return !bucketSearchText_.isEmpty() && !filteredBuckets(dataSource).empty();
}

bool SidebarController::isConnectionExpanded(const DataSource& dataSource) const {
    return viewModel_.expandedDataSources().contains(dataSource.id) || isForcedExpansion(dataSource);
}

// The order of the tests decides what is shown. Buckets win over loading, so a list already cached
// stays in view during a reload. With nothing to list, loading comes before the empty texts,
// because a list still on its way says nothing about the bucket count yet.
SidebarSectionContent SidebarController::sectionContent(const DataSource& dataSource) const {
    if (!isConnectionExpanded(dataSource))
        return {};
    std::vector<S3BucketSummary> filtered = filteredBuckets(dataSource);
    if (!filtered.empty())
        return {SidebarSectionContent::Kind::buckets,
                viewModel_.orderedBuckets(std::move(filtered), dataSource.id)};
    if (viewModel_.connectionStatus().isLoading(dataSource.id))
        return {SidebarSectionContent::Kind::loading, {}};
    // Uses the unfiltered list to tell a connection without buckets from a filter that matches
    // none of them. With 3 buckets and a search for "zzz" the result is noMatching, not noBuckets.
    if (bucketList(dataSource).value_or(std::vector<S3BucketSummary>{}).empty()) {
        // After a failed load an empty list proves nothing, so "no buckets" is not claimed; the
        // error itself is shown through the issue popover.
        if (viewModel_.connectionStatus().hasLoadError(dataSource.id))
            return {};
        return {SidebarSectionContent::Kind::noBuckets, {}};
    }
    return {SidebarSectionContent::Kind::noMatching, {}};
}

void SidebarController::toggleConnectionExpanded(const DataSource& dataSource) {
    viewModel_.toggleDataSourceExpanded(dataSource.id);
}

// A tap on the current connection folds or unfolds it; a tap on another one switches to it without
// naming a bucket. The parameter is a copy because the coroutine can outlive the caller's object.
QCoro::Task<> SidebarController::handleConnectionHeaderTap(DataSource dataSource) {
    const auto& current = viewModel_.currentDataSource();
    if (current && current->id == dataSource.id) {
        viewModel_.toggleDataSourceExpanded(dataSource.id);
        co_return;
    }
    auto switchDataSourceTask = operations_.switchDataSource(dataSource, std::nullopt);
    co_await std::move(switchDataSourceTask);
}

// Selection

void SidebarController::useBucketSelection(BucketSelectionController& shared) {
    // Hands the selection over to the shared controller, after which reads and writes here go to
    // it. The change signal is connected after the write, so the handover itself is not reported
    // as a selection change by this class.
    shared_ = &shared;
    shared.writeSelectedBucketItems(selectedBucketItems_);
    selectedBucketItems_.clear();
    connect(&shared, &BucketSelectionController::selectedBucketItemsChanged, this,
            &SidebarController::selectionChanged);
    QPointer<SidebarController> self(this);
    // The hooks give the shared controller what it lacks: the sidebar order, the lookup of a key,
    // the opening of a bucket and the cancelling of an open still under way. They hold a guarded
    // pointer, so a call made after this object is gone does nothing or returns an empty result.
    shared.setSidebarHooks({
        [self] { return self ? self->orderedBucketSelectionKeys() : std::vector<BucketSelectionKey>{}; },
        [self](const BucketSelectionKey& key) {
            return self ? self->bucketActionTargetForKey(key) : std::nullopt;
        },
        [self](const BucketActionTarget& target) {
            if (self)
                self->selectBucketTask(target);
        },
        [self] {
            // Taking a new ticket makes a waiting selectBucketTask() stale, so it returns without
            // opening its bucket.
            if (self)
                self->opens_.next();
        },
    });
}

// Read the selection through this accessor: the member holds it just until a shared controller
// takes over, and useBucketSelection() leaves the member empty.
const BucketSelection& SidebarController::selectedBucketItems() const {
    return shared_ ? shared_->selectedBucketItems() : selectedBucketItems_;
}

const std::optional<S3BucketSummary>& SidebarController::transitioningBucket() const {
    return shared_ ? shared_->transitioningBucket() : transitioningBucket_;
}

// Lists keys connection by connection in sidebar order. The name filter and collapsed connections
// are not taken into account, and connections without a cached list are skipped.
std::vector<BucketSelectionKey> SidebarController::orderedBucketSelectionKeys() const {
    std::vector<BucketSelectionKey> keys;
    for (const DataSource& dataSource : viewModel_.sortedDataSources())
        if (auto list = bucketList(dataSource))
            for (const S3BucketSummary& bucket : viewModel_.orderedBuckets(std::move(*list), dataSource.id))
                keys.push_back({dataSource.id, bucket.name});
    return keys;
}

// Visible here means present in the view model's visible lists, not matching the filter, so typing
// in the filter does not shrink the selection. The keys are used for lookups, so the buckets need
// no ordering.
BucketSelection SidebarController::visibleBucketSelectionKeys() const {
    BucketSelection keys;
    for (const DataSource& dataSource : viewModel_.sortedDataSources())
        if (auto list = bucketList(dataSource))
            for (const S3BucketSummary& bucket : *list)
                keys.insert({dataSource.id, bucket.name});
    return keys;
}

// A key joins connection id and name, because two connections may hold buckets of the same name.
// The id recorded with the open bucket is preferred; the search for an owner by bucket is the
// fallback when none is recorded.
std::optional<BucketSelectionKey> SidebarController::currentBucketSelectionKey() const {
    const auto& open = viewModel_.selectedBucket();
    if (!open)
        return std::nullopt;
    std::optional<core::Uuid> id = viewModel_.selectedBucketDataSourceId();
    if (!id)
        if (auto owner = viewModel_.dataSourceContainingBucket(*open))
            id = owner->id;
    if (!id)
        return std::nullopt;
    return BucketSelectionKey{*id, open->name};
}

std::optional<BucketActionTarget>
SidebarController::bucketActionTargetForKey(const BucketSelectionKey& key) const {
    // Looks the key up in the current lists, so the target carries today's bucket and connection
    // data. A removed connection, a list that is not cached or a bucket no longer visible gives
    // none.
    const std::optional<DataSource> dataSource = dataSourceById(key.dataSourceId);
    if (!dataSource)
        return std::nullopt;
    const auto list = bucketList(*dataSource);
    if (!list)
        return std::nullopt;
    for (const S3BucketSummary& bucket : *list)
        if (bucket.name == key.bucketId)
            return BucketActionTarget{bucket, *dataSource};
    return std::nullopt;
}

std::optional<BucketActionTarget>
SidebarController::bucketActionTargetForSelection(const BucketSelection& items) const {
    // The open bucket wins if it is part of the selection, so adding buckets to a selection does
    // not move away from it. With "logs" and "media" selected and "media" open, the answer is
    // "media"; with neither open, it is the one that comes first in the sidebar.
    if (const auto open = currentBucketSelectionKey(); open && items.contains(*open))
        if (auto target = bucketActionTargetForKey(*open))
            return target;
    for (const DataSource& dataSource : viewModel_.sortedDataSources()) {
        auto list = bucketList(dataSource);
        if (!list)
            continue;
        for (const S3BucketSummary& bucket : viewModel_.orderedBuckets(std::move(*list), dataSource.id))
            if (items.contains({dataSource.id, bucket.name}))
                return BucketActionTarget{bucket, dataSource};
    }
    return std::nullopt;
}

std::optional<BucketActionTarget> SidebarController::currentBucketActionTarget() const {
    if (const auto& open = viewModel_.selectedBucket()) {
        std::optional<DataSource> owner = viewModel_.selectedBucketDataSource();
        // Searching by bucket is allowed just when no connection id is recorded. If an id is
        // recorded but its connection cannot be found, a search might return another connection
        // with a bucket of that name, so the selection below is used instead.
        if (!owner && !viewModel_.selectedBucketDataSourceId().has_value())
            owner = viewModel_.dataSourceContainingBucket(*open);
        if (owner)
            return BucketActionTarget{*open, *owner};
    }
    return bucketActionTargetForSelection(selectedBucketItems());
}

// Changes the selection without opening or closing a bucket, which is the difference from
// setSelectedBucketItems(). Use it when the selection has to follow something that already
// happened.
void SidebarController::writeSelection(BucketSelection items) {
    if (shared_) {
        shared_->writeSelectedBucketItems(std::move(items));
        return;
    }
    if (items == selectedBucketItems_)
        return;
    selectedBucketItems_ = std::move(items);
    emit selectionChanged();
}

// Keeps the selected keys that are still visible and writes them back. It can be called on each
// list change, because writing an unchanged local selection emits nothing.
void SidebarController::pruneBucketSelection() {
    const BucketSelection visible = visibleBucketSelectionKeys();
    BucketSelection kept;
    for (const BucketSelectionKey& key : selectedBucketItems())
        if (visible.contains(key))
            kept.insert(key);
    writeSelection(std::move(kept));
}

void SidebarController::removeBucketsFromSelection(const std::vector<BucketActionTarget>& targets) {
    BucketSelection kept = selectedBucketItems();
    // The targets are erased by key first, since the cached lists may still contain buckets that
    // were just deleted and pruning alone would then keep them.
    for (const BucketActionTarget& target : targets)
        kept.erase(target.key());
    writeSelection(std::move(kept));
    pruneBucketSelection();
}

// The entry point for selections made by a person: the change is announced and then acted on by
// opening or closing a bucket. In shared mode the call is passed on, and the local handling below
// is not run.
void SidebarController::setSelectedBucketItems(BucketSelection items) {
    if (shared_) {
        shared_->setSelectedBucketItems(std::move(items));
        return;
    }
    if (items == selectedBucketItems_)
        return;
    selectedBucketItems_ = std::move(items);
    emit selectionChanged();
    handleBucketSelectionChange();
}

void SidebarController::handleBucketSelectionChange() {
    const BucketSelection visible = visibleBucketSelectionKeys();
    BucketSelection sanitized;
    for (const BucketSelectionKey& key : selectedBucketItems_)
        if (visible.contains(key))
            sanitized.insert(key);
    // sanitized is a subset, so equal sizes mean equal sets. When keys were dropped, the smaller
    // set goes through setSelectedBucketItems() and comes back here, where the sizes now match, so
    // the recursion ends after one more round.
    if (sanitized.size() != selectedBucketItems_.size()) {
        setSelectedBucketItems(std::move(sanitized));
        return;
    }
    if (const auto target = bucketActionTargetForSelection(selectedBucketItems_)) {
        // The target is already open, as when more buckets are added to a selection that contains
        // it, so nothing is reopened.
        if (currentBucketSelectionKey() == target->key())
            return;
        // Set before the task starts, because connecting can take time and the switch should be
        // visible meanwhile. selectBucketTask() ends the transition, unless a newer open has taken
        // it over.
        transitioningBucket_ = target->bucket;
        viewModel_.beginBucketSwitch();
        selectBucketTask(*target);
        return;
    }
    opens_.next(); // an open still connecting must not open anything now
    // Reached when the selection is empty or none of its keys leads to a bucket. The transition is
    // ended here too, because the open that was just made stale will not do it.
    viewModel_.closeBucket();
    viewModel_.finishBucketSwitch();
    transitioningBucket_ = std::nullopt;
}

void SidebarController::onSelectedBucketChange() {
    if (shared_)
        return; // the shared controller follows the open bucket
    // This is the view model's own search text, not bucketSearchText_, so the sidebar filter stays
    // as it is when another bucket opens.
    viewModel_.setSearchText({});
    // A bucket closed elsewhere ends a running transition as well. The selection is pruned and not
    // emptied, so buckets that are still listed stay selected.
    if (!viewModel_.selectedBucket().has_value()) {
        viewModel_.finishBucketSwitch();
        transitioningBucket_ = std::nullopt;
        pruneBucketSelection();
        return;
    }
    // When a bucket was opened from elsewhere, the selection becomes that one bucket. If it is
    // already part of a larger selection, that selection is kept. writeSelection() is used because
    // the bucket is open already and must not be opened again.
    if (const auto key = currentBucketSelectionKey(); key && !selectedBucketItems_.contains(*key))
        writeSelection({*key});
}

// Demands the matching id, an existing service and a live connection together; the id alone would
// also match a connection that is chosen but not connected yet.
bool SidebarController::isConnectedTo(const core::Uuid& dataSourceId) const {
    const auto& current = viewModel_.currentDataSource();
    return current && current->id == dataSourceId && viewModel_.s3Service() && viewModel_.isConnected();
}

// Returns true if the given connection is the one in use at the end, switching to it first when
// needed. Parameters of these coroutines are copies, since a reference could dangle after the
// first wait.
QCoro::Task<bool> SidebarController::ensureConnection(DataSource dataSource,
                                                      std::optional<S3BucketSummary> bucket) {
    if (isConnectedTo(dataSource.id))
        co_return true;
    QPointer<SidebarController> self(this);
    auto switchDataSourceTask = operations_.switchDataSource(dataSource, bucket);
    co_await std::move(switchDataSourceTask);
    // The answer comes from the state after the wait, not from the switch having finished. A
    // failed switch gives false, and so does a switch to another connection in the meantime.
    co_return self&& isConnectedTo(dataSource.id);
}

QCoro::Task<> SidebarController::selectBucketTask(BucketActionTarget target) {
    // The ticket is taken before the wait, so a later selection makes this one stale. If A is
    // still connecting when B is chosen, A returns below without opening its bucket and without
    // ending the transition, which belongs to B by then.
    const RequestOrder::Ticket ticket = opens_.next();
    QPointer<SidebarController> self(this);
    auto ensureConnectionTask = ensureConnection(target.dataSource, target.bucket);
    const bool connected = co_await std::move(ensureConnectionTask);
    if (!self || !opens_.isNewest(ticket))
        co_return; // a newer open took over
    // A failed connection skips just the opening; the transition is still ended below, or the
    // sidebar would go on showing a switch that is over.
    if (connected) {
        viewModel_.selectBucket(target.bucket, target.dataSource.id);
    }
    if (shared_) {
        shared_->finishBucketTransition();
        co_return;
    }
    viewModel_.finishBucketSwitch();
    transitioningBucket_ = std::nullopt;
}

// Connection headers and reordering

QString SidebarController::connectionRowDragItem(const DataSource& dataSource) {
    // The id is kept here as well as in the returned text, because canDropConnection() has to
    // judge a target while the drag is still hovering and the text has not been delivered.
    draggedDataSourceId_ = dataSource.id;
    emit dragStateChanged();
    return qs(dataSource.id.toString());
}

// A drop needs a known dragged connection, a different target and the same pin state on both
// sides: pinned connections can be reordered among themselves, and so can unpinned ones, but not
// across.
bool SidebarController::canDropConnection(const DataSource& target) const {
    if (!draggedDataSourceId_)
        return false;
    const std::optional<DataSource> dragged = dataSourceById(*draggedDataSourceId_);
    if (!dragged || dragged->id == target.id)
        return false;
    return dragged->isPinned == target.isPinned;
}

void SidebarController::setConnectionDropTargeted(const DataSource& target, bool targeted) {
    if (targeted && canDropConnection(target)) {
        // Hover reports can repeat for the same row, and the signal is sent just when the target
        // really changes.
        if (targetedDataSourceId_ != target.id) {
            targetedDataSourceId_ = target.id;
            emit dragStateChanged();
        }
        return;
    }
    // Clears the mark just when it belongs to this row. If the pointer enters B before A reports
    // that it was left, the late report from A must not remove B's mark.
    if (targetedDataSourceId_ == target.id) {
        targetedDataSourceId_ = std::nullopt;
        emit dragStateChanged();
    }
}

bool SidebarController::connectionRowDrop(const std::optional<QString>& text, const DataSource& target) {
    // No text means the drop carried nothing usable: the drag state is cleared and the drop
    // refused.
    if (!text) {
        draggedDataSourceId_ = std::nullopt;
        targetedDataSourceId_ = std::nullopt;
        emit dragStateChanged();
        return false;
    }
    // Text that does not parse as an id moves nothing. The drag state is cleared afterwards in
    // both cases, so no row stays marked.
    if (const auto id = core::Uuid::parse(text->trimmed().toStdString()))
        viewModel_.moveDataSource(*id, target.id);
    draggedDataSourceId_ = std::nullopt;
    targetedDataSourceId_ = std::nullopt;
    emit dragStateChanged();
    return true;
}

// Connection menu

MenuDescription SidebarController::connectionContextMenu(const DataSource& dataSource) {
    // The actions run later, when the menu entry is chosen. Each one holds a guarded pointer and
    // its own copy of the connection, so neither a destroyed controller nor a changed list leaves
    // it with a dangling reference. Labels such as Pin or Unpin show the state at the time the
    // menu is built.
    QPointer<SidebarController> self(this);
    MenuDescription menu;
    menu.push_back(MenuItemDescription::item("Add bucket", "plus.circle", [self, dataSource] {
        if (!self)
            return;
        self->track("bucket.create_sheet_open");
        self->addBucketTask(dataSource);
    }));
    menu.push_back(MenuItemDescription::item("Edit", "pencil", [self, dataSource] {
        if (!self)
            return;
        self->track("connection.edit");
        emit self->editConnectionRequested(dataSource);
    }));
    menu.push_back(MenuItemDescription::item("Refresh", "arrow.clockwise", [self, dataSource] {
        if (!self)
            return;
        self->track("bucket.refresh");
        self->refreshConnectionTask(dataSource);
    }));
    menu.push_back(MenuItemDescription::item(dataSource.isPinned ? "Unpin" : "Pin",
                                             dataSource.isPinned ? "pin.slash" : "pin", [self, dataSource] {
                                                 if (!self)
                                                     return;
                                                 self->track("connection.toggle_pin");
                                                 self->viewModel_.toggleDataSourcePin(dataSource);
                                             }));
    // The entry appears just when this connection has hidden buckets, since it would have no
    // effect otherwise.
    if (viewModel_.hasHiddenBuckets(dataSource.id)) {
        const bool showing = viewModel_.showingHiddenBuckets().contains(dataSource.id);
        menu.push_back(MenuItemDescription::item(showing ? "Hide hidden buckets" : "Show hidden buckets",
                                                 showing ? "eye.slash" : "eye", [self, dataSource] {
                                                     if (!self)
                                                         return;
                                                     self->track("bucket.toggle_hidden_visibility");
                                                     self->viewModel_.toggleShowHiddenBuckets(dataSource.id);
                                                 }));
    }
    menu.push_back(MenuItemDescription::item("Show QR for mobile", "qrcode", [self, dataSource] {
        if (!self)
            return;
        // An SSO connection takes a different path: a separate event and a signal saying that the
        // QR transfer is not supported, instead of the request for the code.
        if (self->viewModel_.isSSODataSource(dataSource)) {
            self->track("connection.quick_connect_qr_sso_unsupported");
            emit self->quickConnectSSOUnsupportedRequested();
        } else {
            self->track("connection.quick_connect_qr_menu");
            emit self->quickConnectQRRequested(dataSource);
        }
    }));
    menu.push_back(MenuItemDescription::separator());
    menu.push_back(MenuItemDescription::item(
        "Delete", "trash",
        [self, dataSource] {
            if (!self)
                return;
            self->track("connection.delete_prompt");
            emit self->deleteConnectionRequested(dataSource);
        },
        true, true));
    return menu;
}

QCoro::Task<> SidebarController::addBucketTask(DataSource dataSource) {
    QPointer<SidebarController> self(this);
    auto ensureConnectionTask = ensureConnection(dataSource, std::nullopt);
    // The result is not looked at: the sheet is requested even if connecting failed. Its
    // createBucket() connects again on submit and shows a failure in its own error line.
    co_await std::move(ensureConnectionTask);
    if (!self)
        co_return;
    // The sheet creates on this connection and checks it again when Create is pressed.
    createBucketConnection_ = dataSource;
    emit createBucketSheetRequested(dataSource);
}

QCoro::Task<> SidebarController::refreshConnectionTask(DataSource dataSource) {
    // Refreshing the current connection reloads its buckets; any other one is switched to instead.
    // The reference to the current connection is not used after a wait.
    const auto& current = viewModel_.currentDataSource();
    if (current && current->id == dataSource.id)
        co_await operations_.refreshBuckets();
    else {
        auto switchDataSourceTask = operations_.switchDataSource(dataSource, std::nullopt);
        co_await std::move(switchDataSourceTask);
    }
}

// Issue popover

bool SidebarController::hasConnectionIssue(const core::Uuid& dataSourceId) const {
    return viewModel_.connectionStatus().hasLoadError(dataSourceId);
}

ConnectionIssueTexts SidebarController::connectionIssueTexts(const core::Uuid& dataSourceId) const {
    // The most specific explanation wins: first an expired login, then the stored resolution of
    // the load error, and last a general text for a failure with no details.
    if (viewModel_.connectionStatus().requiresLogin(dataSourceId))
        return {"SSO session expired", "Log in again to refresh this connection.", std::nullopt};
    if (const auto resolution = viewModel_.bucketLoadErrorResolution(dataSourceId))
        return {qs(resolution->title), qs(resolution->shownMessage()), qs(resolution->suggestedFix)};
    return {"Cannot load buckets", "Connection failed.", std::nullopt};
}

void SidebarController::openConnectionIssuePopover(const DataSource& dataSource) {
    track("connection.issue_popover_open", {{"provider", dataSource.providerName}});
    // One id is stored, so opening the popover for a connection replaces the one shown for
    // another.
    issuePopoverId_ = dataSource.id;
    emit issuePopoverChanged();
}

void SidebarController::dismissConnectionIssuePopover(const core::Uuid& dataSourceId) {
    // A late dismissal for one connection must not close the popover that has since opened for
    // another, so the id has to match. With no popover open this returns as well.
    if (issuePopoverId_ != dataSourceId)
        return;
    issuePopoverId_ = std::nullopt;
    emit issuePopoverChanged();
}

void SidebarController::issueRetry(const DataSource& dataSource) {
    track("connection.issue_retry", {{"provider", dataSource.providerName}});
    // The popover is dismissed before the refresh starts, so the old error text does not stay up
    // during the new attempt.
    dismissConnectionIssuePopover(dataSource.id);
    refreshConnectionTask(dataSource);
}

void SidebarController::issueEditConnection(const DataSource& dataSource) {
    track("connection.issue_edit", {{"provider", dataSource.providerName}});
    dismissConnectionIssuePopover(dataSource.id);
    emit editConnectionRequested(dataSource);
}

void SidebarController::issueViewDetails(const DataSource& dataSource) {
    track("connection.issue_view_details", {{"provider", dataSource.providerName}});
    dismissConnectionIssuePopover(dataSource.id);
    emit connectionDetailsRequested(dataSource);
}

// Bucket menu

std::vector<BucketActionTarget>
SidebarController::bucketContextMenuTargets(const S3BucketSummary& bucket,
                                            const DataSource& dataSource) const {
    // Finds the buckets a context menu acts on. A click inside the selection means the selected
    // buckets of that connection; a click outside means just the clicked one. With a and b
    // selected on one connection and c on another, a click on a gives a and b, and a click on an
    // unselected d gives d.
    const BucketSelectionKey clicked{dataSource.id, bucket.name};
    std::vector<BucketActionTarget> targets;
    for (const BucketSelectionKey& key : selectedBucketItems())
        if (key.dataSourceId == dataSource.id)
            if (auto target = bucketActionTargetForKey(key))
                targets.push_back(*target);
    // The selection's own order is not the order wanted here, so the targets are sorted by name
    // for reading.
    std::stable_sort(targets.begin(), targets.end(),
                     [](const BucketActionTarget& a, const BucketActionTarget& b) {
                         return localizedLess(a.bucket.name, b.bucket.name);
                     });
    // The second test covers selected keys that no longer lead to a bucket; the clicked bucket is
    // then used alone.
    if (selectedBucketItems().contains(clicked) && !targets.empty())
        return targets;
    return {BucketActionTarget{bucket, dataSource}};
}

MenuDescription SidebarController::bucketContextMenu(const S3BucketSummary& bucket,
                                                     const DataSource& dataSource) {
    // Builds the bulk menu for two or more targets and the full menu for one bucket otherwise. The
    // targets are copied into the actions, so a selection changed while the menu is open does not
    // change what they act on.
    QPointer<SidebarController> self(this);
    const std::vector<BucketActionTarget> targets = bucketContextMenuTargets(bucket, dataSource);
    MenuDescription menu;
    if (targets.size() >= 2) {
        // The undo form is offered just when it fits each target. With 2 of 3 hidden the entry
        // reads "Hide 3 buckets", and bulkHideBuckets() then hides the one that is left. Pinning
        // follows the same pattern.
        const bool allHidden =
            std::all_of(targets.begin(), targets.end(), [this](const BucketActionTarget& t) {
                return viewModel_.isBucketHidden(t.bucket.name, t.dataSource.id);
            });
        const bool allPinned =
            std::all_of(targets.begin(), targets.end(), [this](const BucketActionTarget& t) {
                return viewModel_.isBucketPinned(t.bucket.name, t.dataSource.id);
            });
        // One blocking bucket is enough to hold back the bulk deletion of the whole group.
        const bool anyBlocked =
            std::any_of(targets.begin(), targets.end(), [this](const BucketActionTarget& t) {
                return viewModel_.isMoveBlockingBucket(t.bucket.name, t.dataSource.id);
            });
        const QString n = QString::number(targets.size());
        menu.push_back(MenuItemDescription::item(QString(allHidden ? "Unhide " : "Hide ") + n + " buckets",
                                                 allHidden ? "eye" : "eye.slash", [self, targets] {
                                                     if (self)
                                                         self->bulkHideBuckets(targets);
                                                 }));
        menu.push_back(MenuItemDescription::item(QString(allPinned ? "Unpin " : "Pin ") + n + " buckets",
                                                 allPinned ? "pin.slash" : "pin", [self, targets] {
                                                     if (self)
                                                         self->bulkPinBuckets(targets);
                                                 }));
        menu.push_back(MenuItemDescription::separator());
        menu.push_back(MenuItemDescription::item(
            "Delete " + n + " buckets", "trash",
            [self, targets] {
                if (self)
                    self->promptBulkDeleteBuckets(targets);
            },
            !anyBlocked, true));
        return menu;
    }
    // From here the menu is about the clicked bucket alone, with its own pin, hidden and blocked
    // states.
    const BucketActionTarget target{bucket, dataSource};
    const bool isPinned = viewModel_.isBucketPinned(bucket.name, dataSource.id);
    const bool isHidden = viewModel_.isBucketHidden(bucket.name, dataSource.id);
    const bool blocked = viewModel_.isMoveBlockingBucket(bucket.name, dataSource.id);
    menu.push_back(
        MenuItemDescription::item(isPinned ? "Unpin" : "Pin", isPinned ? "pin.slash" : "pin", [self, target] {
            if (!self)
                return;
            self->track("bucket.pin_toggle");
            self->viewModel_.toggleBucketPin(target.bucket.name, target.dataSource.id, true);
        }));
    if (!isHidden)
        menu.push_back(MenuItemDescription::item("Hide", "eye.slash", [self, target] {
            if (!self)
                return;
            self->track("bucket.hide");
            self->viewModel_.hideBucket(target.bucket.name, target.dataSource.id, true);
        }));
    else
        menu.push_back(MenuItemDescription::item("Unhide", "eye", [self, target] {
            if (!self)
                return;
            self->track("bucket.unhide");
            self->viewModel_.unhideBucket(target.bucket.name, target.dataSource.id, true);
        }));
    menu.push_back(
        MenuItemDescription::submenu("Download", "arrow.down.circle",
                                     {MenuItemDescription::item("As folder", "folder",
                                                                [self, target] {
                                                                    if (!self)
                                                                        return;
                                                                    self->track("bucket.download");
                                                                    self->downloadBucketTask(target, false);
                                                                }),
                                      MenuItemDescription::item("As zip", "doc.zipper", [self, target] {
                                          if (!self)
                                              return;
                                          self->track("bucket.download_zip");
                                          self->downloadBucketTask(target, true);
                                      })}));
    menu.push_back(bucketVersioningMenu(bucket, dataSource));
    menu.push_back(MenuItemDescription::item(
        "Empty", "xmark.bin",
        [self, target] {
            if (!self)
                return;
            self->track("bucket.empty_prompt");
            // Choosing Empty or Delete removes nothing yet. It starts the typed-name confirmation,
            // and the work begins when answerBucketConfirmation() receives a yes.
            self->promptBucketConfirmation(ConfirmationKind::emptyBucket, target);
        },
        !blocked, true));
    menu.push_back(MenuItemDescription::item(
        "Delete", "trash",
        [self, target] {
            if (!self)
                return;
            self->track("bucket.delete_prompt");
            self->promptBucketConfirmation(ConfirmationKind::deleteBucket, target);
        },
        !blocked, true));
    return menu;
}

std::optional<BucketVersioningState>
SidebarController::versioningState(const BucketActionTarget& target) const {
    // The lookup is optional. None stands for a state that is not known and is handled as a case
    // of its own by the menu.
    if (!operations_.bucketVersioningState)
        return std::nullopt;
    return operations_.bucketVersioningState(target.bucket.name, target.dataSource.id);
}

MenuItemDescription SidebarController::bucketVersioningMenu(const S3BucketSummary& bucket,
                                                            const DataSource& dataSource) {
    // Builds the submenu from what is known. Enabled offers Suspend and auto-delete; suspended
    // offers Turn on and auto-delete; off offers Turn on alone. An unknown state has no status
    // line and offers both Turn on and Suspend, since either could apply.
    QPointer<SidebarController> self(this);
    const BucketActionTarget target{bucket, dataSource};
    const std::optional<BucketVersioningState> state = versioningState(target);
    MenuDescription items;
    // If versioning cannot be changed here, the reason is shown with a Turn on entry that has no
    // action, and the function returns before the other cases are built.
    if (const auto reason = versioningUnavailableReason(dataSource, state)) {
        items.push_back(MenuItemDescription::text(qs(*reason)));
        items.push_back(MenuItemDescription::separator());
        items.push_back(MenuItemDescription::item(QStringLiteral("Turn on\u2026"), {}, {}, false));
        if (!viewModel_.versioningHelpAddress().isEmpty())
            items.push_back(MenuItemDescription::item(QStringLiteral("Learn more\u2026"), {}, [self] {
                if (self && self->operations_.openVersioningDocs)
                    self->operations_.openVersioningDocs(std::string("provider-support"), "bucket_menu");
            }));
        return MenuItemDescription::submenu("Versioning", "clock.arrow.circlepath", std::move(items));
    }
    const bool enabled = state && *state == BucketVersioningState::enabled;
    const bool suspended = state && *state == BucketVersioningState::suspended;
    if (state) {
        items.push_back(MenuItemDescription::text(enabled     ? "Status: on"
                                                  : suspended ? "Status: suspended"
                                                              : "Status: off"));
        items.push_back(MenuItemDescription::separator());
    }
    // The inner lambda copies what it needs, because toggle is a local that is gone by the time a
    // menu entry is chosen.
    auto toggle = [self, target](bool enable) {
        return [self, target, enable] {
            if (self && self->operations_.toggleBucketVersioning)
                self->operations_.toggleBucketVersioning(target.bucket, target.dataSource, enable);
        };
    };
    if (!enabled)
        items.push_back(MenuItemDescription::item(QStringLiteral("Turn on\u2026"), {}, toggle(true)));
    if (enabled || !state)
        items.push_back(MenuItemDescription::item(QStringLiteral("Suspend\u2026"), {}, toggle(false)));
    // Auto-delete is offered for suspended buckets too, as versions made earlier still exist
    // there.
    if (enabled || suspended) {
        items.push_back(MenuItemDescription::separator());
        items.push_back(
            MenuItemDescription::item(QStringLiteral("Auto-delete old versions\u2026"), {}, [self, target] {
                if (self && self->operations_.editOldVersionAutoDelete)
                    self->operations_.editOldVersionAutoDelete(target.bucket, target.dataSource);
            }));
    }
    return MenuItemDescription::submenu("Versioning", "clock.arrow.circlepath", std::move(items));
}

QCoro::Task<> SidebarController::downloadBucketTask(BucketActionTarget target, bool asZip) {
    QPointer<SidebarController> self(this);
    if (!operations_.downloadBucket) {
        notAvailable(QStringLiteral("Downloading buckets"));
        co_return; // no connection is switched for a download that cannot start
    }
    auto ensureConnectionTask = ensureConnection(target.dataSource, target.bucket);
    const bool connected = co_await std::move(ensureConnectionTask);
    if (!self || !connected)
        co_return; // never downloads from another connection's service
    if (operations_.downloadBucket)
        operations_.downloadBucket(target.bucket, asZip);
}

// Typed-name confirmations

QString SidebarController::bucketVersioningNote(std::optional<BucketVersioningState> state) {
    // A suspended bucket can still hold versions made while versioning was on, so it gets the same
    // note. An empty text means no note, and the dialog then leaves the label out.
    if (BucketVersioningState::isEnabledOrSuspended(state))
        return QStringLiteral(
            "Versioning is on, so all old versions and deleted files are removed permanently too.");
    return {};
}

QCoro::Task<> SidebarController::promptBucketConfirmation(ConfirmationKind kind, BucketActionTarget target) {
    // Collects what the dialog has to show, then asks for it by signal. The dialog is requested
    // even when connecting or counting failed; the count is then none and shown as unknown.
    QPointer<SidebarController> self(this);
    // The count comes from the bucket's own connection; a failed count is unknown, never 0.
    std::optional<std::int64_t> count;
    auto ensureConnectionTask = ensureConnection(target.dataSource, target.bucket);
    const bool connected = co_await std::move(ensureConnectionTask);
    if (!self)
        co_return;
    if (connected) {
        // Counted here on the connection's own service: the view model's count frees its bucket name
        // twice when its listing future is awaited unnamed.
        const std::shared_ptr<S3Service> service = viewModel_.s3Service();
        // Listing a bucket can take long, so it runs on a pool thread. The lambda holds the
        // service and the name by value, so both stay alive even if the view model moves to
        // another connection.
        QFuture<std::int64_t> work = QtConcurrent::run([service, name = target.bucket.name] {
            return static_cast<std::int64_t>(service->listObjects(name).size());
        });
        try {
            // An exception thrown by the listing on the pool thread comes out of this await. It is
            // not reported, because the confirmation can go on without a number.
            count = co_await work;
        } catch (const std::exception&) {
            count = std::nullopt;
        }
        if (!self)
            co_return;
        // If the connection changed during the count, the number is dropped and the dialog shows
        // it as unknown.
        if (!isConnectedTo(target.dataSource.id))
            count = std::nullopt;
    }
    emit bucketConfirmationRequested(kind, target, count, bucketVersioningNote(versioningState(target)));
}

void SidebarController::answerBucketConfirmation(ConfirmationKind kind, const BucketActionTarget& target,
                                                 std::optional<std::int64_t> count, bool confirmed) {
    // Receives the same kind, target and count that were sent with bucketConfirmationRequested,
    // together with the person's answer. The count matters for emptying alone; deletion does not
    // take it.
    const bool isDelete = kind == ConfirmationKind::deleteBucket;
    if (!confirmed) {
        track(isDelete ? "bucket.delete_cancel" : "bucket.empty_cancel");
        return;
    }
    track(isDelete ? "bucket.delete_confirm" : "bucket.empty_confirm");
    if (isDelete)
        deleteBucketTask(target);
    else
        emptyBucketTask(target, count);
}

QCoro::Task<> SidebarController::deleteBucketTask(BucketActionTarget target) {
    // Connects to the bucket's own connection, deletes the bucket, refreshes the list and then
    // takes the bucket out of the selection. Each wait is followed by a check that the controller
    // still exists.
    QPointer<SidebarController> self(this);
    NotificationManager* notifications = viewModel_.notificationManager();
    const QString failedTitle =
        QStringLiteral("Failed to delete bucket \u201c%1\u201d").arg(qs(target.bucket.name));
    auto ensureConnectionTask = ensureConnection(target.dataSource, target.bucket);
    const bool connected = co_await std::move(ensureConnectionTask);
    if (!self)
        co_return;
    // Stops before anything is deleted: with another connection current, the call could reach a
    // bucket of the same name there.
    if (!connected) {
        notifications->error(failedTitle,
                             QStringLiteral("Couldn't connect to %1.").arg(qs(target.dataSource.name)));
        co_return;
    }
    try {
        auto deleteBucketTask = viewModel_.deleteBucket(target.bucket, true, true, false);
        co_await std::move(deleteBucketTask);
        // Only the bucket's own connection is refreshed, never one switched to meanwhile.
        if (self && isConnectedTo(target.dataSource.id))
            co_await operations_.refreshBuckets();
    } catch (const std::exception& error) {
        if (self)
            notifications->error(failedTitle, qs(errorText(error)));
        co_return;
    }
    // Reached on success alone, since the error path returns above. A bucket that could not be
    // deleted stays selected.
    if (self)
        removeBucketsFromSelection({target});
}

QCoro::Task<> SidebarController::emptyBucketTask(BucketActionTarget target,
                                                 std::optional<std::int64_t> count) {
    // Works like deleteBucketTask() up to the connection check. The bucket itself remains
    // afterwards, so neither the selection nor the bucket list is touched from here.
    QPointer<SidebarController> self(this);
    NotificationManager* notifications = viewModel_.notificationManager();
    const QString failedTitle =
        QStringLiteral("Failed to empty bucket \u201c%1\u201d").arg(qs(target.bucket.name));
    auto ensureConnectionTask = ensureConnection(target.dataSource, target.bucket);
    const bool connected = co_await std::move(ensureConnectionTask);
    if (!self)
        co_return;
    if (!connected) {
        notifications->error(failedTitle,
                             QStringLiteral("Couldn't connect to %1.").arg(qs(target.dataSource.name)));
        co_return;
    }
    try {
        // The shown number may be stale or unknown: the view model counts again.
        auto emptyBucketTask = viewModel_.emptyBucket(target.bucket, count.value_or(0), true);
        co_await std::move(emptyBucketTask);
    } catch (const std::exception& error) {
        // The notification is shown just while the controller exists; the error ends here and does
        // not reach the caller.
        if (self)
            notifications->error(failedTitle, qs(errorText(error)));
    }
}

// Bulk actions

void SidebarController::bulkHideBuckets(const std::vector<BucketActionTarget>& targets) {
    if (targets.empty())
        return;
    // The direction is decided once for the whole group, before the loop starts changing the
    // states it is based on.
    const bool allHidden = std::all_of(targets.begin(), targets.end(), [this](const BucketActionTarget& t) {
        return viewModel_.isBucketHidden(t.bucket.name, t.dataSource.id);
    });
    track(allHidden ? "bucket.bulk_unhide" : "bucket.bulk_hide", {{"item_count", count64(targets.size())}});
    for (const BucketActionTarget& t : targets) {
        // When the group is mixed, buckets that are hidden already are skipped. With one hidden
        // and two shown, two calls are made, while the event still counts three.
        if (allHidden)
            viewModel_.unhideBucket(t.bucket.name, t.dataSource.id, false);
        else if (!viewModel_.isBucketHidden(t.bucket.name, t.dataSource.id))
            viewModel_.hideBucket(t.bucket.name, t.dataSource.id, false);
    }
    // Buckets that were just hidden may have left the visible lists, so their keys are removed
    // from the selection.
    pruneBucketSelection();
}

void SidebarController::bulkPinBuckets(const std::vector<BucketActionTarget>& targets) {
    if (targets.empty())
        return;
    const bool allPinned = std::all_of(targets.begin(), targets.end(), [this](const BucketActionTarget& t) {
        return viewModel_.isBucketPinned(t.bucket.name, t.dataSource.id);
    });
    track(allPinned ? "bucket.bulk_unpin" : "bucket.bulk_pin", {{"item_count", count64(targets.size())}});
    // The view model offers a toggle here, not a setter, so it may be called just for buckets in
    // the state to be left. If all are pinned, each one matches and is unpinned; in a mixed group
    // allPinned is false and the unpinned ones alone match.
    for (const BucketActionTarget& t : targets)
        if (viewModel_.isBucketPinned(t.bucket.name, t.dataSource.id) == allPinned)
            viewModel_.toggleBucketPin(t.bucket.name, t.dataSource.id, false);
}

void SidebarController::promptBulkDeleteBuckets(const std::vector<BucketActionTarget>& targets) {
    if (targets.empty())
        return;
    track("bucket.bulk_delete_prompt", {{"item_count", count64(targets.size())}});
    // The targets are stored before the signal, so the dialog it opens can be answered by
    // confirmBulkDelete() or cancelBulkDelete() without passing them again.
    bulkDeleteTargets_ = targets;
    showingBulkDelete_ = true;
    emit bulkDeleteConfirmationRequested();
}

QString SidebarController::bulkDeleteMessage(std::size_t count) {
    // The second placeholder adds the plural: 1 gives "1 bucket", 3 gives "3 buckets".
    return QStringLiteral("Are you sure you want to delete %1 bucket%2? This action cannot be undone.")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

void SidebarController::confirmBulkDelete() {
    track("bucket.bulk_delete_confirm", {{"item_count", count64(bulkDeleteTargets_.size())}});
    showingBulkDelete_ = false;
    // The task takes its list by value, so clearing bulkDeleteTargets_ at its end does not affect
    // the list it works on. The report it returns is not used here.
    bulkDeleteBucketsTask(bulkDeleteTargets_);
}

void SidebarController::cancelBulkDelete() {
    track("bucket.bulk_delete_cancel", {{"item_count", count64(bulkDeleteTargets_.size())}});
    showingBulkDelete_ = false;
    // Forgets the targets, so a later confirmation cannot act on the cancelled list.
    bulkDeleteTargets_.clear();
}

QCoro::Task<SidebarController::BulkDeleteReport>
SidebarController::bulkDeleteBucketsTask(std::vector<BucketActionTarget> targets) {
    // Deletes one bucket after another and stops at the first failure, so each target ends up as
    // deleted, failed or not tried. If the third of four fails, the report holds two deleted, one
    // failed and one not tried.
    QPointer<SidebarController> self(this);
    NotificationManager* notifications = viewModel_.notificationManager();
    BulkDeleteReport report;
    std::vector<BucketActionTarget> deleted;
    // Declared outside the loop because it marks where the work stopped, and the targets after it
    // are reported as not tried.
    std::size_t next = 0;
    if (!targets.empty()) {
        // Just the first target's connection is established. Targets from the context menu share
        // one connection; a target from another one would fail the check in the loop.
        auto ensureConnectionTask = ensureConnection(targets.front().dataSource, targets.front().bucket);
        const bool connected = co_await std::move(ensureConnectionTask);
        if (!self)
            co_return report;
        if (!connected)
            report.failed.emplace_back(targets.front().bucket.name,
                                       "Couldn't connect to " + targets.front().dataSource.name + ".");
        else
            for (; next < targets.size(); ++next) {
                const BucketActionTarget& target = targets[next];
                // Each deletion runs on its own bucket's connection, never on one switched to meanwhile.
                if (!isConnectedTo(target.dataSource.id)) {
                    report.failed.emplace_back(target.bucket.name,
                                               "The connection changed before it was deleted.");
                    break;
                }
                try {
                    auto deleteBucketTask = viewModel_.deleteBucket(target.bucket, false, false, false);
                    co_await std::move(deleteBucketTask);
                } catch (const std::exception& error) {
                    if (!self)
                        co_return report;
                    report.failed.emplace_back(target.bucket.name, errorText(error));
                    break;
                }
                if (!self)
                    co_return report;
                // Two lists are kept: full targets, whose keys are needed for the selection, and
                // names for the report.
                deleted.push_back(target);
                report.deleted.push_back(target.bucket.name);
            }
        // After a failure next is the index of the failed target, so the rest starts one later. If
        // connecting failed, next is still 0 and the first target is the failed one. After a full
        // run next + 1 lies past the end and nothing is added.
        for (std::size_t i = next + 1; i < targets.size(); ++i)
            report.notTried.push_back(targets[i].bucket.name);
    }
    // One refresh after the loop covers all deletions. It is skipped if nothing was deleted or if
    // another connection has become current.
    if (!deleted.empty() && isConnectedTo(deleted.front().dataSource.id))
        co_await operations_.refreshBuckets();
    if (!self)
        co_return report;
    // Just the deleted buckets leave the selection by name; the failed and untried ones stay
    // selected if they are still visible, ready for another attempt.
    removeBucketsFromSelection(deleted);
    bulkDeleteTargets_.clear();
    showingBulkDelete_ = false;
    if (report.failed.empty()) {
        notifications->success(QStringLiteral("Buckets deleted"), std::nullopt, std::nullopt,
                               NotificationManager::defaultId, 3);
    } else {
        // Builds one message from the three groups and leaves out empty ones. For the example of
        // four the title is "Deleted 2 of 4 buckets", and the text names the two deleted, the
        // failed one with its reason and the one not tried.
        QStringList lines;
        if (!report.deleted.empty()) {
            QStringList names;
            for (const auto& name : report.deleted)
                names << qs(name);
            lines << QStringLiteral("Deleted: %1.").arg(names.join(", "));
        }
        for (const auto& [name, text] : report.failed)
            lines << QStringLiteral("Failed: %1 (%2).").arg(qs(name), qs(text));
        if (!report.notTried.empty()) {
            QStringList names;
            for (const auto& name : report.notTried)
                names << qs(name);
            lines << QStringLiteral("Not tried: %1.").arg(names.join(", "));
        }
        notifications->error(
            QStringLiteral("Deleted %1 of %2 buckets").arg(report.deleted.size()).arg(targets.size()),
            lines.join(' '));
    }
    co_return report;
}

} // namespace ferrowyn
