#include "app/versions/VersionBrowserModel.h"

#include "app/storage/PoolFuture.h"
#include "app/storage/S3ServiceError.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <set>

namespace ferrowyn {

namespace {

// The listing calls of the versions mode: threads of their own, so a page never waits behind a long
// clean-up. Never destroyed, like the storage pool.
QThreadPool& versionsPool() {
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(4);
        return created;
    }();
    return *pool;
}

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

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const core::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

VersionBrowserModel::VersionBrowserModel(QObject* parent) : QObject(parent) {}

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
    emit modeChanged();
    emit versionsChanged();
}

void VersionBrowserModel::setBucketState(BucketVersioningState state, const BucketSelectionKey& key) {
    bucketStates_.insert_or_assign(key, state);
    emit bucketStatesChanged();
}

std::optional<BucketVersioningState>
VersionBrowserModel::versioningState(const std::optional<BucketSelectionKey>& key) const {
    if (!key)
        return std::nullopt;
    const auto found = bucketStates_.find(*key);
    if (found == bucketStates_.end())
        return std::nullopt;
    return found->second;
}

void VersionBrowserModel::setAutoDeleteRule(std::optional<OldVersionsRule> rule, std::string bucket) {
    ruleToken_.cancel();
    autoDeleteRule_ = rule;
    autoDeleteRuleBucket_ = std::move(bucket);
    emit autoDeleteRuleChanged();
}

void VersionBrowserModel::cancelMaintenance() {
    if (maintenanceCancel)
        maintenanceCancel();
    maintenanceCancel = nullptr;
}

// MARK: loading

void VersionBrowserModel::cancelLoad() {
    loadToken_.cancel();
    loadToken_ = core::CancellationToken();
    ++loadGeneration_;
}

void VersionBrowserModel::cancelSubfolderChecks() {
    subfolderToken_.cancel();
    subfolderToken_ = core::CancellationToken();
}

void VersionBrowserModel::reset() {
    cancelLoad();
    cancelSubfolderChecks();
    versions_.clear();
    groups_.clear();
    folders_.clear();
    subfolderHasDeleted_.clear();
    nextKeyMarker_.reset();
    nextVersionIdMarker_.reset();
    hasMore_ = false;
    isLoading_ = false;
    errorMessage_.reset();
    loadedPrefix_.reset();
    loadedPages_ = 0;
    emit versionsChanged();
}

void VersionBrowserModel::exitVersionsMode() {
    cancelLoad();
    ruleToken_.cancel();
    const bool modeWasOn = isShowingVersions_ || showDeletedOnly_;
    isShowingVersions_ = false;
    showDeletedOnly_ = false;
    autoDeleteRule_.reset();
    autoDeleteRuleBucket_.reset();
    reset();
    if (modeWasOn)
        emit modeChanged();
    emit autoDeleteRuleChanged();
}

void VersionBrowserModel::load(std::shared_ptr<S3VersioningStore> store, std::string bucket, std::string prefix,
                               bool append, bool keepAutoLoadedPages) {
    const bool sameFolder = bucket_ == bucket && prefix_ == prefix;
    // Nothing follows the last page.
    if (append && sameFolder && !hasMore_ && loadedPages_ > 0)
        return;
    cancelLoad();
    store_ = std::move(store);
    bucket_ = std::move(bucket);
    prefix_ = std::move(prefix);
    if (!keepAutoLoadedPages)
        autoLoadedPages_ = 0;
    if (!append || !sameFolder || !hasMore_) {
        reset();
        // reset() took a fresh generation; this load is the current one from here on.
        if (autoDeleteRuleBucket_ != bucket_) {
            ruleToken_.cancel();
            autoDeleteRule_.reset();
            autoDeleteRuleBucket_.reset();
            emit autoDeleteRuleChanged();
            loadRule();
        }
    }
    startPageLoad(keepAutoLoadedPages);
}

void VersionBrowserModel::startPageLoad(bool) {
    if (!store_ || !bucket_)
        return;
    isLoading_ = true;
    errorMessage_.reset();
    emit versionsChanged();

    const std::uint64_t generation = loadGeneration_;
    [](QPointer<VersionBrowserModel> self, std::uint64_t generation, core::CancellationToken token,
       std::shared_ptr<S3VersioningStore> store, std::string bucket, std::string prefix,
       std::optional<std::string> keyMarker, std::optional<std::string> versionIdMarker) -> QCoro::Task<> {
        std::optional<S3ObjectVersionsPage> page;
        std::exception_ptr failure;
        try {
            auto work = runOnPool(versionsPool(), [=] {
                return store->listObjectVersionsPage(bucket, prefix, keyMarker, versionIdMarker, token);
            });
            page = co_await work;
        } catch (...) {
            failure = std::current_exception();
        }
        // An answer for a superseded load (another folder, another bucket, a reset) is dropped.
        if (!self || token.isCancelled() || generation != self->loadGeneration_)
            co_return;
        self->isLoading_ = false;
        if (failure) {
            if (!isCancellation(failure))
                self->errorMessage_ = failureText(failure);
            emit self->versionsChanged();
            co_return;
        }
        self->loadedPrefix_ = prefix;
        self->applyPage(std::move(*page));
    }(this, generation, loadToken_, store_, *bucket_, prefix_, nextKeyMarker_, nextVersionIdMarker_);
}

