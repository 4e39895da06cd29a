// Per-workspace browser state in the defaults database: the key rule, the stored documents of hidden,
// pinned and large buckets and custom domains, the last opened bucket, the sidebar's sets and the
// preview flag.
#include "app/browser/S3ViewModel.h"
#include "app/model/BucketCacheKey.h"

#include "app/services/AsyncUserDefaults.h"
#include "app/services/UserDefaults.h"
#include "core/JsonCoding.h"

#include <QPointer>
#include <QStringList>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace ferrowyn {

namespace {

using nlohmann::json;

// Encodes off the GUI thread and hands the bytes to the debounced writer; the key and the values
// were copied when the save was asked for, so a workspace switch meanwhile cannot redirect it.
template <typename Encode>
void encodeAndStore(QThreadPool& queue, AsyncUserDefaults* writer, QString key, Encode encode) {
    // The task holds the writer as a bare pointer, so the writer must outlive whatever is still
    // waiting in the queue. The key and the encoder are moved into the task and belong to it.
    queue.start([writer, key = std::move(key), encode = std::move(encode)]() mutable {
        try {
            // The dump throws on text that is not valid UTF-8, such as a bad byte in a bucket
            // name. The whole document is then dropped, and the value stored earlier stays in
            // place.
            const std::string text = encode().dump();
            writer->set(key, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
        } catch (const std::exception&) {
            // An encoding failure stores nothing; the in-memory state stays authoritative.
        }
    });
}

// One stored document of the browser's state as read: absent, or an object (empty when none could be
// read) and whether any of it could not be read.
struct StoredDocument {
    // Starts as an empty object rather than null, so the loaders can walk it without asking first
    // whether reading worked.
    json object = json::object();
    bool unreadable = false;
};

// Keeps "nothing stored" apart from "stored but unreadable": the first gives no value, the second
// an empty object with the flag set. Callers need the difference because only the second has
// something worth keeping.
std::optional<StoredDocument> storedDocument(const UserDefaults& defaults, const QString& key) {
    if (!defaults.contains(key))
        return std::nullopt;
    StoredDocument stored;
    const auto bytes = defaults.data(key);
    // With exceptions turned off, a failed parse yields a discarded value, and missing bytes yield
    // null. Neither is an object, so both end in the unreadable branch below, as does valid JSON
    // of another shape such as `[1]`.
    json document = bytes ? json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false) : json();
    if (document.is_object())
        stored.object = std::move(document);
    else
        stored.unreadable = true; // not text, not JSON, or not the document's shape
    return stored;
}

// An empty array passes, since the test holds for a range without elements. One entry that is not
// a string fails the whole list.
bool isListOfNames(const json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); });
}

// Follows the order of the set, so equal sets give equal lists whatever order the ids were added
// in.
QStringList uuidStrings(const std::set<core::Uuid>& ids) {
    QStringList strings;
    for (const auto& id : ids)
        strings.append(QString::fromStdString(id.toString()));
    return strings;
}

} // namespace

std::string S3ViewModel::bucketCacheKey(const core::Uuid& dataSourceId, const std::string& bucketName) {
    return ferrowyn::bucketCacheKey(dataSourceId, bucketName);
}

// Takes a cache key apart at the first underscore. The text form of a UUID has hyphens but no
// underscore, so later underscores stay with the bucket: `<uuid>_my_logs` gives the id and
// `my_logs`. No underscore, or a front part that is no UUID, gives no value.
std::optional<std::pair<core::Uuid, std::string>> S3ViewModel::splitBucketCacheKey(const std::string& key) {
    const auto separator = key.find('_');
    if (separator == std::string::npos)
        return std::nullopt;
    const auto id = core::Uuid::parse(std::string_view(key).substr(0, separator));
    if (!id)
        return std::nullopt;
    return std::make_pair(*id, key.substr(separator + 1));
}

// Appends the current workspace's id to the base key, as in `base_<uuid>`; without a workspace the
// bare base key is used. The result depends on the workspace at the moment of the call, so a key
// must be taken before any work is deferred.
QString S3ViewModel::scopedKey(const char* baseKey) const {
    QString key = QString::fromLatin1(baseKey);
    if (currentWorkspace_)
        key += QLatin1Char('_') + QString::fromStdString(currentWorkspace_->id.toString());
    return key;
}

