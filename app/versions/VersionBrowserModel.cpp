/*
 * Lists the object versions of one folder page by page, groups them by key and offers them through
 * the deleted-only and search filters. A load records store, bucket and prefix, runs the listing
 * on a pool and applies the page, which may then request another page and examine subfolders.
 * Results come back in coroutines that hold the model weakly and check a cancellation token before
 * writing, so cancelling and replacing a token is how older work is superseded. Page loads, rule
 * reads and subfolder checks each have their own token and can be stopped separately.
 */
#include "app/versions/VersionBrowserModel.h"

#include "app/services/UserDefaults.h"
#include "app/storage/PoolFuture.h"
#include "app/storage/ProcessPools.h"
#include "app/storage/S3Service.h"
#include "app/storage/S3ServiceError.h"
#include "core/ByteSizes.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <set>

namespace ferrowyn {

namespace {

using core::isCancellation;

// The listing calls of the versions mode: threads of their own, so a page never waits behind a long
// clean-up. Never destroyed, like the storage pool.
QThreadPool& versionsPool() {
    // Page listings, rule reads and subfolder checks all share this pool, which is created on
    // first use.
    static QThreadPool& pool = makeProcessPool(4);
    return pool;
}

// Rethrows the stored exception to sort it by type. Handlers are tried in order, so an
// S3ServiceError gives its user wording before the general handler can take it. The pointer must
// not be null.
std::string failureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const S3ServiceError& failure) {
        return failure.userText();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace

VersionBrowserModel::VersionBrowserModel(QObject* parent) : QObject(parent) {}

// Asks running work to stop but does not wait for it. Answers that still arrive find their
// QPointer null and are dropped.
VersionBrowserModel::~VersionBrowserModel() {
    lifetime_.cancel();
    loadToken_.cancel();
    ruleToken_.cancel();
    subfolderToken_.cancel();
}

void VersionBrowserModel::setShowingVersions(bool on) {
    if (isShowingVersions_ == on)
        return;
    isShowingVersions_ = on;
    emit modeChanged();
}

void VersionBrowserModel::setShowDeletedOnly(bool on) {
    if (showDeletedOnly_ == on)
        return;
    showDeletedOnly_ = on;
    // Both signals are needed: the filter is part of the mode and also changes what
    // visibleGroups() and visibleFolders() return. Nothing is read here; continueLoading() and
    // checkSubfolders() do that for the pages already loaded.
    emit modeChanged();
    emit versionsChanged();
}

void VersionBrowserModel::setBucketState(BucketVersioningState state, const BucketSelectionKey& key) {
    bucketStates_.insert_or_assign(key, state);
    emit bucketStatesChanged();
}

std::optional<BucketVersioningState>
VersionBrowserModel::versioningState(const std::optional<BucketSelectionKey>& key) const {
    // No key and a bucket whose state was never recorded give the same empty result.
    if (!key)
        return std::nullopt;
    const auto found = bucketStates_.find(*key);
    if (found == bucketStates_.end())
        return std::nullopt;
    return found->second;
}

void VersionBrowserModel::setAutoDeleteRule(std::optional<OldVersionsRule> rule, std::string bucket,
                                            std::shared_ptr<S3VersioningStore> store) {
    // Stops a running read from overwriting the rule set here. The token stays cancelled, which is
    // fine because loadRule() takes a new one before it reads.
    ruleToken_.cancel();
    autoDeleteRule_ = rule;
    // Bucket and store are kept even when `rule` is empty: together they mean "known to have no
    // rule", and loadRule() then skips the read.
    autoDeleteRuleBucket_ = std::move(bucket);
    autoDeleteRuleStore_ = std::move(store);
    emit autoDeleteRuleChanged();
}

// Search.

std::string VersionBrowserModel::searchName(const std::string& keyOrPrefix) {
    // For "photos/2024/", `end` goes from 12 to 11, the slash before it is found at 6, and the
    // result is the 4 characters from 7: "2024".
    std::size_t end = keyOrPrefix.size();
    while (end > 0 && keyOrPrefix[end - 1] == '/')
        --end;
    // Empty or made of slashes only: there is no piece to cut out.
    if (end == 0)
        return keyOrPrefix;
    const std::size_t slash = keyOrPrefix.rfind('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return keyOrPrefix.substr(begin, end - begin);
}

bool VersionBrowserModel::isSearching() const {
    return !QString::fromStdString(searchQuery_).trimmed().isEmpty();
}

bool VersionBrowserModel::matchesSearch(const std::string& keyOrPrefix) const {
    const QString query = QString::fromStdString(searchQuery_).trimmed();
    if (query.isEmpty())
        return true;
    // Only the last piece of the name is compared, so a query that matches a parent folder's name
    // does not match everything below it.
    return QString::fromStdString(searchName(keyOrPrefix)).contains(query, Qt::CaseInsensitive);
}

void VersionBrowserModel::updateSearchQuery(const std::string& query) {
    if (query == searchQuery_)
        return;
    searchQuery_ = query;
    autoLoadedPages_ = 0;
    emit versionsChanged();
    autoLoadIfNeeded();
}

// Loading.

void VersionBrowserModel::cancelLoad() {
    // Cancels the running listing and takes a fresh token, since a cancelled one would make the
    // next load drop its own answer. Advancing the order also outdates the ticket of the earlier
    // load. `isLoading_` is left alone: reset() clears it and startPageLoad() sets it.
    loadToken_.cancel();
    loadToken_ = core::CancellationToken();
    loads_.next();
}

void VersionBrowserModel::cancelSubfolderChecks() {
    subfolderToken_.cancel();
    subfolderToken_ = core::CancellationToken();
}

void VersionBrowserModel::reset() {
    // A page still on its way would describe data dropped here: it is dropped too.
    cancelLoad();
    // Store, bucket, search query, chosen entry and the keys following their latest version
    // survive a reset. load() relies on the first two, and the entry can still be resolved when
    // the listing is read again.
    cancelSubfolderChecks();
    versions_.clear();
    groups_.clear();
    folders_.clear();
    hasMore_ = false;
    errorMessage_.reset();
    loadedPrefix_.reset();
    nextKeyMarker_.reset();
    nextVersionIdMarker_.reset();
    isLoading_ = false;
    autoLoadedPages_ = 0;
    folderDeletedStates_.clear();
    loadedPages_ = 0;
    emit versionsChanged();
}

void VersionBrowserModel::exitVersionsMode() {
    cancelLoad();
    // Read before the flags are cleared, so that modeChanged() is sent only when one of them was
    // on.
    const bool modeWasOn = isShowingVersions_ || showDeletedOnly_;
    isShowingVersions_ = false;
    showDeletedOnly_ = false;
    ruleToken_.cancel();
    autoDeleteRule_.reset();
    autoDeleteRuleBucket_.reset();
    autoDeleteRuleStore_.reset();
    // Comes after the flags and the rule are cleared, so a listener of versionsChanged() already
    // sees the mode as left.
    reset();
    if (modeWasOn)
        emit modeChanged();
    emit autoDeleteRuleChanged();
}

void VersionBrowserModel::load(std::shared_ptr<S3VersioningStore> store, std::string bucket, std::string prefix,
                               bool append, bool keepAutoLoadedPages) {
    // "Load more" only continues the pages of the same folder of the same bucket; anything else
    // starts again from the first page.
    const bool continues = append && bucket_ == bucket && loadedPrefix_ == prefix && hasMore_;
    // For example, a folder that fitted in one page has `loadedPages_` 1 and `hasMore_` false.
    // Without this return, "load more" would drop the list and read it again.
    if (append && !continues && bucket_ == bucket && loadedPrefix_ == prefix && loadedPages_ > 0)
        return; // nothing follows the last page
    cancelLoad();
    store_ = std::move(store);
    // The comparisons with the old bucket and prefix must be finished before this point, because
    // the members are overwritten here.
    bucket_ = std::move(bucket);
    prefix_ = std::move(prefix);
    // Automatic reads pass true, so their count runs on through a chain of pages; a load the user
    // starts gets the full allowance again.
    if (!keepAutoLoadedPages)
        autoLoadedPages_ = 0;
    if (!continues) {
        // Runs after the new store and bucket are set: reset() leaves them in place and the rule
        // is read for them.
        reset();
        loadAutoDeleteRule();
    }
    startPageLoad(continues);
}

void VersionBrowserModel::startPageLoad(bool append) {
    if (!store_ || !bucket_)
        return;
    isLoading_ = true;
    errorMessage_.reset();
    emit versionsChanged();

    const RequestOrder::Ticket ticket = loads_.newest();
    // The lambda captures nothing and gets its state as parameters, because a coroutine copies
    // parameters into its frame, while captures would die with the temporary lambda at the first
    // suspension.
    [](QPointer<VersionBrowserModel> self, RequestOrder::Ticket ticket, core::CancellationToken token,
       std::shared_ptr<S3VersioningStore> store, std::string bucket, std::string prefix,
       std::optional<std::string> keyMarker, std::optional<std::string> versionIdMarker,
       bool append) -> QCoro::Task<> {
        std::optional<S3ObjectVersionsPage> page;
        std::exception_ptr failure;
        try {
            // The worker gets copies, including the shared store, so it never touches the model
            // from the pool's thread.
            auto work = runOnPool(versionsPool(), [=] {
                return store->listObjectVersionsPage(bucket, prefix, keyMarker, versionIdMarker, token);
            });
            page = co_await work;
        } catch (...) {
            failure = std::current_exception();
        }
        // An answer for a superseded load (another folder, another bucket, a newer request, a reset)
        // is dropped.
        if (!self || token.isCancelled() || !self->loads_.isNewest(ticket))
            co_return;
        if (failure) {
            if (isCancellation(failure))
                co_return;
            // Loaded pages, markers and `hasMore_` stay as they were, so after a failed later page
            // "load more" asks for the same page again. After a failed first page `loadedPrefix_`
            // is still empty and loading starts over.
            self->isLoading_ = false;
            self->errorMessage_ = failureText(failure);
            emit self->versionsChanged();
            co_return;
        }
        self->applyPage(std::move(*page), prefix, append);
    }(this, ticket, loadToken_, store_, *bucket_, prefix_, append ? nextKeyMarker_ : std::nullopt,
      append ? nextVersionIdMarker_ : std::nullopt, append);
}

void VersionBrowserModel::applyPage(S3ObjectVersionsPage page, const std::string& prefix, bool append) {
    if (!append) {
        versions_.clear();
        folders_.clear();
    }
    versions_.insert(versions_.end(), std::make_move_iterator(page.versions.begin()),
                     std::make_move_iterator(page.versions.end()));
    // A folder reported by more than one page is listed once, at its first position. The set only
    // serves the lookup; the vector keeps the listing order.
    std::set<std::string> known(folders_.begin(), folders_.end());
    for (std::string& folder : page.folders)
        if (known.insert(folder).second)
            folders_.push_back(std::move(folder));
    // A file cut by the page boundary joins its group when the next page comes.
    groups_ = groupVersions(versions_);
    nextKeyMarker_ = page.nextKeyMarker;
    nextVersionIdMarker_ = page.nextVersionIdMarker;
    // A truncated page without a key marker counts as the last one, as there is no point to
    // continue from.
    hasMore_ = page.isTruncated && page.nextKeyMarker.has_value();
    // Set only when a page was applied, so load() can tell a folder that is really loaded from one
    // merely requested.
    loadedPrefix_ = prefix;
    isLoading_ = false;
    ++loadedPages_;
    emit versionsChanged();
    resolveSelectedVersion();
    emit pageLoaded(loadedPages_);
    // With the deleted-only filter on, folders new in this page are still hidden here, so the next
    // page may be requested before their checks start. Continuing does not reset, so the subfolder
    // token stays valid for both.
    autoLoadIfNeeded();
    startSubfolderChecks();
}

void VersionBrowserModel::autoLoadIfNeeded() {
    if (!showDeletedOnly_ && !isSearching())
        return;
    // A page under way calls this method again when it is applied, so the chain goes on from
    // there.
    if (isLoading_ || !hasMore_)
        return;
    if (!visibleGroups().empty() || !visibleFolders().empty())
        return;
    if (autoLoadedPages_ >= maxAutoLoadedPages_)
        return;
    if (!store_ || !bucket_ || !loadedPrefix_)
        return;
    // With the limit at 10 and nothing matching, the user's page is followed by at most ten
    // automatic ones, 11 in all. The next load the user starts sets the count back to 0.
    ++autoLoadedPages_;
    load(store_, *bucket_, *loadedPrefix_, true, true);
}

std::vector<S3ObjectVersionGroup> VersionBrowserModel::visibleGroups() const {
    std::vector<S3ObjectVersionGroup> shown;
    for (const S3ObjectVersionGroup& group : groups_) {
        if (showDeletedOnly_) {
            // A file counts as deleted when its latest version is a delete marker, whatever older
            // versions it has.
            const std::optional<S3ObjectVersion> latest = group.latestVersion();
            if (!latest || !latest->isDeleteMarker)
                continue;
        }
        if (matchesSearch(group.key))
            shown.push_back(group);
    }
    return shown;
}

std::vector<std::string> VersionBrowserModel::visibleFolders() const {
    std::vector<std::string> shown;
    for (const std::string& folder : folders_) {
        if (showDeletedOnly_) {
            const auto found = folderDeletedStates_.find(folder);
            // Folders not examined yet or still being checked are hidden until an answer arrives.
            // Those with an unknown result stay visible, so a failed check does not hide deleted
            // files.
            if (found == folderDeletedStates_.end() || (found->second != FolderDeletedState::hasDeleted &&
                                                        found->second != FolderDeletedState::unknown))
                continue;
        }
        if (matchesSearch(folder))
            shown.push_back(folder);
    }
    return shown;
}

std::int64_t VersionBrowserModel::oldVersionsTotalSize() const {
    std::int64_t total = 0;
    // Uses all loaded groups, not the visible ones: filters do not change the total, but each
    // further page can raise it.
    for (const S3ObjectVersionGroup& group : groups_)
        for (const S3ObjectVersion& version : group.olderVersions())
            if (!version.isDeleteMarker)
                total = core::addSizes(total, version.size);
    return total;
}

int VersionBrowserModel::autoDeleteMatchCount() const {
    // The store is compared as a pointer, so the same bucket name reached through another store
    // object does not match.
    if (!autoDeleteRule_ || autoDeleteRuleBucket_ != bucket_ || autoDeleteRuleStore_ != store_)
        return 0;
    return S3Service::countMatchingVersions(groups_, autoDeleteRule_->noncurrentDays, autoDeleteRule_->keepNewer,
                                            std::chrono::system_clock::now(), 2);
}

// Deleted files in subfolders.

std::optional<bool> VersionBrowserModel::subfoldersHaveDeletedFiles() const {
    // One folder with deleted files settles the answer, even while others are still being checked.
    for (const auto& [folder, state] : folderDeletedStates_)
        if (state == FolderDeletedState::hasDeleted)
            return true;
    // Answering false takes an "empty" result for each listed folder: with one empty and one still
    // checking the answer is none. Without any subfolders it is false.
    for (const std::string& folder : folders_) {
        const auto found = folderDeletedStates_.find(folder);
        if (found == folderDeletedStates_.end() || found->second != FolderDeletedState::empty)
            return std::nullopt;
    }
    return false;
}

bool VersionBrowserModel::mayHaveDeletedFiles() const {
    if (isLoading_ || errorMessage_)
        return false;
    // Pages not read yet may hold deleted files, so the answer is yes without looking further.
    if (hasMore_)
        return true;
    for (const S3ObjectVersionGroup& group : groups_) {
        const std::optional<S3ObjectVersion> latest = group.latestVersion();
        if (latest && latest->isDeleteMarker)
            return true;
    }
    const std::optional<bool> below = subfoldersHaveDeletedFiles();
    if (below == true)
        return true;
    if (folders_.empty())
        return false;
    // While a check is running the answer stays no; it can turn to yes once the results are in.
    for (const auto& [folder, state] : folderDeletedStates_)
        if (state == FolderDeletedState::checking)
            return false;
    // What is left is either all folders empty, which gives false, or some unknown or never
    // examined, which gives true.
    return !below.has_value();
}

void VersionBrowserModel::startSubfolderChecks() {
    if (!showDeletedOnly_ || errorMessage_ || !store_ || !bucket_)
        return;
    std::vector<std::string> collected;
    // Any entry counts as examined, "unknown" included, so such a folder is not tried again before
    // a reset.
    for (const std::string& folder : folders_)
        if (!folderDeletedStates_.contains(folder))
            collected.push_back(folder);
    if (collected.empty())
        return;
    // Marked before the work starts, so that another call, such as the one after the next page,
    // does not collect the same folders again.
    for (const std::string& folder : collected)
        folderDeletedStates_[folder] = FolderDeletedState::checking;
    emit versionsChanged();
    runSubfolderBatch(subfolderToken_, std::move(collected), 0);
}

// Examines folders[start, start + batch) side by side; each answer is written as it comes, and the next
// batch starts when the whole batch has answered. A reset (another folder, another bucket, the mode
// left) cancels the token: the running listings stop and their answers are dropped.
void VersionBrowserModel::runSubfolderBatch(core::CancellationToken token, std::vector<std::string> folders,
                                            std::size_t start) {
    if (token.isCancelled() || start >= folders.size() || !store_ || !bucket_)
        return;
    // Ten folders in batches of four give the ranges 0 to 4, 4 to 8 and 8 to 10, the end excluded.
    // The lower bound of 1 keeps each batch moving forward.
    const std::size_t end = std::min(folders.size(), start + std::size_t(std::max(1, maxConcurrentSubfolderChecks_)));
    // Counts the answers still missing in this batch; its tasks share it, and the one that brings
    // it to 0 starts the next batch.
    auto remaining = std::make_shared<std::size_t>(end - start);
    auto shared = std::make_shared<const std::vector<std::string>>(std::move(folders));
    // Local copies, because using the members inside the `[=]` lambda would capture `this` and let
    // the worker thread read the model.
    const std::shared_ptr<S3VersioningStore> store = store_;
    const std::string bucket = *bucket_;
    const int pages = maxSubfolderCheckPages_;
    for (std::size_t index = start; index < end; ++index) {
        const std::string folder = (*shared)[index];
        QFuture<std::optional<bool>> work = runOnPool(versionsPool(), [=] {
            return store->hasRecoverableDeletedFiles(bucket, folder, pages, token);
        });
        // Awaited in a task of its own that holds the model weakly: an answer that comes after the model
        // is gone (the window closed mid-check) is dropped.
        [](QPointer<VersionBrowserModel> self, QFuture<std::optional<bool>> work, core::CancellationToken token,
           std::shared_ptr<const std::vector<std::string>> shared, std::string folder,
           std::shared_ptr<std::size_t> remaining, std::size_t end) -> QCoro::Task<> {
            std::optional<bool> answer;
            try {
                answer = co_await work;
            } catch (...) {
                answer.reset(); // not known: the folder stays shown
            }
            if (!self || token.isCancelled())
                co_return;
            self->folderDeletedStates_[folder] = !answer     ? FolderDeletedState::unknown
                                                 : *answer ? FolderDeletedState::hasDeleted
                                                           : FolderDeletedState::empty;
            emit self->versionsChanged();
            if (--*remaining > 0)
                co_return;
            // Only now is it known whether this batch made any folder visible; if nothing shows,
            // another page may be read. The same token is passed on, so a reset in between ends
            // the chain at the next batch's first test.
            self->autoLoadIfNeeded();
            self->runSubfolderBatch(token, *shared, end);
        }(this, std::move(work), token, shared, folder, remaining, end);
    }
}

void VersionBrowserModel::loadRule() {
    // Moving between folders of one bucket does not read the rule again, even when the bucket
    // turned out to have none.
    if (!store_ || !bucket_ || (autoDeleteRuleBucket_ == bucket_ && autoDeleteRuleStore_ == store_))
        return;
    ruleToken_.cancel();
    ruleToken_ = core::CancellationToken();
    // Cleared before the read, so the previous bucket's rule is not shown for the new one
    // meanwhile.
    autoDeleteRule_.reset();
    autoDeleteRuleBucket_.reset();
    autoDeleteRuleStore_.reset();
    emit autoDeleteRuleChanged();
    [](QPointer<VersionBrowserModel> self, core::CancellationToken token, std::shared_ptr<S3VersioningStore> store,
       std::string bucket) -> QCoro::Task<> {
        std::optional<OldVersionsRule> rule;
        try {
            auto work = runOnPool(versionsPool(), [=] { return store->getOldVersionsRule(bucket, token); });
            rule = co_await work;
        } catch (...) {
            rule.reset(); // a failed read counts as a bucket without a rule
        }
        if (!self || token.isCancelled())
            co_return;
        self->autoDeleteRule_ = rule;
        // Recorded after a failed read too, so later loads of this bucket do not retry until the
        // pair is cleared or replaced.
        self->autoDeleteRuleBucket_ = bucket;
        self->autoDeleteRuleStore_ = store;
        emit self->autoDeleteRuleChanged();
    }(this, ruleToken_, store_, *bucket_);
}

// The chosen entry.

void VersionBrowserModel::chooseVersion(std::optional<S3ObjectVersion> version) {
    // Resolving an entry that did not change therefore sends no signal.
    if (version == selectedVersion_)
        return;
    selectedVersion_ = std::move(version);
    emit selectedVersionChanged(selectedVersion_);
}

void VersionBrowserModel::followLatest(const std::string& key) {
    keysFollowingLatest_.insert(key);
}

void VersionBrowserModel::followLatest(const std::vector<std::string>& keys) {
    keysFollowingLatest_.insert(keys.begin(), keys.end());
}

void VersionBrowserModel::resolveSelectedVersion() {
    if (!selectedVersion_)
        return;
    // A copy, since chooseVersion() replaces the member.
    const S3ObjectVersion chosen = *selectedVersion_;
    for (const S3ObjectVersionGroup& group : groups_) {
        if (group.key != chosen.key)
            continue;
        std::optional<S3ObjectVersion> now;
        // erase() returns 1 for a marked key: the mark is used up, the search for the same version
        // is skipped and the latest one is taken below. An unmarked key keeps its version if the
        // group still has it.
        if (keysFollowingLatest_.erase(chosen.key) == 0) {
            const auto same =
                std::find_if(group.versions.begin(), group.versions.end(),
                             [&](const S3ObjectVersion& version) { return version.id() == chosen.id(); });
            if (same != group.versions.end())
                now = *same;
        }
        // Also reached when the chosen version is no longer listed. If no loaded group has the
        // key, the loop ends without a change, and both choice and mark wait for a later page.
        if (!now)
            now = group.latestVersion();
        chooseVersion(std::move(now));
        return;
    }
}

// The bucket followed.

bool VersionBrowserModel::followBucket(std::optional<BucketSelectionKey> bucket) {
    // The result tells the caller whether the bucket changed; following the same one again changes
    // nothing.
    if (bucket == followedBucket_)
        return false;
    followedBucket_ = std::move(bucket);
    return true;
}

// Opened versions and the help page.

void VersionBrowserModel::keepOpenedFolder(std::filesystem::path folder) {
    openedFolders_.add(std::move(folder));
}

QString VersionBrowserModel::helpAddress(const UserDefaults* settings) const {
    if (!helpAddressForTesting_.trimmed().isEmpty())
        return helpAddressForTesting_.trimmed();
    if (!settings)
        return {};
    // A missing or blank setting ends up as an empty string.
    return settings->text(QString::fromLatin1(helpAddressKey)).value_or(QString()).trimmed();
}

} // namespace ferrowyn