void VersionBrowserModel::applyPage(S3ObjectVersionsPage page) {
    versions_.insert(versions_.end(), std::make_move_iterator(page.versions.begin()),
                     std::make_move_iterator(page.versions.end()));
    std::set<std::string> known(folders_.begin(), folders_.end());
    for (std::string& folder : page.folders)
        if (known.insert(folder).second)
            folders_.push_back(std::move(folder));
    // A file cut by the page boundary joins its group when the next page comes.
    groups_ = groupVersions(versions_);
    nextKeyMarker_ = page.nextKeyMarker;
    nextVersionIdMarker_ = page.nextVersionIdMarker;
    hasMore_ = page.isTruncated && page.nextKeyMarker.has_value();
    ++loadedPages_;
    emit versionsChanged();
    emit pageLoaded(loadedPages_);
    if (showDeletedOnly_ && loadedPages_ == 1)
        checkSubfolders();

    if (hasMore_ && autoLoadedPages_ < maxAutoLoadedPages && visibleGroups().size() < autoLoadGroupTarget) {
        ++autoLoadedPages_;
        load(store_, *bucket_, prefix_, true, true);
    }
}

void VersionBrowserModel::continueLoading() {
    autoLoadedPages_ = 0;
    if (!isShowingVersions_ || isLoading_ || !hasMore_ || !store_ || !bucket_)
        return;
    if (visibleGroups().size() >= autoLoadGroupTarget)
        return;
    ++autoLoadedPages_;
    load(store_, *bucket_, prefix_, true, true);
}

std::vector<S3ObjectVersionGroup> VersionBrowserModel::visibleGroups() const {
    if (!showDeletedOnly_)
        return groups_;
    std::vector<S3ObjectVersionGroup> deleted;
    for (const S3ObjectVersionGroup& group : groups_) {
        const std::optional<S3ObjectVersion> latest = group.latestVersion();
        if (latest && latest->isDeleteMarker)
            deleted.push_back(group);
    }
    return deleted;
}

void VersionBrowserModel::checkSubfolders() {
    cancelSubfolderChecks();
    subfolderHasDeleted_.clear();
    emit versionsChanged();
    if (!showDeletedOnly_ || !store_ || !bucket_ || folders_.empty())
        return;
    [](QPointer<VersionBrowserModel> self, core::CancellationToken token, std::shared_ptr<S3VersioningStore> store,
       std::string bucket, std::vector<std::string> folders, int pages) -> QCoro::Task<> {
        for (const std::string& folder : folders) {
            std::optional<bool> found;
            try {
                auto work = runOnPool(versionsPool(), [=] {
                    return store->hasRecoverableDeletedFiles(bucket, folder, pages, token);
                });
                found = co_await work;
            } catch (...) {
                found.reset(); // not known: the folder stays shown
            }
            if (!self || token.isCancelled())
                co_return;
            if (found) {
                self->subfolderHasDeleted_[folder] = *found;
                emit self->versionsChanged();
            }
        }
    }(this, subfolderToken_, store_, *bucket_, folders_, subfolderCheckPages);
}

void VersionBrowserModel::loadRule() {
    if (!store_ || !bucket_)
        return;
    ruleToken_ = core::CancellationToken();
    [](QPointer<VersionBrowserModel> self, core::CancellationToken token, std::shared_ptr<S3VersioningStore> store,
       std::string bucket) -> QCoro::Task<> {
        std::optional<OldVersionsRule> rule;
        try {
            auto work = runOnPool(versionsPool(), [=] { return store->getOldVersionsRule(bucket, token); });
            rule = co_await work;
        } catch (...) {
            co_return; // no rule shown; the rule editor reads it again itself
        }
        if (!self || token.isCancelled() || self->bucket_ != bucket)
            co_return;
        self->autoDeleteRule_ = rule;
        self->autoDeleteRuleBucket_ = bucket;
        emit self->autoDeleteRuleChanged();
    }(this, ruleToken_, store_, *bucket_);
}

} // namespace ferrowyn