// The loaders call this when part of a document was lost in reading. The next save writes the
// whole document again under the same key from memory, so entries that could not be read would
// vanish without this copy. The copy is made before the report, which tells the user that the data
// was kept.
void S3ViewModel::keepUnreadableBrowserState(const QString& key, std::string_view event,
                                             const std::string& title, const std::string& message) {
    const UserDefaults::KeptCopy copy =
        userDefaults_->keepUnreadable(key, QString::fromLatin1(UserDefaults::unreadableBackupPrefix));
    // Loaded again at a workspace switch or a cache restore: one report for one kept value.
    if (reportedUnreadableCopies_.insert(copy.key).second)
        reportFailure(nullptr, event, title, message);
}

void S3ViewModel::loadHiddenBuckets() {
    const QString key = scopedHiddenBucketsKey();
    std::optional<StoredDocument> document = storedDocument(*userDefaults_, key);
    if (!document) {
        // Nothing stored for this workspace: nothing of the previous one stays.
        hiddenBuckets_.clear();
        return;
    }
    // Collected in a local map and moved into the member at the end, so the member changes in one
    // step and entries of the former workspace are not mixed with the new ones.
    std::map<core::Uuid, std::set<std::string>> loaded;
    for (const auto& [name, names] : document->object.items()) {
        const auto id = core::Uuid::parse(name);
        if (!id)
            continue;
        if (!isListOfNames(names)) {
            // Costs only this connection its hidden buckets. The loop goes on, and the flag leads
            // to the copy and the report once the readable rest is in place.
            document->unreadable = true;
            continue;
        }
        std::set<std::string> set;
        for (const auto& bucket : names)
            set.insert(bucket.get<std::string>());
        loaded[*id] = std::move(set);
    }
    hiddenBuckets_ = std::move(loaded);
    if (document->unreadable)
        keepUnreadableBrowserState(key, "tree.hidden_buckets.load", "Could not read hidden buckets",
                                   "The saved hidden buckets could not all be read. They were kept, and "
                                   "the buckets that could be read stay hidden.");
}

// Accepts both stored forms, decided separately for each connection, so one document may mix them.
// Saving writes the dated form only, so an older list is converted by the first save after it was
// loaded.
void S3ViewModel::loadPinnedBuckets() {
    const QString key = scopedPinnedBucketsKey();
    std::optional<StoredDocument> document = storedDocument(*userDefaults_, key);
    if (!document) {
        // Nothing stored for this workspace: nothing of the previous one stays.
        pinnedBuckets_ = {};
        return;
    }
    // The older form, connection -> [bucket names], pinned without dates: such pins sort after every
    // dated pin, so they get the earliest date there is: the first day of 1678, as our clock's
    // nanoseconds do not reach back further.
    const TimePoint distantPast = std::chrono::sys_days{std::chrono::year{1678} / 1 / 1};
    std::map<core::Uuid, std::map<std::string, TimePoint>> loaded;
    for (const auto& [name, pins] : document->object.items()) {
        const auto id = core::Uuid::parse(name);
        if (!id)
            continue;
        std::map<std::string, TimePoint> dates;
        if (pins.is_object()) { // the current form: connection -> {bucket name: pin date}
            for (const auto& [bucket, date] : pins.items()) {
                // A date that is not a number loses that one pin while its neighbours stay. In the
                // older list form, one bad name rejects the connection's whole list.
                if (date.is_number())
                    dates[bucket] = core::json::dateFromReferenceSeconds(date.get<double>());
                else
                    document->unreadable = true;
            }
        } else if (isListOfNames(pins)) {
            for (const auto& bucket : pins)
                dates[bucket.get<std::string>()] = distantPast;
        } else {
            document->unreadable = true;
            continue;
        }
        loaded[*id] = std::move(dates);
    }
    pinnedBuckets_ = std::move(loaded);
    if (document->unreadable)
        keepUnreadableBrowserState(key, "tree.pinned_buckets.load", "Could not read pinned buckets",
                                   "The saved pinned buckets could not all be read. They were kept, and "
                                   "the buckets that could be read stay pinned.");
}

namespace {

// The entries of a document keyed by bucket cache key that decode; `unreadable` is set when one does not.
template <typename Value> std::map<std::string, Value> decodedEntries(const json& object, bool& unreadable) {
    std::map<std::string, Value> loaded;
    for (const auto& [key, value] : object.items()) {
        // The try sits inside the loop so that an entry that fails to decode loses only itself.
        try {
            // The right side of an assignment is evaluated first, so a throwing decoder leaves no
            // default-made entry behind under this key.
            loaded[key] = Value::fromJson(value);
        } catch (const core::json::DecodingError&) {
            unreadable = true;
        }
    }
    return loaded;
}

} // namespace

