// Connections of the browser: workspaces, the connection list and its persistence, testing and
// connecting a connection, the bucket-list loading with its watchdog, the publishing of outcomes and
// the single-sign-on expiry.
#include "app/browser/S3ViewModel.h"
#include "app/browser/CapturedEvent.h"

#include "app/connections/BucketListRequestCapture.h"
#include "app/connections/SSODiagnostics.h"
#include "app/connections/TimeLimitedStep.h"
#include "app/diagnostics/ConnectionLogManager.h"
#include "app/model/AWSConfigParser.h"
#include "app/model/DataSourcePersistence.h"
#include "app/model/S3Provider.h"
#include "app/services/NotificationManager.h"
#include "app/services/ProductAnalytics.h"
#include "app/services/UserDefaults.h"
#include "app/storage/S3Service.h"
#include "app/storage/S3ServiceError.h"
#include "core/JsonCoding.h"
#include "core/NameCollator.h"
#include "core/S3ClientError.h"
#include "core/TypeName.h"

#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace ferrowyn {

namespace {

using LogStatus = ConnectionLogEntry::LogStatus;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* serviceTimeoutText = "Connection timed out during service initialization.";
// Used both for a listing step that runs out of time and for the watchdog in
// handleBucketListTimeout, so the two kinds of timeout are classified from the same text.
constexpr const char* listingTimeoutText = "Connection timed out during bucket listing.";
constexpr const char* persistFailureTitle = "Could not save connections";
constexpr const char* persistFailureMessage = "Your connection changes were not saved. Try again.";
// 7 × 24 × 3600 seconds, seven days. freshMetadata adds it to the time of a listing, and
// loadAllBucketLists does not fetch a list again before that moment unless the connection uses
// single sign-on.
constexpr auto bucketListLifetime = std::chrono::seconds(604800);

// The nine per-workspace base keys, in the order the workspace key list has them.
constexpr std::array<const char*, 9> workspaceBaseKeys{
    S3ViewModel::dataSourcesKey,          S3ViewModel::expandedDataSourcesKey,
    S3ViewModel::showingHiddenBucketsKey, S3ViewModel::bucketCustomDomainsKey,
    S3ViewModel::hiddenBucketsKey,        S3ViewModel::pinnedBucketsKey,
    S3ViewModel::largeBucketStatesKey,    S3ViewModel::lastOpenedBucketKey,
    S3ViewModel::lastOpenedDataSourceKey};

// Three decimals, so 1234 milliseconds become "1.234". The unit is not part of the text; callers
// append the "s".
std::string seconds(SteadyClock::duration elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(elapsed).count());
    return text;
}

std::string seconds(double elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", elapsed);
    return text;
}

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The access key as the log may show it: its first 8 characters.
std::string accessKeyPreview(const std::string& accessKeyId) {
    return accessKeyId.substr(0, std::min<std::size_t>(8, accessKeyId.size())) + "***";
}

// An optional that holds an empty string counts as absent. An empty profile name therefore does
// not turn a connection into a profile connection, and an empty session token counts as not given.
bool hasText(const std::optional<std::string>& text) {
    return text && !text->empty();
}

std::string typeName(const std::exception& error) {
    return core::unqualifiedTypeName(typeid(error));
}

// Wraps the factory so that the service is created when the step calls the function, not here.
// Factory and credentials are copied, since the view model may be gone by then. A null result
// becomes an exception, so the code after the await can use the pointer without a null check of
// its own.
std::function<std::shared_ptr<S3Service>()> makeService(const S3ViewModel::ServiceFactory& factory,
                                                        const S3Credentials& credentials) {
    return [factory, credentials] {
        std::shared_ptr<S3Service> service = factory(credentials);
        if (!service)
            throw S3ServiceError::invalidResponse("No service was created for the connection.");
        return service;
    };
}

// Handed to the step beside its time limit. Because it is an S3ServiceError, running out of time
// goes through the same classification and the same messages as other connection failures.
std::exception_ptr serviceTimeout() {
    return std::make_exception_ptr(S3ServiceError::networkError(serviceTimeoutText));
}

std::exception_ptr listingTimeout() {
    return std::make_exception_ptr(S3ServiceError::networkError(listingTimeoutText));
}

using ServiceStep = TimeLimitedStep<std::shared_ptr<S3Service>>;
using ListingStep = TimeLimitedStep<std::vector<S3BucketSummary>>;

// Sorts in place by the shared case-insensitive collator. The sort is stable: where neither of two
// names comes before the other, they keep the order the listing gave them.
void sortByName(std::vector<S3BucketSummary>& buckets) {
    const core::NameCollator& collator =
        core::NameCollator::shared(core::NameCollator::Mode::caseInsensitive);
    std::stable_sort(buckets.begin(), buckets.end(), [&](const S3BucketSummary& a, const S3BucketSummary& b) {
        return collator.less(a.name, b.name);
    });
}

// Both times come from one reading of the clock, so the expiry lies exactly one lifetime after the
// first time.
CacheMetadata freshMetadata(const core::Uuid& id) {
    const auto now = std::chrono::system_clock::now();
    return CacheMetadata{now, now + bucketListLifetime, id};
}

// Gives a position, not a pointer, and nothing when the id is not listed. A position holds only
// until the list next changes: connections can be removed, pinned or moved while a coroutine
// waits, so the flows look the id up again after an await instead of keeping an old index.
std::optional<std::size_t> indexOf(const std::vector<DataSource>& list, const core::Uuid& id) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return i;
    return std::nullopt;
}

// What a credential helper printed about the failure, for the user only.
std::string helperOutputOf(const std::exception& error) {
    // The outer error's own detail wins. Where that is empty, the detail of the innermost error is
    // used, so a wrapped failure does not lose it. Errors of other types give an empty string.
    if (const auto* service = dynamic_cast<const S3ServiceError*>(&error))
        return service->userOnlyDetail().empty() ? service->innermost().userOnlyDetail()
                                                 : service->userOnlyDetail();
    if (const auto* client = dynamic_cast<const core::S3ClientError*>(&error))
        return client->details().userOnlyDetail;
    return {};
}

// Hands the error held by `failure` to `handle` as a std::exception.
template <typename Handle> void withError(const std::exception_ptr& failure, Handle handle) {
    // An exception_ptr cannot be inspected directly, so the error is thrown again to get at the
    // object with its dynamic type, which typeName and the dynamic_casts further down depend on.
    // The pointer must not be null, and the reference is meant for use inside handle only.
    // Something thrown that is not a std::exception passes through to the caller.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        handle(error);
    }
}

} // namespace

// Narration and analytics

namespace {

// A null pointer stands for the shared log, so callers can write without a null check.
ConnectionLogManager& logOf(ConnectionLogManager* log) {
    return log ? *log : ConnectionLogManager::shared();
}

} // namespace

// Workspaces

void S3ViewModel::loadWorkspaces() {
    // Decodes the saved list, puts a copy aside if that fails, and then either adopts the list or
    // builds a new one. One bad entry makes the whole list count as unreadable. A key that does
    // not exist is no error, but it too leads to the recovery from stored connection lists before
    // a default workspace is made.
    const QString key = QString::fromLatin1(workspacesKey);
    std::vector<Workspace> loaded;
    bool unreadable = false;
    if (userDefaults_->contains(key)) {
        // Assumed unreadable until all entries are decoded. A value of the wrong type, invalid
        // JSON, a document that is not an array and an entry that throws then end in the same
        // state without a check for each.
        unreadable = true;
        if (const auto bytes = userDefaults_->data(key)) {
            // The last argument turns exceptions off: invalid JSON gives a discarded value, for
            // which is_array() is false.
            const auto document = nlohmann::json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false);
            if (document.is_array()) {
                try {
                    for (const auto& item : document)
                        loaded.push_back(Workspace::fromJson(item));
                    unreadable = false;
                } catch (const std::exception&) {
                    // Drops the entries decoded before the bad one, so that a partial list is not
                    // adopted and later saved over the full one.
                    loaded.clear();
                }
            }
        }
    }
    // Never replaced without a copy: the list is kept as it was, beside the new one.
    if (unreadable)
        userDefaults_->keepUnreadable(key, QString::fromLatin1(unreadableWorkspacesPrefix));
    // A well-formed but empty array arrives here as well, so there is at least one workspace
    // afterwards. Only an unreadable list is reported to the user.
    if (loaded.empty()) {
        if (!recoverWorkspaces())
            createDefaultWorkspace();
        if (unreadable)
            reportFailure(nullptr, "workspace.load", "Could not read workspaces",
                          "The saved workspace list could not be read. It was kept, and the workspaces of "
                          "your saved connections were restored.");
        return;
    }
    workspaces_ = loaded;
    // The stored id only counts if it parses and belongs to a workspace in the list; otherwise the
    // first workspace is opened.
    std::optional<Workspace> current;
    if (const auto stored = userDefaults_->text(QString::fromLatin1(currentWorkspaceIDKey))) {
        if (const auto id = core::Uuid::parse(stored->toStdString()))
            for (const auto& workspace : loaded)
                if (workspace.id == *id)
                    current = workspace;
    }
    setCurrentWorkspace(current ? current : loaded.front());
}

// Rebuilds the workspace list from the names of the stored keys, without reading the connection
// lists behind them. Names, icons and colours cannot be recovered this way and get default values.
// Returns false, with nothing changed, when no key carries a workspace id; the caller then creates
// the default workspace.
bool S3ViewModel::recoverWorkspaces() {
    // Each workspace keeps its connections under "SavedDataSources_" + its id: those ids are the
    // workspaces to bring back, so that every saved connection stays reachable.
    const QString prefix = QString::fromLatin1(dataSourcesKey) + QLatin1Char('_');
    std::vector<core::Uuid> ids;
    QStringList keys = userDefaults_->allKeys();
    // Sorting fixes the order, so the same stored keys give the same numbering and the same first
    // workspace each time.
    keys.sort();
    for (const QString& stored : keys) {
        if (!stored.startsWith(prefix))
            continue;
        // A suffix that is not an id is passed over. The search covers two keys whose suffixes
        // parse to the same id, which would otherwise produce two workspaces sharing one id.
        if (const auto id = core::Uuid::parse(stored.mid(prefix.size()).toStdString());
            id && std::find(ids.begin(), ids.end(), *id) == ids.end())
            ids.push_back(*id);
    }
    if (ids.empty())
        return false;
    const Workspace& shape = Workspace::defaultWorkspace();
    std::vector<Workspace> recovered;
    for (const core::Uuid& id : ids) {
        // The first is called "Recovered workspace" without a number. When the second is named,
        // the list holds one entry, so it becomes "Recovered workspace 2".
        const std::string name = recovered.empty() ? std::string("Recovered workspace")
                                                   : "Recovered workspace " + std::to_string(recovered.size() + 1);
        recovered.push_back(Workspace{id, name, shape.icon, std::nullopt, std::chrono::system_clock::now()});
    }
    workspaces_ = recovered;
    std::optional<Workspace> current;
    if (const auto stored = userDefaults_->text(QString::fromLatin1(currentWorkspaceIDKey)))
        if (const auto id = core::Uuid::parse(stored->toStdString()))
            for (const Workspace& workspace : recovered)
                if (workspace.id == *id)
                    current = workspace;
    setCurrentWorkspace(current ? current : recovered.front());
    saveWorkspaces();
    return true;
}

