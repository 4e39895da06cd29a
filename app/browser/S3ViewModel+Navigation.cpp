// Moving through a bucket: choosing a bucket, going into folders and back up, the path bar,
// selection, lookups by key, and the rows of the current folder with the search applied.
#include "app/browser/S3ViewModel.h"

#include "app/browser/FileTreeBuilder.h"
#include "app/cache/CacheDataManager.h"
#include "app/cache/ObjectRepository.h"
#include "app/preview/PreviewKind.h"

#include <QChar>
#include <QCoro/QCoroFuture>
#include <QList>
#include <QPointer>
#include <QString>

#include <algorithm>

namespace ferrowyn {

namespace {

// Goes through QString so that whitespace beyond ASCII, such as a no-break space, is cut from both
// ends too.
std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

std::string lowerCased(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

bool containsText(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass the
// comparison as if it were ASCII.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether the lower-cased name holds the lower-cased query; ASCII names skip the Unicode lower-casing.
bool nameContains(std::string_view name, const std::string& query) {
    if (!isAscii(name))
        return containsText(lowerCased(std::string(name)), query);
    // Lower-cases the name's bytes alone, so the query must already be lower-cased: "pdf" is found
    // in "Report.PDF", while "PDF" would not be.
    const auto found = std::search(name.begin(), name.end(), query.begin(), query.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
    // An empty query matches at the start of a name, but for an empty name that start is also the
    // end, so the second test is needed to let it through.
    return found != name.end() || query.empty();
}

// The pieces of a query between characters that are not letters, marks or digits.
std::vector<std::string> queryTerms(const std::string& query) {
    std::vector<std::string> terms;
    // Works on whole code points, so a character that takes two UTF-16 units is classified once
    // and never split.
    const auto codePoints = QString::fromStdString(query).toUcs4();
    QList<uint> piece;
    const auto finish = [&] {
        // Separators in a row or at either end leave nothing between them and must not yield an
        // empty term: "my--photo 2024" gives "my", "photo" and "2024".
        if (!piece.isEmpty())
            terms.push_back(
                QString::fromUcs4(reinterpret_cast<const char32_t*>(piece.constData()), piece.size())
                    .toStdString());
        piece.clear();
    };
    for (const uint codePoint : codePoints) {
        // Marks count as part of a word so that a letter followed by a combining accent stays in
        // one piece.
        if (QChar::isLetterOrNumber(char32_t(codePoint)) || QChar::isMark(char32_t(codePoint)))
            piece.append(codePoint);
        else
            finish();
    }
    // The last piece has no separator after it to close it.
    finish();
    return terms;
}

std::string_view displayNameAt(const std::vector<FileTreeNode>& nodes, std::size_t i) {
    return nodes[i].displayNameView();
}
// The paired overloads let filterTree read a name, or ask for children, from either kind of list
// by position, without making a node first.
std::string_view displayNameAt(const FileTreeChildren& nodes, std::size_t i) {
    return nodes.displayNameAt(i);
}
bool hasChildrenAt(const std::vector<FileTreeNode>& nodes, std::size_t i) {
    return nodes[i].hasChildren();
}
bool hasChildrenAt(const FileTreeChildren& nodes, std::size_t i) {
    return nodes.hasChildrenAt(i);
}

// Nodes are a list of nodes or a node's children. A node is made only for what may be kept.
template <typename Nodes>
std::optional<std::vector<FileTreeNode>> filterTree(const Nodes& nodes, const std::string& query) {
    std::vector<FileTreeNode> kept;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // A childless node whose name does not match is settled here; a node with children has to
        // be entered first, since something below it may match.
        if (!hasChildrenAt(nodes, i) && !nameContains(displayNameAt(nodes, i), query))
            continue;
        const FileTreeNode node = nodes[i];
        std::optional<std::vector<FileTreeNode>> children;
        if (const FileTreeChildren nodeChildren = node.children())
            children = filterTree(nodeChildren, query);
        if (!children && !nameContains(node.displayNameView(), query))
            continue;
        FileTreeNode::Data data;
        data.summary = node.summary();
        data.children = std::move(children);
        // The size is carried over from the source node, so filtering out children does not change
        // it.
        data.cachedFolderSize = node.cachedFolderSize();
        kept.emplace_back(std::move(data));
    }
    // Nothing kept is reported as nullopt, not as an empty list, so the caller one level up can
    // tell that this branch holds no match.
    if (kept.empty())
        return std::nullopt;
    return kept;
}

// Selects by full key instead of by name. A folder whose own key is not in the set is still kept
// when something below it is, so that each match stays reachable from the top.
template <typename Nodes>
std::optional<std::vector<FileTreeNode>> keepMatchingNodes(const Nodes& nodes,
                                                           const std::unordered_set<std::string>& keys) {
    std::vector<FileTreeNode> kept;
    for (const auto& node : nodes) {
        std::optional<std::vector<FileTreeNode>> children;
        if (const FileTreeChildren nodeChildren = node.children())
            children = keepMatchingNodes(nodeChildren, keys);
        if (!keys.contains(node.key()) && !children)
            continue;
        FileTreeNode::Data data;
        data.summary = node.summary();
        data.children = std::move(children);
        kept.emplace_back(std::move(data));
    }
    if (kept.empty())
        return std::nullopt;
    return kept;
}

std::vector<FileTreeNode> searchWithIndex(const std::vector<FileTreeNode>& nodes, const std::string& query,
                                          const S3ViewModel::SearchIndex& index) {
    const auto terms = queryTerms(query);
    // A query made of separators alone, such as "--", has no words to look up, so the names are
    // scanned for the raw text.
    if (terms.empty())
        return filterTree(nodes, query).value_or(std::vector<FileTreeNode>{});
    std::unordered_set<std::string> matching;
    for (const auto& term : terms) {
        if (const auto word = index.find(term); word != index.end()) {
            if (matching.empty()) {
                matching = word->second;
            } else {
                std::erase_if(matching, [&](const std::string& key) { return !word->second.contains(key); });
            }
        } else {
            // The term is not a whole word of the index, so it is tried as part of one: "pho"
            // gathers the keys listed under "photo" and "phone".
            for (const auto& [candidate, keys] : index)
                if (containsText(candidate, term))
                    matching.insert(keys.begin(), keys.end());
        }
    }
    if (matching.empty())
        return {};
    // Walking the given nodes drops matching keys that lie outside them, and puts the rest back
    // under their folders.
    return keepMatchingNodes(nodes, matching).value_or(std::vector<FileTreeNode>{});
}

} // namespace

void S3ViewModel::selectBucket(const S3BucketSummary& bucket) {
    recordEvent("bucket.select");
    // A tree or search index still being built for the listing shown until now must not land here.
    if (treeUpdateTask_)
        treeUpdateTask_->cancel();
    // Taking a new ticket makes the ones handed out for earlier builds no longer the newest, which
    // covers a build that gets past the cancel above.
    shownTree_ = treeBuilds_.next();
    isBuildingTree_ = false;
    treeBuildProgress_ = 0.0;
    treeBuildStatus_ = std::string();
    nodeIndex_.reset();
    setSearchIndex({});
    cachedFilteredNodes_.reset();
    cachedObjectsById_.clear();
    objects_ = {};
    fileTree_ = {};
    largeBuckets_->clearPage();
    largeBuckets_->stopPaging();
    listingFailure_ = std::nullopt;
    trimCachesToSelectedBucket();
    // Without a connection the method ends here, with the listing already cleared and
    // selectedBucket_ unchanged.
    const auto& connection = currentDataSource_.get();
    if (!connection)
        return;
    const core::Uuid dataSourceId = connection->id;
    // The ticket identifies this choice of bucket. loadSelectedBucket compares it after its waits,
    // so a slow load cannot fill in a bucket the user has since left.
    const RequestOrder::Ticket selection = bucketSelections_.next();
    selectedBucket_ = bucket;
    selectedBucketDataSourceId_ = dataSourceId;
    currentPrefix_ = std::string();
    // What was selected belongs to the bucket left.
    goneObject_ = std::nullopt;
    // Passing no keys leaves goneObject_ alone, which is why it is cleared separately just before.
    selectObjectInTree({});
    isLoadingObjects_ = false;
    const bool indexed = isLargeBucketIndexed(bucket.name, dataSourceId);
    saveLastOpenedBucket(bucket);
    // The load is not awaited here: its task goes to readVersioningOnceListed together with the
    // same ticket.
    readVersioningOnceListed(loadSelectedBucket(bucket, dataSourceId, indexed, selection), selection);
}

// Bucket and id are taken by value because the coroutine is suspended while the caller goes on,
// and references could dangle. An unindexed bucket goes to loadObjects; an indexed one is shown
// from the local database, unless an interrupted move was recovered or the index yields no rows.
QCoro::Task<> S3ViewModel::loadSelectedBucket(S3BucketSummary bucket, core::Uuid dataSourceId, bool indexed,
                                              RequestOrder::Ticket selection) {
    QPointer<S3ViewModel> self(this);
    // To be asked after a wait, before members are used again. The pointer is tested first because
    // the ticket check itself reads a member.
    const auto stillSelected = [&] { return self && bucketSelections_.isNewest(selection); };
    if (!indexed) {
        largeBuckets_->stopPaging();
        auto loadObjectsTask = loadObjects(bucket, false, false);
        co_await std::move(loadObjectsTask);
        co_return;
    }
    // The indexed bucket's totals and first page come from the cache.
    const CachedListingRead readingCache(*this);
    if (s3Service_) {
        auto recoverInterruptedMovesTask = recoverInterruptedMoves(bucket, dataSourceId);
        const MoveRecoveryOutcome outcome = co_await std::move(recoverInterruptedMovesTask);
        if (!stillSelected())
            co_return;
        // After either outcome the index is passed over and loadObjects runs with both flags true;
        // the other two calls here pass false.
        if (outcome == MoveRecoveryOutcome::recovered ||
            outcome == MoveRecoveryOutcome::completedCleanupPending) {
            auto loadObjectsTask = loadObjects(bucket, true, true);
            co_await std::move(loadObjectsTask);
            co_return;
        }
        // A failed recovery ends the load without listing anything.
        if (outcome == MoveRecoveryOutcome::failed)
            co_return;
    }
    auto fetchIndexedBucketTotalsTask = fetchIndexedBucketTotals(bucket.name, dataSourceId);
    const std::optional<BucketMetrics> totals = co_await std::move(fetchIndexedBucketTotalsTask);
    if (!stillSelected())
        co_return;
    // Unreadable totals and an index without rows are treated alike: the bucket's index state is
    // reset to its default and the listing comes from loadObjects.
    if (!totals || totals->totalObjects < 1) {
        setLargeBucketState(bucket.name, dataSourceId, LargeBucketState{});
        largeBuckets_->stopPaging();
        auto loadObjectsTask = loadObjects(bucket, false, false);
        co_await std::move(loadObjectsTask);
        co_return;
    }
    // Paging has to be on before the page is loaded, since filteredObjects and the key lookups
    // turn to the paged rows only while it is.
    largeBuckets_->startPaging();
    bucketMetricsStore_.modify([&](auto& store) {
        store[bucketCacheKey(dataSourceId, bucket.name)] =
            BucketMetrics{totals->totalObjects, totals->totalSize, Clock::now()};
    });
    co_await reloadDatabasePage();
}

QCoro::Task<std::optional<BucketMetrics>> S3ViewModel::fetchIndexedBucketTotals(std::string bucketName,
                                                                                core::Uuid dataSourceId) {
    // Stays empty when the read throws, which loadSelectedBucket handles the same way as a count
    // of zero.
    std::optional<BucketMetrics> totals;
    try {
        auto fetching = cacheData().objectRepository().fetchTotals(std::move(bucketName), dataSourceId);
        const ObjectRepository::Totals rows = co_await std::move(fetching);
        totals = BucketMetrics{rows.rowCount, rows.totalSize, listingNow()};
    } catch (const std::exception&) {
        // The database cannot tell: the caller lists the bucket from the server.
    }
    co_return totals;
}

void S3ViewModel::navigateToPrefix(const std::string& prefix) {
    recordEvent("bucket.navigate_prefix",
                {{"prefix_depth", static_cast<std::int64_t>(keyComponents(prefix).size())}});
    currentPrefix_ = prefix;
    cachedFilteredNodes_.reset();
    // Going to the root selects no keys, and selectObjectInTree then keeps the notice, so it is
    // ended here for every prefix.
    goneObject_ = std::nullopt;
    if (prefix.empty())
        selectObjectInTree({});
    else
        selectObjectInTree({prefix.ends_with('/') ? prefix : prefix + "/"});
    if (largeBuckets_->isPaging())
        reloadDatabasePage();
}

void S3ViewModel::navigateUp() {
    recordEvent("bucket.navigate_up");
    if (currentPrefix_->empty())
        return;
    const auto components = keyComponents(currentPrefix_.get());
    std::string parent;
    // Joins all components but the last: a, b and c give "a/b/". With a single component the
    // parent stays empty, which is the root.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        parent += components[i];
        parent += '/';
    }
    currentPrefix_ = std::move(parent);
    cachedFilteredNodes_.reset();
}

// Pairs each component with the prefix that leads to it: "a/b/" gives a with "a/" and b with
// "a/b/", ready for navigateToPrefix.
std::vector<PathComponent> S3ViewModel::pathComponents() const {
    std::vector<PathComponent> path;
    std::string prefix;
    for (const auto component : keyComponents(currentPrefix_.get())) {
        prefix += component;
        prefix += '/';
        path.push_back({std::string(component), prefix});
    }
    return path;
}

void S3ViewModel::selectObjectInTree(const std::set<std::string>& keys) {
    // The table lets go of a gone row's selection on its own: only a new choice ends the notice.
    if (!keys.empty() && goneObject_.get())
        goneObject_ = std::nullopt;
    selectedObjectIds_ = keys;
    std::optional<S3ObjectSummary> object;
    // An object is looked up for a single key only; with several keys, or one that is not found,
    // the object, anchor and preview are all cleared below.
    if (keys.size() == 1)
        object = objectSummaryForKey(*keys.begin());
    if (object) {
        selectionAnchorId_ = object->key;
        previewObject_ = isPreviewable(*object) ? object : std::nullopt;
        // Moved last, because the anchor and the preview are taken from the same object.
        selectedObject_ = std::move(object);
    } else {
        selectedObject_ = std::nullopt;
        selectionAnchorId_.reset();
        previewObject_ = std::nullopt;
    }
    ensureObjectIndex();
}

// Tries the quick index first, then the loaded rows, which also covers an index that was cleared
// and not yet rebuilt, then the current database page. The tree comes last, for a key that has a
// node but no row, and nullopt means none of them knows it.
std::optional<S3ObjectSummary> S3ViewModel::objectSummaryForKey(const std::string& key) const {
    if (const S3ObjectSummary* found = cachedObjectsById_.find(objects_.get(), key))
        return *found;
    for (const auto& object : objects_.get())
        if (object.key == key)
            return object;
    if (largeBuckets_->isPaging())
        for (const auto& object : largeBuckets_->pagedObjects())
            if (object.key == key)
                return object;
    if (const auto node = findTreeNode(key, fileTree_.get()))
        return node->summary();
    return std::nullopt;
}

namespace {

// Depth first, with a node tested before its children; the first match ends the search.
template <typename Nodes> std::optional<FileTreeNode> findInTree(const std::string& key, const Nodes& nodes) {
    for (const auto& node : nodes) {
        if (node.key() == key)
            return node;
        if (const FileTreeChildren children = node.children())
            if (auto found = findInTree(key, children))
                return found;
    }
    return std::nullopt;
}

} // namespace

std::optional<FileTreeNode> S3ViewModel::findTreeNode(const std::string& key,
                                                      const std::vector<FileTreeNode>& nodes) const {
    // A hit in the index is returned without looking at the nodes passed in; a miss, or an empty
    // index, falls back to walking them.
    if (const auto& index = nodeIndex(); !index.empty())
        if (auto found = index.find(key))
            return found;
    return findInTree(key, nodes);
}

void S3ViewModel::rebuildObjectIndex() {
    cachedObjectsById_.rebuild(objects_.get());
}

void S3ViewModel::addToObjectIndex(const std::vector<S3ObjectSummary>&) {
    // Positions are cheap to find again: the index is built anew when it is next needed.
    cachedObjectsById_.clear();
}

void S3ViewModel::ensureObjectIndex() {
    // An index that is not empty is kept as it is, even if objects_ has changed since, so code
    // that edits the listing clears it afterwards, as applyDeletedKeys and applyFolderRename do.
    if (cachedObjectsById_.empty() && !objects_->empty())
        rebuildObjectIndex();
}

void S3ViewModel::removeFromObjectIndex(const std::set<std::string>&) {
    cachedObjectsById_.clear();
}

std::unordered_set<std::string>
S3ViewModel::expandedObjectKeys(const std::vector<S3ObjectSummary>& items) const {
    // A set, so a file chosen both directly and through its folder counts once. Choosing "a/" and
    // "a/x.txt" where the listing also holds "a/b/" and "a/b/y.txt" gives two keys: folder entries
    // are left out.
    std::unordered_set<std::string> keys;
    for (const auto& item : items) {
        if (!item.key.ends_with('/')) {
            keys.insert(item.key);
            continue;
        }
        for (const auto& object : objects_.get())
            if (object.key.starts_with(item.key) && !object.key.ends_with('/'))
                keys.insert(object.key);
    }
    return keys;
}

std::vector<S3ObjectSummary> S3ViewModel::objectsForItems(const std::vector<S3ObjectSummary>& items) const {
    std::vector<S3ObjectSummary> found;
    // The keys come from an unordered set, so the result has no fixed order; a key without a known
    // summary is skipped.
    for (const auto& key : expandedObjectKeys(items))
        if (auto object = objectSummaryForKey(key))
            found.push_back(std::move(*object));
    return found;
}

std::int64_t S3ViewModel::objectCountForSelection(const std::vector<S3ObjectSummary>& items) const {
    // An unknown count becomes 0 here; a caller that must tell it from an empty folder asks
    // knownObjectCountForSelection.
    return knownObjectCountForSelection(items).value_or(0);
}

std::optional<std::int64_t>
S3ViewModel::knownObjectCountForSelection(const std::vector<S3ObjectSummary>& items) const {
    const auto expandedCount = [&] { return static_cast<std::int64_t>(expandedObjectKeys(items).size()); };
    if (!currentDataSource_.get() || !selectedBucket_.get())
        return expandedCount();
    const auto counts =
        folderCountCache_.find(bucketCacheKey(currentDataSource_.get()->id, selectedBucket_.get()->name));
    // With no stored counts and the whole listing loaded, the rows themselves give the answer.
    if (counts == folderCountCache_.end() && !largeBuckets_->isPaging() && !isShownListingPartial())
        return expandedCount();
    std::int64_t total = 0;
    // One folder of unknown size makes the whole answer unknown instead of too low. With a stored
    // count of 40 for "a/", choosing "a/" and "x.txt" gives 41; adding an uncounted "b/" while
    // paging gives nullopt.
    for (const auto& item : items) {
        if (!item.key.ends_with('/')) {
            ++total;
        } else if (counts != folderCountCache_.end() && counts->second.contains(item.key)) {
            total += counts->second.at(item.key);
        } else if (isShownListingPartial()) {
            return std::nullopt; // the rows are only the first pages: the folder may hold more
        } else if (!largeBuckets_->isPaging()) {
            // The whole listing is loaded: the folder's count is what it holds.
            total += static_cast<std::int64_t>(expandedObjectKeys({item}).size());
        } else {
            // While paging, the database page holds just some of the rows, so the folder cannot be
            // counted from them.
            return std::nullopt;
        }
    }
    return total;
}

std::int64_t S3ViewModel::objectCountForItem(const S3ObjectSummary& item) const {
    return objectCountForSelection({item});
}

// Follows the order of the rows on show, not of the selection. Selected keys without a row there,
// such as one on another database page, are left out.
std::vector<S3ObjectSummary> S3ViewModel::selectedObjects() const {
    std::vector<S3ObjectSummary> selected;
    const auto& source = largeBuckets_->isPaging() ? largeBuckets_->pagedObjects() : objects_->vector();
    for (const auto& object : source)
        if (selectedObjectIds_->contains(object.key))
            selected.push_back(object);
    return selected;
}

// Returns a reference to a member that a later call may replace, so it must not be kept. While
// paging, the search text is not applied here and the page's rows are returned as they are.
const std::vector<FileTreeNode>& S3ViewModel::filteredObjects(const std::string& text) {
    if (largeBuckets_->isPaging()) {
        databasePageNodes_.clear();
        for (const auto& object : largeBuckets_->pagedObjects())
            databasePageNodes_.emplace_back(object);
        return databasePageNodes_;
    }
    const std::string trimmedText = trimmed(text);
    // The cached rows are matched on text and folder alone, so whatever changes the tree must
    // reset them, as selectBucket does.
    if (cachedFilteredNodes_ && trimmedText == lastSearchText_ && currentPrefix_.get() == lastCurrentPrefix_)
        return *cachedFilteredNodes_;
    std::vector<FileTreeNode> base;
    // At the root the whole tree is the base, otherwise the children of the current folder; a
    // prefix without a node, or one without children, leaves no rows.
    if (currentPrefix_->empty()) {
        base = fileTree_;
    } else if (const auto node = findTreeNode(currentPrefix_, fileTree_); node && node->children()) {
        base = node->children().toVector();
    }
    std::vector<FileTreeNode> result;
    if (trimmedText.empty()) {
        result = std::move(base);
    } else {
        const std::string query = lowerCased(trimmedText);
        // With 1000 loaded objects or fewer, or no index yet, the names are scanned directly.
        if (!searchIndex().empty() && objects_->size() >= 1001)
            result = searchWithIndex(base, query, searchIndex());
        else
            result = filterTree(base, query).value_or(std::vector<FileTreeNode>{});
    }
    cachedFilteredNodes_ = std::move(result);
    lastSearchText_ = trimmedText;
    lastCurrentPrefix_ = currentPrefix_;
    return *cachedFilteredNodes_;
}

} // namespace ferrowyn