void S3ViewModel::loadLargeBucketStates() {
    const QString key = scopedLargeBucketStatesKey();
    std::optional<StoredDocument> document = storedDocument(*userDefaults_, key);
    if (!document) {
        // Nothing stored for this workspace: nothing of the previous one stays.
        largeBuckets_->replaceStates({});
        return;
    }
    largeBuckets_->replaceStates(decodedEntries<LargeBucketState>(document->object, document->unreadable));
    // The flag is filled in by the decoding above, through a reference, so it must not be tested
    // before that call.
    if (document->unreadable)
        keepUnreadableBrowserState(key, "bucket.large_states.load", "Could not read large bucket settings",
                                   "The saved settings of large buckets could not all be read. They were "
                                   "kept, and the buckets that could be read keep their settings.");
}

void S3ViewModel::loadBucketCustomDomains() {
    const QString key = scopedBucketCustomDomainsKey();
    std::optional<StoredDocument> document = storedDocument(*userDefaults_, key);
    if (!document)
        return;
    bucketCustomDomains_ = decodedEntries<BucketCustomDomain>(document->object, document->unreadable);
    if (document->unreadable)
        keepUnreadableBrowserState(key, "bucket.custom_domains.load", "Could not read custom domains",
                                   "The saved custom domains of buckets could not all be read. They were "
                                   "kept, and the domains that could be read are used.");
}

// Writes one object with a sorted array of names for each connection, such as `{"<uuid>": ["a",
// "b"]}`, the shape loadHiddenBuckets expects. With nothing hidden it stores `{}` rather than
// removing the key.
void S3ViewModel::persistHiddenBuckets() {
    encodeAndStore(
        *encodingQueue_, asyncUserDefaults_.get(), scopedHiddenBucketsKey(), [hidden = hiddenBuckets_] {
            json document = json::object();
            for (const auto& [id, names] : hidden)
                document[id.toString()] = json(std::vector<std::string>(names.begin(), names.end()));
            return document;
        });
}

void S3ViewModel::persistPinnedBuckets() {
    encodeAndStore(*encodingQueue_, asyncUserDefaults_.get(), scopedPinnedBucketsKey(),
                   [pinned = pinnedBuckets_.get()] {
                       json document = json::object();
                       for (const auto& [id, pins] : pinned) {
                           json dates = json::object();
                           // Dates go out as plain numbers, the form loadPinnedBuckets turns back
                           // with dateFromReferenceSeconds. The two conversions must stay a pair,
                           // or pins change their order after a restart.
                           for (const auto& [name, date] : pins)
                               dates[name] = core::json::secondsSinceReferenceDate(date);
                           document[id.toString()] = std::move(dates);
                       }
                       return document;
                   });
}

void S3ViewModel::persistLargeBucketStates() {
    encodeAndStore(*encodingQueue_, asyncUserDefaults_.get(), scopedLargeBucketStatesKey(),
                   [states = largeBuckets_->states()] {
                       json document = json::object();
                       // The map's keys become the member names unchanged, and decodedEntries
                       // reads them back the same way.
                       for (const auto& [key, state] : states)
                           document[key] = toJson(state);
                       return document;
                   });
}

void S3ViewModel::persistBucketCustomDomains() {
    encodeAndStore(*encodingQueue_, asyncUserDefaults_.get(), scopedBucketCustomDomainsKey(),
                   [domains = bucketCustomDomains_] {
                       json document = json::object();
                       for (const auto& [key, domain] : domains)
                           document[key] = toJson(domain);
                       return document;
                   });
}

// Stores the bucket's name together with the id of the current connection, because the name alone
// could match buckets of two connections. The connection must therefore already be the bucket's
// own when this is called; without one, the earlier pair stays as it was.
void S3ViewModel::saveLastOpenedBucket(const S3BucketSummary& bucket) {
    if (!currentDataSource_.get())
        return;
    userDefaults_->setText(scopedLastOpenedBucketKey(), QString::fromStdString(bucket.name));
    userDefaults_->setText(scopedLastOpenedDataSourceKey(),
                           QString::fromStdString(currentDataSource_.get()->id.toString()));
}