void S3ViewModel::createDefaultWorkspace() {
    const Workspace workspace = Workspace::defaultWorkspace();
    workspaces_ = std::vector<Workspace>{workspace};
    // Has to come before the copying loop: scopedKey is given only the base name, so the workspace
    // it scopes to is the current one.
    setCurrentWorkspace(workspace);
    saveWorkspaces();
    // Data of versions without workspaces lands in the default one; the unscoped keys stay.
    for (const char* base : workspaceBaseKeys) {
        const QString key = QString::fromLatin1(base);
        if (userDefaults_->contains(key))
            userDefaults_->setValue(scopedKey(base), userDefaults_->value(key));
    }
}

// Writes the complete list under one key. There is no entry per workspace, so each change to
// workspaces_ needs this call to survive a restart.
void S3ViewModel::saveWorkspaces() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& workspace : workspaces_.get())
        list.push_back(toJson(workspace));
    const std::string text = list.dump();
    userDefaults_->setData(QString::fromLatin1(workspacesKey),
                           QByteArray(text.data(), qsizetype(text.size())));
}

// Leaves the old workspace before the new one is loaded: open work is invalidated, the connection
// closed and the caches emptied, and only then does the current workspace change. The loaders
// after that read keys scoped to the current workspace, so they must not run earlier. Switching to
// the workspace that is already open does nothing.
void S3ViewModel::switchWorkspace(const Workspace& workspace) {
    if (currentWorkspace_ && currentWorkspace_->id == workspace.id)
        return;
    // Makes a loadAllBucketLists that is still waiting for the old workspace outdated. When it
    // resumes, it sees a newer switch and stops without writing into the new workspace's state.
    connectionStatus_->noteWorkspaceSwitch();
    disconnectDataSource();
    bucketCache_.clear();
    objectCache_.clear();
    bucketMetricsStore_ = {};
    folderCountCache_.clear();
    folderSizeCache_.clear();
    setCurrentWorkspace(workspace);
    loadDataSources();
    // The loaders keep what they hold when the new workspace has no document of their own.
    hiddenBuckets_.clear();
    pinnedBuckets_ = {};
    largeBuckets_->replaceStates({});
    bucketCustomDomains_.clear();
    loadExpandedDataSources();
    loadShowingHiddenBuckets();
    loadHiddenBuckets();
    loadPinnedBuckets();
    loadLargeBucketStates();
    loadBucketCustomDomains();
    expandAllWhenNoneExpanded();
    // Queued, so that loading starts from the event loop, after this method has returned and the
    // tree below has been rebuilt for the new workspace.
    QMetaObject::invokeMethod(
        this, [this] { loadAllBucketLists(); }, Qt::QueuedConnection);
    rebuildFileTree();
    recordEvent("workspace.switch");
}

// The workspace gets a random id and is saved at once, but it does not become the current one;
// opening it takes a separate switchWorkspace call.
void S3ViewModel::addWorkspace(std::string name, std::string icon, std::optional<std::string> color) {
    workspaces_.modify([&](std::vector<Workspace>& list) {
        list.push_back(Workspace{core::Uuid::random(), std::move(name), std::move(icon), std::move(color),
                                 std::chrono::system_clock::now()});
    });
    saveWorkspaces();
    recordEvent("workspace.add");
}

void S3ViewModel::updateWorkspace(const Workspace& workspace) {
    const auto& list = workspaces_.get();
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const Workspace& w) { return w.id == workspace.id; });
    if (found == list.end())
        return;
    // The entry was found through a const view of the list, so its position is what carries over
    // into modify(), which gives write access and notifies once.
    const auto index = std::size_t(found - list.begin());
    workspaces_.modify([&](std::vector<Workspace>& items) { items[index] = workspace; });
    // The current workspace is held as a copy of its own, so an edit of the open workspace has to
    // be applied there too, or the old name and icon would stay in use.
    if (currentWorkspace_ && currentWorkspace_->id == workspace.id)
        setCurrentWorkspace(workspace);
    saveWorkspaces();
}

// Works from what is hardest to replace to what is easiest: connection ids are read, their secrets
// removed from the secret store, and only then do the list entry and the scoped settings go. If
// either of the first two steps fails, the error is reported and the workspace stays listed, so
// the removal can be tried again.
void S3ViewModel::removeWorkspace(const core::Uuid& id) {
    recordEvent("workspace.remove");
    // The last workspace cannot be removed. The switch at the end depends on this, since it opens
    // front() of the remaining list.
    if (workspaces_->size() < 2)
        return;
    const auto& list = workspaces_.get();
    if (std::none_of(list.begin(), list.end(), [&](const Workspace& w) { return w.id == id; }))
        return;

    const QString listKey =
        QString::fromLatin1(dataSourcesKey) + QLatin1Char('_') + QString::fromStdString(id.toString());
    std::set<core::Uuid> ids;
    // No stored list means no connections, so ids stays empty and the removal goes on. A list that
    // exists but cannot be decoded stops it: deleting that list would lose the only record of
    // which secrets belong to the workspace.
    if (userDefaults_->contains(listKey)) {
        try {
            const auto bytes = userDefaults_->data(listKey);
            if (!bytes)
                throw core::json::DecodingError("the stored connection list is not text");
            const auto document =
                nlohmann::json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false);
            if (!document.is_array())
                throw core::json::DecodingError("the stored connection list is not a JSON array");
            for (const auto& item : document)
                ids.insert(DataSource::fromJson(item).id);
        } catch (const std::exception& error) {
            reportFailure(&error, "workspace.remove", "Could not remove workspace",
                          "The workspace connections could not be read. Nothing was removed.");
            return;
        }
    }
    try {
        dataSourceSecretStore_.removeSecrets(ids);
    } catch (const std::exception& error) {
        reportFailure(&error, "workspace.remove", "Could not remove workspace",
                      "The workspace credentials were not removed. Try again.");
        return;
    }
    workspaces_.modify([&](std::vector<Workspace>& items) {
        std::erase_if(items, [&](const Workspace& w) { return w.id == id; });
    });
    removeWorkspaceDefaults(id);
    saveWorkspaces();
    // The removed entry has already left the list, so front() is one of the remaining workspaces.
    // If the removed workspace was not the open one, nothing on screen has to change.
    if (currentWorkspace_ && currentWorkspace_->id == id)
        switchWorkspace(workspaces_->front());
}

// Deletes the base keys with this workspace's suffix and leaves the unscoped ones alone. The
// connection list must be among them: recoverWorkspaces builds workspaces from such keys, so a
// leftover one could bring a removed workspace back.
void S3ViewModel::removeWorkspaceDefaults(const core::Uuid& id) {
    const QString suffix = QLatin1Char('_') + QString::fromStdString(id.toString());
    for (const char* base : workspaceBaseKeys)
        userDefaults_->remove(QString::fromLatin1(base) + suffix);
}

// Loading connections

void S3ViewModel::loadDataSources() {
    // Migration, loading and reporting are kept apart on purpose of order: a failed migration is
    // only remembered, the list is still read and published, and the problems of both steps are
    // reported once the new list is in place.
    const DataSourcePersistence persistence(*userDefaults_, dataSourceSecretStore_);
    std::exception_ptr migrationFailure;
    try {
        // Also moves secrets that older lists held inline into the keyring and rewrites those lists.
        persistence.migrateLegacyCredentials();
    } catch (const std::exception&) {
        migrationFailure = std::current_exception();
    }
    DataSourcePersistence::LoadResult loaded = persistence.load(scopedDataSourcesKey());
    useLoadedDataSources(std::move(loaded.dataSources));
    reportDataSourceLoad(migrationFailure, loaded.unreadable.has_value(), loaded.secretFailure);
}

void S3ViewModel::useLoadedDataSources(std::vector<DataSource> loaded) {
    connectionStatus_->reset();

    // Puts pinned connections first and keeps the saved order inside both groups: with B and D
    // pinned, A, B, C, D becomes B, D, A, C. toggleDataSourcePin relies on this grouping when it
    // looks for the border between pinned and unpinned entries.
    std::stable_partition(loaded.begin(), loaded.end(), [](const DataSource& d) { return d.isPinned; });
    dataSources_ = std::move(loaded);
}

void S3ViewModel::reportDataSourceLoad(const std::exception_ptr& migrationFailure, bool unreadable,
                                       const std::exception_ptr& secretFailure) {
    // The three problems are independent, so one load can report several. Each report overwrites
    // errorMessage_, which therefore ends up with the last of them, while each also raises its own
    // notification.
    if (migrationFailure)
        withError(migrationFailure, [&](const std::exception& error) {
            reportFailure(&error, "connection.credentials.migrate", "Could not secure connections",
                          "Some credentials could not be moved to the keyring. Their existing data was kept.");
        });
    if (unreadable)
        reportFailure(nullptr, "connection.load", "Could not read all connections",
                      "Some saved connections could not be read. The stored list was kept.");
    if (secretFailure)
        withError(secretFailure, [&](const std::exception& error) {
            reportFailure(&error, "connection.credentials.load", "Could not load credentials",
                          "Some connection credentials could not be read from the keyring. Try again.");
        });
}

// Connection list editing and persistence

bool S3ViewModel::persistDataSources() {
    // Turns a failed save into a report and a false result. The list in memory is not rolled back
    // here; that is left to the caller, who still holds the value from before the change.
    try {
        DataSourcePersistence(*userDefaults_, dataSourceSecretStore_)
            .save(dataSources_, scopedDataSourcesKey());
        return true;
    } catch (const std::exception& error) {
        reportFailure(&error, "connection.persist", persistFailureTitle, persistFailureMessage);
        return false;
    }
}

// Records the error, sets the browser's error line and raises a notification. The error may be
// null, for problems that were found by a check and not thrown. The event name goes to the record,
// while title and message are what the user reads.
void S3ViewModel::reportFailure(const std::exception* error, std::string_view event, const std::string& title,
                                const std::string& message) {
    recordError(event, error, {});
    errorMessage_ = message;
    notificationManager_->error(QString::fromStdString(title), QString::fromStdString(message),
                                NotificationManager::defaultId, 0);
}