// Reopens the saved bucket in steps: read the pair, find the connection, switch to it, then look
// for the bucket in its cached list. If any step finds nothing it ends quietly, without a report.
// Both texts are read before the wait, so a later workspace switch does not change what is looked
// for.
QCoro::Task<> S3ViewModel::restoreLastOpenedBucket() {
    const auto bucketName = userDefaults_->text(scopedLastOpenedBucketKey());
    const auto dataSourceText = userDefaults_->text(scopedLastOpenedDataSourceKey());
    if (!bucketName || !dataSourceText)
        co_return;
    const auto id = core::Uuid::parse(dataSourceText->toStdString());
    if (!id)
        co_return;
    const auto& sources = dataSources_.get();
    const auto found =
        std::find_if(sources.begin(), sources.end(), [&](const DataSource& d) { return d.id == *id; });
    if (found == sources.end())
        co_return;
    // A copy held by the coroutine, since the list of connections may change while it is suspended
    // and a reference into it could then dangle.
    const DataSource dataSource = *found;
    // Turns null if the view model is destroyed during the wait. It must be tested before any
    // member is touched after the co_await.
    QPointer<S3ViewModel> self(this);
    auto switchTask = switchDataSource(dataSource, std::nullopt);
    co_await std::move(switchTask);
    // The user may have moved to another connection while this one was being connected.
    if (!self || !currentDataSource_.get() || currentDataSource_.get()->id != *id)
        co_return;
    if (connectionStatus_->requiresLogin(*id))
        co_return;
    // Relies on the list cached for this connection and requests none itself. A bucket that is no
    // longer in that list is not selected.
    const auto cached = bucketCache_.find(*id);
    if (cached == bucketCache_.end())
        co_return;
    const std::string name = bucketName->toStdString();
    for (const auto& bucket : cached->second) {
        if (bucket.name == name) {
            selectBucket(bucket);
            co_return;
        }
    }
}

// Matches by the connection id inside each entry, not by the key, and saves only if something was
// removed.
void S3ViewModel::removeBucketCustomDomains(const core::Uuid& dataSourceId) {
    const auto before = bucketCustomDomains_.size();
    std::erase_if(bucketCustomDomains_,
                  [&](const auto& entry) { return entry.second.dataSourceId == dataSourceId; });
    if (bucketCustomDomains_.size() != before)
        persistBucketCustomDomains();
}

// The connection's own domain wins over one stored for the bucket, and an empty one counts as not
// set. With `""` on the connection and a stored entry for the bucket, the bucket's domain is
// returned. The name is looked up under the current connection only.
std::optional<std::string> S3ViewModel::effectiveCustomDomainURL(const std::string& bucketName) const {
    const auto& current = currentDataSource_.get();
    if (!current)
        return std::nullopt;
    if (current->customDomainURL && !current->customDomainURL->empty())
        return current->customDomainURL;
    const auto it = bucketCustomDomains_.find(bucketCacheKey(current->id, bucketName));
    if (it == bucketCustomDomains_.end())
        return std::nullopt;
    return it->second.customDomainURL;
}

// Sidebar sets and the preview flag.

void S3ViewModel::toggleDataSourceExpanded(const core::Uuid& dataSourceId) {
    recordEvent("tree.toggle_data_source");
    expandedDataSources_.modify([&](std::set<core::Uuid>& ids) {
        // Erasing returns how many ids were removed: 1 means it was there and is now gone, 0 means
        // it was absent and gets inserted.
        if (!ids.erase(dataSourceId))
            ids.insert(dataSourceId);
    });
    saveExpandedDataSources();
}

void S3ViewModel::toggleShowHiddenBuckets(const core::Uuid& dataSourceId) {
    recordEvent("bucket.toggle_hidden_visibility");
    showingHiddenBuckets_.modify([&](std::set<core::Uuid>& ids) {
        if (!ids.erase(dataSourceId))
            ids.insert(dataSourceId);
    });
    saveShowingHiddenBuckets();
}

void S3ViewModel::saveExpandedDataSources() {
    asyncUserDefaults_->set(scopedExpandedDataSourcesKey(), uuidStrings(expandedDataSources_));
}

void S3ViewModel::saveShowingHiddenBuckets() {
    asyncUserDefaults_->set(scopedShowingHiddenBucketsKey(), uuidStrings(showingHiddenBuckets_));
}

namespace {

// A missing key gives an invalid variant, which matches neither branch and ends as an empty set.
// Texts that do not parse as ids are skipped without a report, unlike in the stored documents
// above.
std::set<core::Uuid> loadIdSet(const UserDefaults& defaults, const QString& key) {
    std::set<core::Uuid> ids;
    const QVariant stored = defaults.value(key);
    // A single string reads back from the settings file as a plain string: an array of one.
    const QStringList strings = stored.typeId() == QMetaType::QString ? QStringList{stored.toString()}
                                : stored.canConvert<QStringList>()    ? stored.toStringList()
                                                                      : QStringList{};
    for (const auto& text : strings)
        if (const auto id = core::Uuid::parse(text.toStdString()))
            ids.insert(*id);
    return ids;
}

} // namespace

void S3ViewModel::loadExpandedDataSources() {
    expandedDataSources_ = loadIdSet(*userDefaults_, scopedExpandedDataSourcesKey());
}

void S3ViewModel::loadShowingHiddenBuckets() {
    showingHiddenBuckets_ = loadIdSet(*userDefaults_, scopedShowingHiddenBucketsKey());
}

// Call it after both the connections and the expanded set are loaded: it saves its result, so
// running before the load would overwrite the stored set. An empty set does not tell whether the
// user collapsed everything, so in that case all connections open again too. Without connections
// it saves nothing.
void S3ViewModel::expandAllWhenNoneExpanded() {
    if (!expandedDataSources_->empty() || dataSources_->empty())
        return;
    std::set<core::Uuid> all;
    for (const auto& dataSource : dataSources_.get())
        all.insert(dataSource.id);
    expandedDataSources_ = std::move(all);
    saveExpandedDataSources();
}

// The flag governs only the recorded event; the change, the save and the signal happen either way.
// Hiding a bucket twice leaves one entry.
void S3ViewModel::hideBucket(const std::string& bucketName, const core::Uuid& dataSourceId, bool record) {
    if (record)
        recordEvent("tree.hide_bucket");
    hiddenBuckets_[dataSourceId].insert(bucketName);
    persistHiddenBuckets();
    // The hidden set is a plain member: tell the sidebar itself.
    emit sidebarChanged();
    // The name is not enough here: a bucket of the same name in another connection must stay
    // selected, so the current connection has to match as well.
    if (selectedBucket_.get() && selectedBucket_.get()->name == bucketName && currentDataSource_.get() &&
        currentDataSource_.get()->id == dataSourceId)
        selectedBucket_ = std::nullopt;
}

void S3ViewModel::unhideBucket(const std::string& bucketName, const core::Uuid& dataSourceId, bool record) {
    if (record)
        recordEvent("tree.unhide_bucket");
    if (const auto it = hiddenBuckets_.find(dataSourceId); it != hiddenBuckets_.end()) {
        it->second.erase(bucketName);
        // Drops a connection whose last hidden bucket is gone, so the saved document gathers no
        // empty lists.
        if (it->second.empty())
            hiddenBuckets_.erase(it);
    }
    persistHiddenBuckets();
    emit sidebarChanged();
}

void S3ViewModel::toggleBucketPin(const std::string& bucketName, const core::Uuid& dataSourceId,
                                  bool record) {
    if (record)
        recordEvent("tree.toggle_bucket_pin");
    pinnedBuckets_.modify([&](auto& pins) {
        // Creates the connection's entry if it has none, which is how a first pin gets its place.
        auto& dates = pins[dataSourceId];
        // Pinning again after unpinning sets a fresh date, so the bucket does not return to its
        // former position.
        if (!dates.erase(bucketName))
            dates[bucketName] = Clock::now();
        // With `a` as the only pin, the erase above returns 1 and leaves the map empty, so the
        // connection goes too. This has to come last, because `dates` refers into the entry being
        // removed.
        if (dates.empty())
            pins.erase(dataSourceId);
    });
    persistPinnedBuckets();
}

// The key is used without the workspace's id, so all workspaces share one flag. The panel is shown
// when nothing has been stored yet.
void S3ViewModel::loadPreviewPanelVisible() {
    const QVariant stored = userDefaults_->value(QString::fromLatin1(previewPanelVisibleKey));
    setPreviewPanelVisible(stored.isValid() ? stored.toBool() : true);
}

void S3ViewModel::savePreviewPanelVisible() {
    asyncUserDefaults_->set(QString::fromLatin1(previewPanelVisibleKey), isPreviewPanelVisible_);
}

} // namespace ferrowyn