// Drops a connection's listings from memory and starts the removal of its database rows.
void S3ViewModel::purgeCachedListings(const core::Uuid& id) {
    bucketCache_.erase(id);
    bucketCacheMetadata_.erase(id);
    // Keys of the object caches start with the connection's id and an underscore, so one prefix
    // test catches the listings of all its buckets. The bucket caches are keyed by the id alone.
    const std::string prefix = id.toString() + "_";
    std::erase_if(objectCache_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    std::erase_if(objectCacheMetadata_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    clearConnectionCacheTask(id);
}

namespace {

AnalyticsProperties savedEventProperties(const std::string& provider, const S3Credentials& credentials) {
    // Endpoint and bucket names are reduced to yes or no, so neither value enters the event. An
    // allowlist that is present but empty counts as not used.
    return {{"provider", provider},
            {"auth_method", authMethodLabel(credentials)},
            {"uses_custom_endpoint", hasCustomEndpoint(credentials)},
            {"uses_bucket_allowlist", credentials.bucketNames && !credentials.bucketNames->empty()}};
}

} // namespace

// What is open when a save starts, put back when the save's connect does not go through.
struct S3ViewModel::OpenState {
    std::optional<DataSource> dataSource;
    // Shared ownership keeps the earlier service alive during the save's connect, even if a
    // failure makes the view model drop its own pointer to it.
    std::shared_ptr<S3Service> service;
    std::optional<S3Credentials> credentials;
    std::vector<S3BucketSummary> buckets;
    std::optional<S3BucketSummary> bucket;
    std::optional<core::Uuid> bucketDataSourceId;
    std::vector<S3ObjectSummary> objects;
    bool connected = false;
    std::string providerName;

    static OpenState of(const S3ViewModel& model) {
        // The values are listed in the order of the members. A new member has to be added at the
        // same position here and also be written back in restore(), or it is lost when a save
        // fails.
        return OpenState{
            model.currentDataSource(), model.s3Service(),      model.credentials(),
            model.buckets(),           model.selectedBucket(), model.selectedBucketDataSourceId(),
            model.objects(),           model.isConnected(),    model.providerName()};
    }

    // `reopen`: a connection that was still connecting when the save started connects again.
    void restore(S3ViewModel& model, bool reopen) const {
        // Puts back all values of the snapshot, with service and credentials changed together
        // through useService. The tree is rebuilt only after that, so it is not drawn from a mix
        // of old and new state.
        model.currentDataSource_ = dataSource;
        model.useService(service, credentials);
        model.providerName_ = providerName;
        model.buckets_ = buckets;
        model.selectedBucket_ = bucket;
        model.selectedBucketDataSourceId_ = bucketDataSourceId;
        model.objects_ = objects;
        model.isConnected_ = connected;
        model.rebuildFileTree();
        // A connection without a service had not finished connecting when the snapshot was taken.
        // The save's own connect took a newer ticket and so made that attempt outdated; without a
        // new one the connection would stay on screen unconnected.
        if (reopen && dataSource && !service) {
            // Copied, because this snapshot is a local of the save and can be gone when the queued
            // call runs.
            const DataSource again = *dataSource;
            QMetaObject::invokeMethod(
                &model,
                [&model, again, selected = bucket] {
                    // Checked when the call runs, not when it is queued: another connection may
                    // have been opened in between, or this one may have got a service already.
                    if (model.currentDataSourceId() == again.id && !model.s3Service())
                        model.switchDataSource(again, selected);
                },
                Qt::QueuedConnection);
        }
    }
};

// Takes one of two routes. If the edited connection is open, the new credentials have to connect
// first, and the entry is written only after that. If it is not open, the entry is written without
// contacting a server. The result is true only when the changed list was saved.
QCoro::Task<bool> S3ViewModel::updateDataSource(DataSource dataSource, std::string name,
                                                S3Credentials credentials,
                                                std::optional<std::string> customDomainURL,
                                                std::optional<std::string> providerName, ConnectionRun run) {
    // Becomes null when the view model is destroyed, which can happen while the coroutine is
    // suspended. It has to be tested after the await, before a member is used.
    QPointer<S3ViewModel> self(this);
    const std::string provider =
        resolveProviderName(credentials, providerName ? providerName : dataSource.providerName);
    recordEvent("connection.update", {{"provider", provider},
                                      {"auth_method", authMethodLabel(credentials)},
                                      {"has_custom_domain", customDomainURL && !customDomainURL->empty()}});
    const auto index = indexOf(dataSources_, dataSource.id);
    if (!index) {
        errorMessage_ = std::string("Connection not found");
        co_return false;
    }
    const DataSource previous = dataSources_.get()[*index];
    const std::optional<DataSource> current = currentDataSource_.get();

    // The form does not edit the session token: a key that stays keeps its token.
    if (!hasText(credentials.sessionToken) && credentials.accessKeyId == previous.credentials.accessKeyId &&
        !hasText(credentials.profileName))
        credentials.sessionToken = previous.credentials.sessionToken;

    DataSource updated = previous;
    updated.name = std::move(name);
    updated.credentials = credentials;
    updated.providerName = provider;
    updated.customDomainURL = std::move(customDomainURL);
    updated.lastConnected = std::chrono::system_clock::now();
    const core::Uuid id = updated.id;
    // Bucket lists still being fetched with the stored credentials are dropped when they arrive.
    noteDataSourceEdited(id);
    // Read right after the edit was noted, so it stands for this very edit. A later edit or the
    // removal of the connection makes it outdated, and that is tested once the connect returns.
    const RequestOrder::Ticket edit = dataSourceEditTicket(id);
    // The cached bucket list and its age are copied before the purge, so that a failed connect can
    // put them back without another fetch. Object listings are purged without such a copy.
    const auto storedList = bucketCache_.find(id);
    const std::optional<std::vector<S3BucketSummary>> storedBuckets =
        storedList == bucketCache_.end() ? std::nullopt : std::optional(storedList->second);
    const auto storedMetadata = bucketCacheMetadata_.find(id);
    const std::optional<CacheMetadata> storedAge =
        storedMetadata == bucketCacheMetadata_.end() ? std::nullopt : std::optional(storedMetadata->second);
    purgeCachedListings(id);

    // Puts the new entry in the list, saves, and puts the old entry back if saving fails. The
    // index is looked up again because the list can be reordered or shortened during the connect.
    // The id must still be listed when this is called: one call site checks it just before, the
    // other has not waited since its own check.
    const auto write = [this, id, provider, &credentials](const DataSource& entry, const DataSource& before,
                                                          bool isCurrent) {
        const auto at = indexOf(dataSources_, id);
        dataSources_.modify([&](std::vector<DataSource>& list) { list[*at] = entry; });
        if (isCurrent)
            currentDataSource_ = entry;
        if (!persistDataSources()) {
            dataSources_.modify([&](std::vector<DataSource>& list) { list[*at] = before; });
            // The open connection runs on credentials that could not be saved. It is closed, so
            // that what is open and what is stored do not drift apart.
            if (isCurrent)
                disconnectDataSource();
            return false;
        }
        removeBucketCustomDomains(id);
        sendCaptured(captureEvent_, "connection.saved", savedEventProperties(provider, credentials));
        return true;
    };

    if (current && current->id == id) {
        const OpenState open = OpenState::of(*this);
        // Current before the connect, so that checks on the current connection, such as whether it
        // uses single sign-on, see the new credentials. The list keeps the stored entry until the
        // connect has gone through.
        currentDataSource_ = updated;
        const std::optional<std::string> connectProvider = provider;
        auto connecting = connect(credentials, connectProvider, true, run);
        const bool ok = co_await std::move(connecting);
        if (!self)
            co_return false;
        // A newer edit or the removal of the connection decides now: nothing is written or restored.
        if (!isEditCurrent(id, edit) || !indexOf(dataSources_, id))
            co_return false;
        // The token is tested beside the result, so a cancelled save is undone even where the
        // connect itself reported success.
        if (!ok || run.cancel.isCancelled()) {
            // The stored connection comes back as it was open, with its service, credentials and list.
            if (storedBuckets && !bucketCache_.contains(id)) {
                // Runs only when the cache holds nothing for the connection. An entry found there
                // was stored after the purge and is newer than the copy.
                bucketCache_[id] = *storedBuckets;
                if (storedAge)
                    bucketCacheMetadata_[id] = *storedAge;
                persistBucketCache(id);
            }
            // If another connection was opened during the connect, the screen belongs to that one
            // and nothing is put back over it.
            if (currentDataSourceId() == id) {
                OpenState stored = open;
                // The snapshot's connection is replaced by the entry as the list has it now, so a
                // change made during the connect, such as a toggled pin, is not undone on screen.
                stored.dataSource = dataSources_.get()[*indexOf(dataSources_, id)];
                stored.restore(*this, run.cancel.isCancelled());
            }
            co_return false;
        }
        co_return write(updated, previous, true);
    }
    co_return write(updated, previous, false);
}

// Saves only what has connected. If the name is already in the list, that connection takes over
// the new settings; otherwise a new entry is appended. On both routes the connection is made
// current first, since connect() ties its request to the current connection, and the earlier state
// comes back if the connect fails while it is still current.
QCoro::Task<bool> S3ViewModel::addDataSource(std::string name, S3Credentials credentials,
                                             std::optional<std::string> customDomainURL,
                                             std::optional<std::string> providerName, ConnectionRun run) {
    QPointer<S3ViewModel> self(this);
    // Clears the note left by an earlier save. It is set again only at the end of the route that
    // replaces a connection of the same name.
    connectionStatus_->noteReplacedBySave(std::nullopt);
    const auto& list = dataSources_.get();
    const auto sameName =
        std::find_if(list.begin(), list.end(), [&](const DataSource& d) { return d.name == name; });
    // A provider given by the caller wins, then the one stored with the connection of the same
    // name. With neither, resolveProviderName decides from the credentials.
    std::optional<std::string> givenProvider = providerName;
    if (!givenProvider && sameName != list.end())
        givenProvider = sameName->providerName;
    const std::string provider = resolveProviderName(credentials, givenProvider);
    const bool hasCustomDomain = customDomainURL && !customDomainURL->empty();
    recordEvent("connection.save", {{"provider", provider},
                                    {"auth_method", authMethodLabel(credentials)},
                                    {"has_custom_domain", hasCustomDomain}});
    const auto capture = [this](std::string_view event, const AnalyticsProperties& properties) {
        sendCaptured(captureEvent_, event, properties);
    };
    // What is open now stays open unless the saved connection connects.
    const OpenState open = OpenState::of(*this);

    if (sameName != list.end()) {
        // The save replaces the target of the connection of that name, and only once the new
        // credentials have listed the buckets themselves.
        const DataSource previous = *sameName;
        const core::Uuid id = previous.id;
        // Noted before the connect, so that bucket lists still being loaded with the stored
        // credentials find their ticket outdated and are dropped.
        noteDataSourceEdited(id);
        const RequestOrder::Ticket edit = dataSourceEditTicket(id);
        currentDataSource_ = previous;
        ConnectionRun fullRun = run;
        // Without this, credentials equal to the stored ones could take the cached path of
        // connect(), which reports success before any buckets have been listed.
        fullRun.requireListing = true;
        const std::optional<std::string> connectProvider = provider;
        auto connecting = connect(credentials, connectProvider, true, fullRun);
        const bool ok = co_await std::move(connecting);
        if (!self)
            co_return false;
        const auto index = indexOf(dataSources_, id);
        if (!index || !isEditCurrent(id, edit))
            co_return false;
        if (!ok || run.cancel.isCancelled()) {
            if (currentDataSourceId() == id)
                open.restore(*this, run.cancel.isCancelled());
            co_return false;
        }
        // Starts from the entry as the list has it now, not from previous, so a pin changed during
        // the connect survives. Only the credentials, the provider, the custom domain and the time
        // of the last connection are replaced; id and name stay.
        DataSource replaced = dataSources_.get()[*index];
        const DataSource before = replaced;
        replaced.credentials = credentials;
        replaced.providerName = provider;
        replaced.customDomainURL = customDomainURL;
        replaced.lastConnected = std::chrono::system_clock::now();
        dataSources_.modify([&](std::vector<DataSource>& items) { items[*index] = replaced; });
        currentDataSource_ = replaced;
        // A failed save puts the earlier entry back in the list and closes the connection, which
        // by now runs on the new credentials.
        if (!persistDataSources()) {
            dataSources_.modify([&](std::vector<DataSource>& items) { items[*index] = before; });
            disconnectDataSource();
            co_return false;
        }
        removeBucketCustomDomains(id);
        expandedDataSources_.modify([&](std::set<core::Uuid>& ids) { ids.insert(id); });
        saveExpandedDataSources();
        capture("connection.saved", savedEventProperties(provider, credentials));
        connectionStatus_->noteReplacedBySave(replaced);
        const ConnectionLogManager& log = logOf(connectionStatus_->connectionLog());
        if (const auto attempt = run.attempt ? run.attempt : log.openAttemptId())
            logOf(connectionStatus_->connectionLog())
                .addLog(*attempt, "Updated existing connection", LogStatus::success,
                        "A connection named \u201c" + replaced.name +
                            "\u201d already existed; it now uses these settings.");
        co_return true;
    }

    DataSource added{core::Uuid::random(),
                     std::move(name),
                     credentials,
                     provider,
                     customDomainURL,
                     std::chrono::system_clock::now(),
                     false,
                     std::nullopt};
    const core::Uuid id = added.id;
    // Current, but not in dataSources_ yet. The entry is appended only after the connect, so a
    // failed attempt has nothing to undo in the stored list.
    currentDataSource_ = added;
    const std::optional<std::string> connectProvider = provider;
    auto connecting = connect(credentials, connectProvider, true, run);
    const bool ok = co_await std::move(connecting);
    if (!self)
        co_return false;
    // Another connection may have been opened during the connect. In that case a failure does not
    // put the earlier state back over it, and a success does not replace it.
    const bool stillCurrent = currentDataSourceId() == id;
    if (!ok || run.cancel.isCancelled()) {
        if (stillCurrent)
            open.restore(*this, run.cancel.isCancelled());
        // The id was made for this attempt and does not enter the list, so whatever the connect
        // left in memory under it is removed here.
        bucketCache_.erase(id);
        bucketCacheMetadata_.erase(id);
        clearBucketLoadError(id);
        co_return false;
    }
    added.lastConnected = std::chrono::system_clock::now();
    dataSources_.modify([&](std::vector<DataSource>& items) { items.push_back(added); });
    if (stillCurrent)
        currentDataSource_ = added;
    if (!persistDataSources()) {
        // Removes by id and not from the end, so the right entry goes whatever its position.
        dataSources_.modify([&](std::vector<DataSource>& items) {
            std::erase_if(items, [&](const DataSource& d) { return d.id == id; });
        });
        disconnectDataSource();
        co_return false;
    }
    expandAllWhenNoneExpanded();
    expandedDataSources_.modify([&](std::set<core::Uuid>& ids) { ids.insert(id); });
    saveExpandedDataSources();
    capture("connection.saved", savedEventProperties(provider, credentials));
    co_return true;
}

// Stored data goes first. If that throws, the list in memory is untouched and the connection stays
// as it was. Only after it has succeeded are running loads made outdated, the watchdog stopped,
// the error and the caches cleared, and the connection closed if it was the open one.
void S3ViewModel::removeDataSource(const DataSource& dataSource) {
    recordEvent("connection.remove", {{"provider", dataSource.providerName}});
    // Copied, because the parameter may refer to an element of the list that is replaced below, or
    // to the current connection, which disconnectDataSource resets.
    const core::Uuid id = dataSource.id;
    std::vector<DataSource> remaining = dataSources_;
    std::erase_if(remaining, [&](const DataSource& d) { return d.id == id; });
    try {
        DataSourcePersistence(*userDefaults_, dataSourceSecretStore_)
            .remove({id}, dataSources_, scopedDataSourcesKey());
    } catch (const std::exception& error) {
        reportFailure(&error, "connection.remove", "Could not remove connection",
                      "The connection and its credentials were not removed. Try again.");
        return;
    }
    dataSources_ = std::move(remaining);
    // Loads, connects and saves of the connection still running stop when they return.
    noteDataSourceEdited(id);
    stopBucketListWatchdog(id);
    clearBucketLoadError(id);
    purgeCachedListings(id);
    expandedDataSources_.modify([&](std::set<core::Uuid>& ids) { ids.erase(id); });
    saveExpandedDataSources();
    if (currentDataSource_.get() && currentDataSource_.get()->id == id)
        disconnectDataSource();
    notificationManager_->success(QStringLiteral("Connection removed"), std::nullopt, std::nullopt,
                                  NotificationManager::defaultId, 3);
}

// Shows the cached buckets at once and connects afterwards, so the sidebar does not wait for the
// network. Both parameters are taken by value, because the coroutine runs on after the caller's
// arguments are gone. The connection is marked as expanded only if the connect succeeds.
QCoro::Task<> S3ViewModel::switchDataSource(DataSource dataSource, std::optional<S3BucketSummary> bucket) {
    QPointer<S3ViewModel> self(this);
    recordEvent("connection.switch",
                {{"provider", dataSource.providerName}, {"preserve_bucket", bucket.has_value()}});
    std::vector<S3BucketSummary> cached;
    // While the connection needs a login, its cached list is left out and it opens without
    // buckets.
    if (!connectionStatus_->requiresLogin(dataSource.id)) {
        if (const auto found = bucketCache_.find(dataSource.id); found != bucketCache_.end()) {
            // What the sidebar shows: hidden buckets only while the connection shows them.
            const auto hidden = hiddenBuckets_.find(dataSource.id);
            const bool showHidden = showingHiddenBuckets_->contains(dataSource.id);
            for (const auto& summary : found->second)
                if (showHidden || hidden == hiddenBuckets_.end() || !hidden->second.contains(summary.name))
                    cached.push_back(summary);
        }
    }
    showCachedBuckets(std::move(cached), bucket, dataSource);
    if (areStoredSecretsPending()) {
        // The cached list is on screen; the connect waits for the connection's secrets.
        auto secrets = storedSecretsLoaded();
        co_await std::move(secrets);
        // Another connection may have been chosen while the secrets were loading; this switch then
        // has no claim to the screen any more.
        if (!self || currentDataSourceId() != dataSource.id)
            co_return;
        const auto index = indexOf(dataSources_, dataSource.id);
        if (!index)
            co_return;
        // Read again from the list, since the copy passed in may date from before the secrets were
        // filled in.
        dataSource = dataSources_.get()[*index];
    }
    const std::optional<std::string> connectProvider = dataSource.providerName;
    // The false argument keeps the events for a successful or failed connect from being sent; the
    // flows that save a connection pass true.
    auto connecting = connect(dataSource.credentials, connectProvider, false);
    const bool ok = co_await std::move(connecting);
    if (!self || !ok)
        co_return;
    expandedDataSources_.modify([&](std::set<core::Uuid>& ids) { ids.insert(dataSource.id); });
    saveExpandedDataSources();
}

void S3ViewModel::showCachedBuckets(std::vector<S3BucketSummary> list,
                                    const std::optional<S3BucketSummary>& bucket,
                                    const DataSource& dataSource) {
    // The service in use belongs to the connection left: nothing may reach its server from here on.
    if (currentDataSourceId() != dataSource.id)
        useService(nullptr, std::nullopt);
    buckets_ = std::move(list);
    if (!bucket)
        selectedBucket_ = std::nullopt;
    objects_ = {};
    previewObject_ = std::nullopt;
    isLoadingObjects_ = true;
    // Must be set before the caller goes on to connect(), which takes the id of the current
    // connection into its request and drops its result if that id changes.
    currentDataSource_ = dataSource;
    rebuildFileTree();
}

void S3ViewModel::toggleDataSourcePin(const DataSource& dataSource) {
    recordEvent("connection.toggle_pin", {{"provider", dataSource.providerName}});
    const std::vector<DataSource> snapshot = dataSources_;
    const auto index = indexOf(snapshot, dataSource.id);
    if (!index)
        return;
    std::vector<DataSource> list = snapshot;
    DataSource entry = list[*index];
    entry.isPinned = !entry.isPinned;
    entry.pinnedAt = entry.isPinned ? std::optional(std::chrono::system_clock::now()) : std::nullopt;
    // The entry is taken out and put in front of the first unpinned one: newly pinned it becomes
    // the last pinned entry, newly unpinned the first unpinned one. With A and B pinned in A, B,
    // C, D, pinning D gives A, B, D, C, and unpinning A gives B, A, C, D. Where no unpinned entry
    // is left, it goes to the end.
    list.erase(list.begin() + std::ptrdiff_t(*index));
    const auto border =
        std::find_if(list.begin(), list.end(), [](const DataSource& d) { return !d.isPinned; });
    list.insert(border, entry);
    dataSources_ = std::move(list);
    if (!persistDataSources())
        dataSources_ = snapshot;
}

// Reorders inside the pinned or the unpinned group. A move across the border is refused, as it
// would break the rule that pinned connections come first. The result is false for equal ids, an
// unknown id, a move between groups and a failed save, and in each case the old order stands.
bool S3ViewModel::moveDataSource(const core::Uuid& sourceId, const core::Uuid& targetId) {
    recordEvent("connection.reorder");
    if (sourceId == targetId)
        return false;
    const std::vector<DataSource> snapshot = dataSources_;
    const auto source = indexOf(snapshot, sourceId);
    const auto target = indexOf(snapshot, targetId);
    if (!source || !target)
        return false;
    const bool pinned = snapshot[*source].isPinned;
    if (pinned != snapshot[*target].isPinned)
        return false;
    std::vector<DataSource> group;
    for (const auto& entry : snapshot)
        if (entry.isPinned == pinned)
            group.push_back(entry);
    // The target's position is taken before the moved entry is erased, so that entry lands on the
    // place the target had. In A, B, C, D, moving A to C gives B, C, A, D, and moving D to B gives
    // A, D, B, C.
    const auto t = *indexOf(group, targetId);
    const auto s = *indexOf(group, sourceId);
    DataSource moved = group[s];
    group.erase(group.begin() + std::ptrdiff_t(s));
    group.insert(group.begin() + std::ptrdiff_t(std::min(t, group.size())), std::move(moved));
    std::vector<DataSource> rebuilt;
    std::size_t next = 0;
    // Walks the old order and fills the places of the moved group from the rearranged one, so that
    // entries of the other group stay exactly where they were.
    for (const auto& entry : snapshot)
        rebuilt.push_back(entry.isPinned == pinned ? group[next++] : entry);
    dataSources_ = std::move(rebuilt);
    if (persistDataSources())
        return true;
    dataSources_ = snapshot;
    return false;
}

void S3ViewModel::disconnectDataSource() {
    // A reference to the live field, not a copy. The provider and the id are therefore read before
    // the field is reset further down.
    const auto& current = currentDataSource_.get();
    recordEvent("connection.disconnect",
                {{"provider", current ? current->providerName : providerName_.get()}});
    connectionStatus_->nextConnect(); // a connect still running applies nothing
    // Passing nothing for both leaves the background actor without a service, so the views cannot
    // reach the old server while the rest of the state is being cleared.
    useService(nullptr, std::nullopt);
    if (current) {
        const core::Uuid id = current->id;
        connectionStatus_->forgetFreshSSOBucketList(id);
    }
    buckets_ = {};
    selectedBucket_ = std::nullopt;
    objects_ = {};
    previewObject_ = std::nullopt;
    isConnected_ = false;
    currentDataSource_ = std::nullopt;
    errorMessage_ = std::nullopt;
    stopAllBucketListWatchdogs();
    rebuildFileTree();
}

// Test connection

QCoro::Task<S3ViewModel::TestConnectionResult>
S3ViewModel::testConnection(S3Credentials credentials, std::optional<std::string> providerName,
                            ConnectionRun run) {
    // Tries the credentials with a service of its own. It does not call useService and leaves the
    // current connection, the bucket list and the caches as they are, so a test can run while
    // another connection is open. Its outcome goes to the caller, the connection log and the event
    // records.
    QPointer<S3ViewModel> self(this);
    ConnectionLogManager* const log = &logOf(connectionStatus_->connectionLog());
    // The attempt is settled once, at the start. An id given by the caller wins over the log's
    // open one, and entries written after an await still go to the attempt the test began with.
    // With neither, narrate does nothing.
    const std::optional<core::Uuid> attempt = run.attempt ? run.attempt : log->openAttemptId();
    const auto narrate = [log, attempt](std::string step, LogStatus status,
                                        std::optional<std::string> details) {
        if (attempt)
            log->addLog(*attempt, std::move(step), status, std::move(details));
    };
    const std::string provider = resolveProviderName(credentials, providerName);
    const AnalyticsProperties properties{{"provider", provider},
                                         {"auth_method", authMethodLabel(credentials)}};
    recordEvent("connection.test", properties);

    // Stays empty until the service exists. That tells a failed creation from a failed listing:
    // only the second has a request that can be recorded.
    std::optional<SteadyClock::time_point> listingStart;
    const auto testStart = SteadyClock::now();
    narrate("Test connection started", LogStatus::info,
            "Test configuration:\n- Region: " + credentials.region +
                "\n- Endpoint: " + credentials.endpoint.value_or("default AWS endpoint") + "\n- Auth: " +
                (credentials.profileName ? "Profile (" + *credentials.profileName + ")"
                                         : std::string("Access Keys")) +
                "\n- Access Key: " + accessKeyPreview(credentials.accessKeyId));
    const auto serviceStart = SteadyClock::now();
    narrate("Creating test S3 service instance", LogStatus::info,
            "Initializing S3Client with provided credentials");

    std::exception_ptr failure;
    std::vector<S3BucketSummary> listed;
    try {
        auto creating = ServiceStep::run(makeService(serviceFactory_, credentials), core::CancellationToken(),
                                         connectionStatus_->timeLimits().connectStep, serviceTimeout());
        const std::shared_ptr<S3Service> service = co_await std::move(creating);
        if (!self || run.cancel.isCancelled())
            co_return TestConnectionResult{false, {}};
        narrate("Test S3 service created", LogStatus::success,
                "Service initialized in " + seconds(SteadyClock::now() - serviceStart) + "s");
        listingStart = SteadyClock::now();
        narrate("Attempting to list buckets", LogStatus::info, "Calling ListBuckets API");
        // One token goes both into the request and to the step around it, so that a cancel made by
        // the step reaches the listing that is still running.
        const core::CancellationToken listCancel;
        auto listing =
            ListingStep::run([service, listCancel] { return service->listBuckets(listCancel); }, listCancel,
                             connectionStatus_->timeLimits().connectStep, listingTimeout());
        listed = co_await std::move(listing);
    } catch (const core::CancellationError&) {
        // An empty message marks a test that was cut short, as opposed to one that failed and has
        // something to tell the user.
        co_return TestConnectionResult{false, {}};
    } catch (const std::exception&) {
        // Only kept here and reported further down, once it is certain that the view model still
        // exists and the test was not cancelled.
        failure = std::current_exception();
    }
    if (!self || run.cancel.isCancelled())
        co_return TestConnectionResult{false, {}};

    if (!failure) {
        // Without a failure the listing has run, so listingStart is set.
        const double responseTime = secondsSince(*listingStart);
        const auto total = SteadyClock::now() - testStart;
        const std::string count = std::to_string(listed.size());
        recordListBucketsRequest(credentials, 200, "Buckets: " + count, nullptr, responseTime, attempt);
        narrate("Test connection successful", LogStatus::success,
                "Test results:\n- Buckets found: " + count +
                    "\n- API response time: " + seconds(responseTime) +
                    "s\n- Total test time: " + seconds(total) + "s\n- Connection verified: true");
        co_return TestConnectionResult{true, "Connection successful!"};
    }

    TestConnectionResult result;
    withError(failure, [&](const std::exception& error) {
        recordError("connection.test", &error, properties);
        const std::optional<std::string> body = S3Service::errorResponseBody(error);
        const ConnectionErrorType type = ConnectionErrorResolution::classify(
            ConnectionErrorEvidence::from(error, body), ConnectionFailureStage::bucketListing,
            credentials.bucketNames);
        const std::string friendly(message(type));
        if (listingStart)
            recordListBucketsRequest(credentials, std::nullopt, body, &error, secondsSince(*listingStart),
                                     attempt);
        const std::string details =
            "Test failure details:\n- Error type: " + typeName(error) +
            "\n- Description: " + BucketListRequestCapture::localizedDescription(error) +
            "\n- Is Permission Error: " +
            (type == ConnectionErrorType::cannotListBuckets ? "true" : "false") +
            "\n- Friendly Message: " + friendly +
            "\n- Debug info: " + BucketListRequestCapture::debugDescription(error) + "\n" +
            (body ? "- Response body: " + *body : std::string()) + "\n- Region: " + credentials.region +
            "\n- Endpoint: " + credentials.endpoint.value_or("default") +
            "\n- Auth method: " + (credentials.profileName ? "Profile" : "Access Keys") +
            "\n\nTroubleshooting:\n- Verify credentials are correct\n- Check network connectivity\n- Confirm "
            "endpoint "
            "is accessible\n- Validate region is correct for endpoint\n- If 'Access Denied', try disabling "
            "'Load all "
            "buckets'";
        narrate("Test connection failed", LogStatus::error, details);
        result = TestConnectionResult{false, friendly};
    });
    co_return result;
}

// Connect flow and bucket-list loading

QCoro::Task<bool> S3ViewModel::connect(S3Credentials credentials, std::optional<std::string> name,
                                       bool outcomeEvents, ConnectionRun run) {
    // Reaches the connected state on one of two routes. With a usable cached list the service is
    // created, the cached buckets are shown and a refresh is queued. Otherwise the service is
    // created and the buckets are listed, both under a time limit and a watchdog. On either route
    // the new service goes into use only after the last await, and only if superseded() finds the
    // request still valid.
    QPointer<S3ViewModel> self(this);
    ConnectionLogManager* const log = &logOf(connectionStatus_->connectionLog());
    const std::optional<core::Uuid> attempt = run.attempt ? run.attempt : log->openAttemptId();
    const auto narrate = [log, attempt](std::string step, LogStatus status,
                                        std::optional<std::string> details) {
        if (attempt)
            log->addLog(*attempt, std::move(step), status, std::move(details));
    };
    const auto capture = [this](std::string_view event, const AnalyticsProperties& properties) {
        sendCaptured(captureEvent_, event, properties);
    };

    const std::string resolved = resolveProviderName(credentials, name);
    recordEvent("connection.connect",
                {{"provider", resolved}, {"auth_method", authMethodLabel(credentials)}});
    // Everything this connect applies after an await goes through its request: the connection, the
    // credentials and the numbers it was asked under.
    const ConnectionRequest request = beginConnectionRequest(credentials, run);
    const std::optional<core::Uuid> requestedId = request.dataSourceId;
    // The pointer is tested first, because isCurrentRequest is a call on the view model. The
    // reference to request holds, since both live in the frame of this coroutine.
    const auto superseded = [self, &request] { return !self || !self->isCurrentRequest(request); };
    providerName_ = resolved;
    errorMessage_ = std::nullopt;
    const std::string provider = resolved;

    narrate("Detected provider: " + provider, LogStatus::info,
            "Configuration:\n- Region: " + credentials.region +
                "\n- Endpoint: " + credentials.endpoint.value_or("default") +
                "\n- Profile: " + credentials.profileName.value_or("none") +
                "\n- Access Key: " + accessKeyPreview(credentials.accessKeyId));

    // A forced expiry is answered here, before a service is created or a request sent. The false
    // result makes the callers treat it like a failed connect.
    if (currentDataSource_.get() && isSSOExpiryForced(currentDataSource_.get()->id)) {
        handleSSOExpired(*currentDataSource_.get(), "Your SSO session expired. Log in again.");
        co_return false;
    }
    if (hasText(credentials.profileName))
        logSSODiagnostics(*credentials.profileName, attempt);

    const std::optional<DataSource> current = currentDataSource_.get();
    const auto cachedList = current ? bucketCache_.find(current->id) : bucketCache_.end();
    // A cached list stands for the stored credentials only: changed ones are always checked.
    const bool cachedPath = current && !run.requireListing && !isSSODataSource(*current) &&
                            cachedList != bucketCache_.end() && current->credentials == credentials;

    // Single sign-on connections do not get here even with a cached list: they contact the server,
    // which is where an expired token shows.
    if (cachedPath) {
        const DataSource connection = *current;
        // Copied before the first await. Other code may change bucketCache_ while this waits,
        // after which the iterator must not be used.
        const std::vector<S3BucketSummary> list = cachedList->second;
        narrate("Using cached bucket list", LogStatus::info,
                "Cache info:\n- Data source ID: " + connection.id.toString() +
                    "\n- Cached buckets: " + std::to_string(list.size()));
        const auto start = SteadyClock::now();
        narrate("Initializing S3 service with cached data", LogStatus::info,
                "Service configuration:\n- Provider: " + provider +
                    "\n- Using cached credentials: true\n- Background actor: initializing");
        std::exception_ptr failure;
        std::shared_ptr<S3Service> service;
        try {
            auto creating = ServiceStep::run(makeService(serviceFactory_, credentials));
            service = co_await std::move(creating);
        } catch (const core::CancellationError&) {
            co_return false;
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        // Tested before the failure is looked at, so an outdated connect does not report its error
        // over a newer one.
        if (superseded())
            co_return false;
        if (failure) {
            withError(failure, [&](const std::exception& error) {
                recordError(
                    "connection.connect", &error,
                    {{"provider", providerName_.get()}, {"auth_method", authMethodLabel(credentials)}});
                const ConnectionErrorResolution resolution =
                    errorResolution(error, credentials, providerName_.get(), ConnectionFailureStage::general);
                narrate("Failed to initialize S3 service", LogStatus::error,
                        "Error details:\n- Type: " + typeName(error) +
                            "\n- Description: " + BucketListRequestCapture::localizedDescription(error) +
                            "\n- Debug: " + BucketListRequestCapture::debugDescription(error) +
                            "\n- Friendly Message: " + resolution.message);
                handleBucketListFailure(error, connection, resolution);
            });
            co_return false;
        }
        // The service, the credentials and the background actor change together, and only here.
        useService(std::move(service), credentials);
        narrate("S3 service initialized successfully", LogStatus::success,
                "Performance:\n- Initialization time: " + seconds(SteadyClock::now() - start) +
                    "s\n- Service ready: true\n- Background actor: ready");
        applyCachedBucketList(connection.id, list);
        narrate("Connection established with cached data", LogStatus::success, std::nullopt);
        if (outcomeEvents)
            capture("connection.connect_succeeded",
                    {{"provider", providerName_.get()},
                     {"auth_method", authMethodLabel(credentials)},
                     {"bucket_count_bucket", countBucket(std::int64_t(list.size()))},
                     {"used_cached_buckets", true}});
        // The cached list may be days old, so a fresh listing follows. It is queued to start from
        // the event loop instead of holding up the result of this connect.
        QMetaObject::invokeMethod(
            this,
            [this, credentials, id = connection.id, edit = request.editTicket] {
                // An edit in between made these credentials old: its own connect lists its buckets.
                if (isEditCurrent(id, edit))
                    refreshBucketListInBackground(credentials, id);
            },
            Qt::QueuedConnection);
        co_return true;
    }

    // Empty when no connection was current at the start. stopWatchdog tests requestedId, which is
    // set in exactly the same case, before it reads this.
    std::optional<RequestOrder::Ticket> arming;
    if (requestedId)
        arming = startBucketListWatchdog(*requestedId);
    // Only this connect's own arming: a newer load of the connection keeps its watchdog.
    const auto stopWatchdog = [this, requestedId, arming] {
        if (requestedId)
            stopBucketListWatchdog(*requestedId, *arming);
    };
    std::optional<SteadyClock::time_point> listingStart;
    const auto start = SteadyClock::now();
    narrate("Creating S3 service instance", LogStatus::info,
            "Service configuration:\n- Provider: " + provider + "\n- Region: " + credentials.region +
                "\n- Endpoint: " + credentials.endpoint.value_or("default AWS endpoint") +
                "\n- Auth method: " +
                (credentials.profileName ? "AWS Profile (" + *credentials.profileName + ")"
                                         : std::string("Access Keys")));

    std::exception_ptr failure;
    std::vector<S3BucketSummary> list;
    std::shared_ptr<S3Service> service;
    try {
        auto creating = ServiceStep::run(makeService(serviceFactory_, credentials), core::CancellationToken(),
                                         connectionStatus_->timeLimits().connectStep, serviceTimeout());
        service = co_await std::move(creating);
        if (!self)
            co_return false;
        // Tested between the two awaits as well, so that an outdated connect does not go on to
        // send a listing request.
        if (superseded()) {
            stopWatchdog();
            co_return false;
        }
        narrate("S3 service created successfully", LogStatus::success,
                "Service initialization completed:\n- Time taken: " + seconds(SteadyClock::now() - start) +
                    "s\n- Service type: S3Service\n- Background actor: configured");
        listingStart = SteadyClock::now();
        narrate("Listing buckets", LogStatus::info,
                "API request:\n- Operation: ListBuckets\n- Using background actor: true");
        // The listing goes through this connect's own service: the background actor serves the
        // connection in use, which may be another one by the time the listing runs.
        const core::CancellationToken listCancel;
        auto listing =
            ListingStep::run([service, listCancel] { return service->listBuckets(listCancel); }, listCancel,
                             connectionStatus_->timeLimits().connectStep, listingTimeout());
        list = co_await std::move(listing);
    } catch (const core::CancellationError&) {
        // A cancelled load is over too. Left armed, the watchdog would later report a timeout for
        // it.
        if (self)
            stopWatchdog();
        co_return false;
    } catch (const std::exception&) {
        // The error is stored and handled after the block, since first the view model's existence
        // and the request's validity have to be checked.
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    // Comes before both outcomes: an outdated connect neither shows its error nor puts its service
    // and list in place of those of a newer connect.
    if (superseded()) {
        stopWatchdog();
        co_return false;
    }

    if (failure) {
        withError(failure, [&](const std::exception& error) {
            const std::optional<std::string> body = S3Service::errorResponseBody(error);
            const ConnectionErrorResolution resolution =
                errorResolution(error, credentials, provider, ConnectionFailureStage::bucketListing);
            // Without a start time the service could not even be created, so no request was sent
            // and none is recorded.
            if (listingStart)
                recordListBucketsRequest(credentials, std::nullopt, body, &error, secondsSince(*listingStart),
                                         attempt);
            narrate("Connection failed", LogStatus::error,
                    "Error information:\n- Error type: " + typeName(error) + "\n- Description: " +
                        BucketListRequestCapture::localizedDescription(error) + "\n- Is Permission Error: " +
                        (resolution.type == ConnectionErrorType::cannotListBuckets ? "true" : "false") +
                        "\n- Friendly Message: " + std::string(message(resolution.type)) +
                        "\n- Debug description: " + BucketListRequestCapture::debugDescription(error) + "\n" +
                        (body ? "- Response body: " + *body : std::string()) + "\n- Provider: " + provider +
                        "\n- Region: " + credentials.region +
                        "\n- Endpoint: " + credentials.endpoint.value_or("default"));
            handleConnectFailure(requestedId, error, resolution);
            if (outcomeEvents)
                capture(
                    "connection.connect_failed",
                    {{"provider", provider},
                     {"auth_method", authMethodLabel(credentials)},
                     {"error_kind", resolution.type == ConnectionErrorType::cannotListBuckets
                                        ? std::string("permission")
                                        : errorKind(BucketListRequestCapture::localizedDescription(error))}});
        });
        stopWatchdog();
        co_return false;
    }

    // Sorted once, before the list is used, so that the buckets on screen and those in the cache
    // have the same order.
    sortByName(list);
    const double listingSeconds = secondsSince(*listingStart);
    const std::string count = std::to_string(list.size());
    recordListBucketsRequest(credentials, 200, "Buckets: " + count, nullptr, listingSeconds, attempt);
    narrate("Retrieved bucket list", LogStatus::success,
            "API response:\n- Buckets found: " + count + "\n- Time taken: " + seconds(listingSeconds) + "s");
    // The service, the credentials, the background actor and the list change together, and only here.
    useService(std::move(service), credentials);
    applyBucketList(requestedId, list);
    narrate("Connection established successfully", LogStatus::success,
            "Final state:\n- Connected: true\n- Buckets loaded: " + count +
                "\n- Cache updated: true\n- Ready for operations: true");
    if (outcomeEvents)
        capture("connection.connect_succeeded",
                {{"provider", provider},
                 {"auth_method", authMethodLabel(credentials)},
                 {"bucket_count_bucket", countBucket(std::int64_t(list.size()))},
                 {"used_cached_buckets", false}});
    stopWatchdog();
    co_return true;
}

QCoro::Task<std::vector<S3BucketSummary>> S3ViewModel::listBucketsWithNewService(S3Credentials credentials) {
    // The limit and the service factory are read before the first await, and no member is used
    // after it, so the listing can finish even if the view model is destroyed meanwhile. The
    // service lives for this one listing and is not put into use. Failures reach the caller as
    // exceptions.
    const std::chrono::milliseconds limit = connectionStatus_->timeLimits().connectStep;
    auto creating = ServiceStep::run(makeService(serviceFactory_, credentials), core::CancellationToken(),
                                     limit, serviceTimeout());
    std::shared_ptr<S3Service> service = co_await std::move(creating);
    const core::CancellationToken listCancel;
    auto listing = ListingStep::run([service, listCancel] { return service->listBuckets(listCancel); },
                                    listCancel, limit, listingTimeout());
    std::vector<S3BucketSummary> list = co_await std::move(listing);
    sortByName(list);
    co_return list;
}

// Loads the connections one after another and stores each list in the cache without opening the
// connection. Afterwards, if none is open, it restores the last opened bucket or falls back to the
// first connection. Edits, removals and workspace switches can happen during each wait, which is
// why the checks are repeated after it.
QCoro::Task<> S3ViewModel::loadAllBucketLists() {
    if (dataSources_->empty())
        co_return;
    QPointer<S3ViewModel> self(this);
    const RequestOrder::Ticket workspace = connectionStatus_->newestWorkspaceSwitch();
    const auto sameWorkspace = [this, workspace] {
        return connectionStatus_->isNewestWorkspaceSwitch(workspace);
    };
    if (areStoredSecretsPending()) {
        auto secrets = storedSecretsLoaded();
        co_await std::move(secrets);
        if (!self || !sameWorkspace())
            co_return;
    }
    // Only ids are collected. The list can change while the loop waits, so it must not be iterated
    // directly across an await.
    std::vector<core::Uuid> ids;
    for (const DataSource& connection : dataSources_.get())
        ids.push_back(connection.id);
    for (const core::Uuid& id : ids) {
        // The connection as it stands when its turn comes: an edit made meanwhile is what is loaded.
        const auto index = indexOf(dataSources_, id);
        if (!index)
            continue; // removed meanwhile
        const DataSource connection = dataSources_.get()[*index];
        // Taken together with the credentials just read. If it is outdated after the load, the
        // list that arrives belongs to credentials that have since been changed.
        const RequestOrder::Ticket edit = dataSourceEditTicket(id);
        const auto metadata = bucketCacheMetadata_.find(id);
        // An age that has not expired is not enough, since metadata and lists are separate maps;
        // the list itself has to be in memory as well.
        const bool fresh = metadata != bucketCacheMetadata_.end() &&
                           std::chrono::system_clock::now() <= metadata->second.expiresAt &&
                           bucketCache_.contains(id);
        // Single sign-on connections are fetched even when their list is fresh, just as connect()
        // does not take the cached path for them.
        if (fresh && !isSSODataSource(connection)) {
            // Shown as loading since start-up and found in the cache meanwhile: loaded, unless a
            // connect of its own is loading it now.
            if (!connectionStatus_->hasWatchdog(id))
                connectionStatus_->endLoading(id);
            continue;
        }
        const RequestOrder::Ticket arming = startBucketListWatchdog(id);
        std::exception_ptr failure;
        std::vector<S3BucketSummary> list;
        try {
            auto loading = listBucketsWithNewService(connection.credentials);
            list = co_await std::move(loading);
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (!sameWorkspace())
            co_return; // a workspace switch started a loading of its own
        // An edit concerns only this connection, so the loop goes on with the next one, whereas a
        // workspace switch above ends the whole run.
        if (!isEditCurrent(id, edit)) {
            // Edited or removed meanwhile: the list belongs to credentials the connection no longer has.
            stopBucketListWatchdog(id, arming);
            continue;
        }
        if (failure) {
            applyBucketListRefreshFailure(failure, connection.credentials, id);
            stopBucketListWatchdog(id, arming);
            continue;
        }
        // Order matters here: cacheBucketList fills the cache in memory, and persistBucketCache is
        // then asked to store what is there for this id.
        cacheBucketList(connection, list);
        persistBucketCache(id);
        stopBucketListWatchdog(id, arming);
    }
    // The last opened bucket comes back only where no connection is open: one the person opened
    // while the lists loaded stays.
    if (!currentDataSource_.get()) {
        auto restoring = restoreLastOpenedBucket();
        co_await std::move(restoring);
    }
    if (!self || !sameWorkspace())
        co_return;
    selectFirstDataSourceIfNone();
}

// Reports a failed bucket-list load of a connection: an expired single sign-on, or a classified load error.
void S3ViewModel::applyBucketListRefreshFailure(const std::exception_ptr& failure,
                                                const core::S3Credentials& credentials,
                                                const core::Uuid& dataSourceId) {
    withError(failure, [&](const std::exception& error) {
        // A cancelled load is not an outcome, so the connection gets no error for it.
        if (dynamic_cast<const core::CancellationError*>(&error))
            return;
        // The connection may no longer be listed. Its provider name is then unknown, and
        // errorResolution works one out from the credentials.
        const auto index = indexOf(dataSources_, dataSourceId);
        const std::optional<std::string> name =
            index ? std::optional(dataSources_.get()[*index].providerName) : std::nullopt;
        const ConnectionErrorResolution resolution =
            errorResolution(error, credentials, name, ConnectionFailureStage::bucketListing);
        // An expired token takes precedence over a general load error, because it is answered with
        // a login alert. That applies only to a listed single sign-on connection; otherwise the
        // same error is shown as an ordinary load error.
        if (index && isSSODataSource(dataSources_.get()[*index]) && isSSOTokenExpiredError(error))
            handleSSOExpired(dataSources_.get()[*index], resolution.shownMessage());
        else
            setBucketLoadError(resolution, dataSourceId, false);
    });
}

// Publishing connection outcomes

std::string S3ViewModel::resolveProviderName(const S3Credentials& credentials,
                                             const std::optional<std::string>& name) const {
    // A given name wins, unless nothing is left of it after trimming, so a name made of spaces
    // counts as none. Next comes the provider of the current connection, but only if its
    // credentials are exactly the ones given. Last, the name is derived from the endpoint.
    if (name) {
        const QString trimmed = QString::fromStdString(*name).trimmed();
        if (!trimmed.isEmpty())
            return trimmed.toStdString();
    }
    if (const auto& current = currentDataSource_.get(); current && current->credentials == credentials)
        return current->providerName;
    return S3Provider::displayNameForEndpoint(credentials.endpoint);
}

std::optional<core::Uuid> S3ViewModel::currentDataSourceId() const {
    if (const auto& current = currentDataSource_.get())
        return current->id;
    return std::nullopt;
}

// Records what a connect was asked under. Taking a new ticket is what makes earlier connects
// outdated, even those for the same connection. Without a current connection the edit ticket is 0,
// and isCurrentRequest does not look at it.
S3ViewModel::ConnectionRequest S3ViewModel::beginConnectionRequest(const S3Credentials& given,
                                                                   const ConnectionRun& run) {
    ConnectionRequest request;
    request.dataSourceId = currentDataSourceId();
    request.credentials = given;
    request.ticket = connectionStatus_->nextConnect();
    request.editTicket = request.dataSourceId ? dataSourceEditTicket(*request.dataSourceId) : 0;
    request.cancel = run.cancel;
    return request;
}

// Four things must hold: the run is not cancelled, no later connect or disconnect took a ticket,
// the same connection is current, and it was not edited or removed since. A request made without a
// connection stays valid only while none is current.
bool S3ViewModel::isCurrentRequest(const ConnectionRequest& request) const {
    return !request.cancel.isCancelled() && connectionStatus_->isNewestConnect(request.ticket) &&
           currentDataSourceId() == request.dataSourceId &&
           (!request.dataSourceId || isEditCurrent(*request.dataSourceId, request.editTicket));
}

RequestOrder::Ticket S3ViewModel::dataSourceEditTicket(const core::Uuid& id) const {
    return connectionStatus_->newestEdit(id);
}

void S3ViewModel::noteDataSourceEdited(const core::Uuid& id) {
    connectionStatus_->noteEdited(id);
}

// Tests for equality with the newest edit, so one later edit is enough to make a ticket outdated.
bool S3ViewModel::isEditCurrent(const core::Uuid& id, RequestOrder::Ticket ticket) const {
    return dataSourceEditTicket(id) == ticket;
}

void S3ViewModel::useService(std::shared_ptr<S3Service> service, std::optional<S3Credentials> given) {
    // The actor gets its copy of the pointer before the member takes it over by move; in the
    // opposite order it would receive an empty pointer. Credentials change in the same call, so
    // the three do not describe different connections.
    backgroundActor_->useService(service);
    s3Service_ = std::move(service);
    credentials_ = std::move(given);
}

// The message the watchdog put on the browser's error line goes when the load it was about succeeds.
void S3ViewModel::clearLoadErrorLine(const core::Uuid& id) {
    const auto& current = currentDataSource_.get();
    if (!current || current->id != id)
        return;
    // Compares the texts, so the line is emptied only while it still shows the message recorded
    // for this connection's load. Another error written there since then stays.
    const auto& messages = connectionStatus_->loadErrorMessages();
    const auto message = messages.find(id);
    if (message != messages.end() && errorMessage_.get() == message->second)
        errorMessage_ = std::nullopt;
}

// Shows the list only if its connection is still the current one. Neither the cache and its age
// nor a recorded load error is touched, because a list from the cache does not show that the
// server answers.
void S3ViewModel::applyCachedBucketList(const core::Uuid& id, std::vector<S3BucketSummary> list) {
    if (!currentDataSource_.get() || currentDataSource_.get()->id != id)
        return;
    buckets_ = std::move(list);
    selectedBucket_ = std::nullopt;
    objects_ = {};
    previewObject_ = std::nullopt;
    isConnected_ = true;
    rebuildFileTree();
}

// Takes in a list the server has just returned. The load error and the expiry state go in any
// case, since the connection evidently works. If the connection is current, the list is shown and
// cached; if not, it is only cached and the screen stays as it is.
void S3ViewModel::applyBucketList(const std::optional<core::Uuid>& id, std::vector<S3BucketSummary> list) {
    if (!id)
        return;
    // Has to run before clearSSOExpiredState, which also clears the recorded load error that this
    // one compares the error line with.
    clearLoadErrorLine(*id);
    clearSSOExpiredState(*id);
    const auto store = [this, &list](const core::Uuid& key) {
        bucketCache_[key] = list;
        bucketCacheMetadata_[key] = freshMetadata(key);
        persistBucketCache(key);
    };
    if (!currentDataSource_.get() || currentDataSource_.get()->id != *id) {
        if (const auto index = indexOf(dataSources_, *id);
            index && isSSODataSource(dataSources_.get()[*index]))
            connectionStatus_->noteFreshSSOBucketList(*id);
        store(*id);
        return;
    }
    if (isSSODataSource(*currentDataSource_.get()))
        connectionStatus_->noteFreshSSOBucketList(*id);
    buckets_ = list;
    if (currentDataSource_.get())
        store(currentDataSource_.get()->id);
    selectedBucket_ = std::nullopt;
    objects_ = {};
    previewObject_ = std::nullopt;
    isConnected_ = true;
    rebuildFileTree();
}

// Does the bookkeeping of applyBucketList without changing the buckets on screen. Writing the
// cache to storage is left to the caller: loadAllBucketLists calls persistBucketCache right
// afterwards.
void S3ViewModel::cacheBucketList(const DataSource& dataSource, std::vector<S3BucketSummary> list) {
    bucketCache_[dataSource.id] = std::move(list);
    bucketCacheMetadata_[dataSource.id] = freshMetadata(dataSource.id);
    clearLoadErrorLine(dataSource.id);
    clearSSOExpiredState(dataSource.id);
    if (isSSODataSource(dataSource))
        connectionStatus_->noteFreshSSOBucketList(dataSource.id);
}

ConnectionErrorResolution S3ViewModel::errorResolution(const std::exception& error,
                                                       const S3Credentials& credentials,
                                                       const std::optional<std::string>& name,
                                                       ConnectionFailureStage stage) const {
    const std::optional<std::string> body = S3Service::errorResponseBody(error);
    const std::string provider = resolveProviderName(credentials, name);
    // The family comes from the provider name and the endpoint and goes into the finished message,
    // while the type of error is decided separately from the evidence below.
    const ConnectionProviderFamily family = ConnectionErrorResolution::detectProvider(
        provider,
        credentials.endpoint ? std::optional<std::string_view>(*credentials.endpoint) : std::nullopt);
    // The structured status and code of the error decide; its words only where it carries none.
    const ConnectionErrorEvidence evidence = ConnectionErrorEvidence::from(error, body);
    const ConnectionErrorType type = ConnectionErrorResolution::classify(evidence, stage, credentials.bucketNames);
    ConnectionErrorResolution resolution = ConnectionErrorResolution::make(
        type, family,
        credentials.endpoint ? std::optional<std::string_view>(*credentials.endpoint) : std::nullopt);
    // An HTTP status means that something answered at the endpoint, so the failure is not one of
    // reaching it.
    if (evidence.httpStatus)
        resolution.noteEndpointAnswered();
    resolution.helperOutput = helperOutputOf(error);
    return resolution;
}

// Used when the service could not be created on the cached route. It reports the failure but
// leaves service, buckets and selection as they are, unlike handleConnectFailure, which empties
// them. The error line changes only if the connection is the current one.
void S3ViewModel::handleBucketListFailure(const std::exception& error, const DataSource& dataSource,
                                          const ConnectionErrorResolution& resolution) {
    if (isSSOTokenExpiredError(error) && isSSODataSource(dataSource)) {
        handleSSOExpired(dataSource, resolution.shownMessage());
        return;
    }
    setBucketLoadError(resolution, dataSource.id, false);
    if (currentDataSource_.get() && currentDataSource_.get()->id == dataSource.id) {
        errorMessage_ = resolution.shownMessage();
        isLoadingObjects_ = false;
    }
}

// Records the failure for the connection and, if it is the open one, empties the browser and
// raises a notification. For a connection that is no longer current only the load error is kept,
// so a late failure does not disturb what is open now.
void S3ViewModel::handleConnectFailure(const std::optional<core::Uuid>& id, const std::exception& error,
                                       const ConnectionErrorResolution& resolution) {
    if (!id)
        return;
    const bool isCurrent = currentDataSource_.get() && currentDataSource_.get()->id == *id;
    if (isCurrent && isSSODataSource(*currentDataSource_.get()) && isSSOTokenExpiredError(error))
        handleSSOExpired(*currentDataSource_.get(), resolution.shownMessage());
    else
        setBucketLoadError(resolution, *id, false);
    // An expired sign-on has already emptied the view and raised its own alert in
    // handleSSOExpired, so a second notification is not raised for it.
    if (!isCurrent || connectionStatus_->requiresLogin(*id))
        return;
    useService(nullptr, std::nullopt);
    buckets_ = {};
    selectedBucket_ = std::nullopt;
    objects_ = {};
    isConnected_ = false;
    isLoadingObjects_ = false;
    errorMessage_ = resolution.shownMessage();
    rebuildFileTree();
    notificationManager_->error(QString::fromStdString(resolution.title),
                                QString::fromStdString(resolution.shownMessage()),
                                NotificationManager::defaultId, 0);
}

void S3ViewModel::selectFirstDataSourceIfNone() {
    if (currentDataSource_.get() || dataSources_->empty())
        return;
    // The id is kept and not the entry, so that the queued call opens the connection as it stands
    // by then.
    const core::Uuid first = dataSources_->front().id;
    QMetaObject::invokeMethod(
        this,
        [this, first] {
            // The user may have opened a connection, or removed this one, before the queue got here.
            const auto index = indexOf(dataSources_, first);
            if (!currentDataSource_.get() && index)
                switchDataSource(dataSources_.get()[*index], std::nullopt);
        },
        Qt::QueuedConnection);
}

// Bucket-list watchdog and load errors

RequestOrder::Ticket S3ViewModel::startBucketListWatchdog(const core::Uuid& id) {
    // Arms the watchdog and returns a ticket for this one arming. The caller hands the ticket back
    // when its load ends, so that only its own arming is stopped.
    const ConnectionStatus::Arming arming = connectionStatus_->armWatchdog(id);
    // The timer belongs to the view model, so a watchdog never outlives it.
    QTimer::singleShot(connectionStatus_->timeLimits().bucketListWatchdog, this,
                       [this, id, token = arming.token] {
                           // The single-shot timer is not removed when the watchdog is stopped. It
                           // still fires, and the cancelled token makes it do nothing.
                           if (!token.isCancelled())
                               handleBucketListTimeout(id);
                       });
    return arming.ticket;
}

void S3ViewModel::stopBucketListWatchdog(const core::Uuid& id, RequestOrder::Ticket arming) {
    // If the connection has been armed again since, the ticket is no longer the newest and nothing
    // is stopped. A load that ends late thus cannot switch off the watchdog of the load that
    // followed it.
    if (connectionStatus_->isNewestArming(id, arming))
        stopBucketListWatchdog(id);
}

void S3ViewModel::stopBucketListWatchdog(const core::Uuid& id) {
    connectionStatus_->stopWatchdog(id);
}

void S3ViewModel::stopAllBucketListWatchdogs() {
    connectionStatus_->stopAllWatchdogs();
}

void S3ViewModel::handleBucketListTimeout(const core::Uuid& id) {
    // Takes the load as timed out before anything is shown; where there is none to take, no error
    // is set.
    if (!connectionStatus_->takeTimedOutLoad(id))
        return;
    // A connection that addDataSource is still connecting is not in the list yet, so the browser's
    // provider name stands in for it and the endpoint stays empty.
    std::string provider = providerName_.get();
    std::optional<std::string> endpoint;
    if (const auto index = indexOf(dataSources_, id)) {
        provider = dataSources_.get()[*index].providerName;
        endpoint = dataSources_.get()[*index].credentials.endpoint;
    }
    const ConnectionProviderFamily family = ConnectionErrorResolution::detectProvider(
        provider, endpoint ? std::optional<std::string_view>(*endpoint) : std::nullopt);
    // No exception was thrown, so an error is built here and sent through the same evidence and
    // classification as a real one, which gives the user a message of the usual kind.
    const S3ServiceError timeout = S3ServiceError::networkError(listingTimeoutText);
    const ConnectionErrorType type = ConnectionErrorResolution::classify(
        ConnectionErrorEvidence::from(timeout), ConnectionFailureStage::bucketListing, std::nullopt);
    const ConnectionErrorResolution resolution = ConnectionErrorResolution::make(
        type, family, endpoint ? std::optional<std::string_view>(*endpoint) : std::nullopt);
    setBucketLoadError(resolution, id, false);
    // The browser's error line speaks of the connection in use only.
    if (currentDataSource_.get() && currentDataSource_.get()->id == id)
        errorMessage_ = resolution.message;
}

void S3ViewModel::setBucketLoadError(const ConnectionErrorResolution& resolution, const core::Uuid& id,
                                     bool requiresLogin) {
    connectionStatus_->setLoadError(id, resolution.shownMessage(), resolution, requiresLogin);
}

void S3ViewModel::setBucketLoadErrorMessage(const std::string& message, const core::Uuid& id,
                                            bool requiresLogin) {
    // Sets a bare text without a classified resolution. handleSSOExpired uses it with
    // requiresLogin set, and that is what later makes switchDataSource leave out the cached list.
    connectionStatus_->setLoadError(id, message, std::nullopt, requiresLogin);
}

void S3ViewModel::clearBucketLoadError(const core::Uuid& id) {
    connectionStatus_->clearLoadError(id);
}

// Single sign-on expiry

bool S3ViewModel::isSSODataSource(const DataSource& dataSource) const {
    // Only a connection with a profile can use single sign-on. The profile is looked up in the AWS
    // configuration on each call, so a change the parser reports there is seen without
    // reconnecting. The first profile of that name decides, and a name that is not listed counts
    // as not single sign-on.
    const auto& profile = dataSource.credentials.profileName;
    if (!hasText(profile))
        return false;
    for (const AWSProfile& listed : AWSConfigParser::shared.listProfiles())
        if (listed.name == *profile)
            return listed.isSSO;
    return false;
}

bool S3ViewModel::isSSOTokenExpiredError(const std::exception& error) {
    return SSODiagnostics::isTokenExpiredError(error);
}

bool S3ViewModel::isSSOExpiryForced(const core::Uuid& id) const {
    return connectionStatus_->isSSOExpiryForced(id);
}

// Works in two parts. For whichever connection expired, it raises the alert, marks the connection
// as needing a login and stops its watchdog. Only if that connection is the open one does it go on
// to drop the service and empty the browser, so an expiry found while loading in the background
// leaves the open connection alone.
void S3ViewModel::handleSSOExpired(const DataSource& dataSource, const std::string& message) {
    ssoExpiredDataSource_ = dataSource;
    ssoExpiredMessage_ = message;
    emit alertsChanged();
    present(SSOExpiredAlertRequest{dataSource, message});
    setBucketLoadErrorMessage(message, dataSource.id, true);
    connectionStatus_->forgetFreshSSOBucketList(dataSource.id);
    expandedDataSources_.modify([&](std::set<core::Uuid>& ids) { ids.insert(dataSource.id); });
    saveExpandedDataSources();
    stopBucketListWatchdog(dataSource.id);
    if (!currentDataSource_.get() || currentDataSource_.get()->id != dataSource.id)
        return;
    // The current connection itself stays set, unlike in disconnectDataSource, so it remains
    // selected while it waits for a login.
    useService(nullptr, std::nullopt);
    buckets_ = {};
    selectedBucket_ = std::nullopt;
    selectedBucketDataSourceId_ = std::nullopt;
    objects_ = {};
    fileTree_ = {};
    previewObject_ = std::nullopt;
    selectedObject_ = std::nullopt;
    selectedObjectIds_ = {};
    largeBuckets_->clearPage();
    currentPrefix_ = std::string();
    isConnected_ = false;
    isLoadingObjects_ = false;
    isBuildingTree_ = false;
    isSwitchingBucket_ = false;
    // Set after the state is emptied, so the browser shows the same text as the alert and the
    // connection's load error.
    errorMessage_ = message;
    rebuildFileTree();
}

// The forced expiry and the load error of the connection are cleared in any case. The alert is
// closed only if it speaks of this connection; a successful load of another one leaves it open.
void S3ViewModel::clearSSOExpiredState(const core::Uuid& id) {
    connectionStatus_->clearForcedSSOExpiry(id);
    clearBucketLoadError(id);
    if (ssoExpiredDataSource_ && ssoExpiredDataSource_->id == id) {
        ssoExpiredDataSource_ = std::nullopt;
        ssoExpiredMessage_ = std::nullopt;
        emit alertsChanged();
        closePresentation(PresentationKind::ssoExpiredAlert);
    }
}

// Closes the alert and lifts a forced expiry, so that the next connect is not refused at once. The
// login is not started here, and ssoExpiredDataSource_ stays set until clearSSOExpiredState finds
// the connection working again.
void S3ViewModel::handleSSOExpiredLogin() {
    recordEvent("connection.sso_expired_login");
    if (ssoExpiredDataSource_)
        connectionStatus_->clearForcedSSOExpiry(ssoExpiredDataSource_->id);
    closePresentation(PresentationKind::ssoExpiredAlert);
}

// Closes the alert without logging in. The connection keeps its marks as expired, and the stored
// message is replaced by one that says a login is still needed.
void S3ViewModel::cancelSSOExpiredAlert() {
    recordEvent("connection.sso_expired_cancel");
    if (ssoExpiredDataSource_) {
        ssoExpiredMessage_ = std::string("Your connection is expired, please login again");
        emit alertsChanged();
    }
    closePresentation(PresentationKind::ssoExpiredAlert);
}

void S3ViewModel::logSSODiagnostics(const std::string& profileName,
                                    const std::optional<core::Uuid>& attempt) {
    // Tested first, so the diagnostics text is not put together when there is no attempt to attach
    // it to.
    if (!attempt)
        return;
    logOf(connectionStatus_->connectionLog())
        .addLog(*attempt, SSODiagnostics::stepName, LogStatus::info,
                SSODiagnostics::diagnosticsText(profileName));
}

// Request errors in the connection log

void S3ViewModel::recordListBucketsRequest(const S3Credentials& credentials, std::optional<int> statusCode,
                                           std::optional<std::string> responseBody,
                                           const std::exception* error, double duration,
                                           const std::optional<core::Uuid>& attempt) {
    // Callers pass either status 200 with a summary and no error, or an error without a status.
    // Where no attempt is being logged, the request is not built at all.
    if (!attempt)
        return;
    // The capture may yield no request, in which case nothing is added to the attempt.
    if (auto request = BucketListRequestCapture::request(credentials, statusCode, std::move(responseBody),
                                                         error, duration))
        logOf(connectionStatus_->connectionLog()).addRequest(*attempt, std::move(*request));
}

} // namespace ferrowyn
