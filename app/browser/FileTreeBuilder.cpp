/*
 * Builds a folder tree from a flat list of object keys, and a word index from file names. For the
 * tree, TreeBuilder first places objects into temporary folders, then writes those folders breadth
 * first into a FileTreeStore, where the children of one folder are neighbouring nodes. Folder
 * names are views into the listing's keys during the build, so the listing has to outlive the
 * builder. The search index is built separately, from a listing of its own, and is bounded in
 * words and in keys per word.
 */
#include "app/browser/FileTreeBuilder.h"

#include "app/browser/BrowserOrdering.h"
#include "app/browser/FileTreeStore.h"
#include "core/ByteSizes.h"

#include <QChar>
#include <QList>
#include <QString>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace ferrowyn {

namespace {

constexpr std::uint32_t none = FileTreeStore::none;

// A folder while the listing is placed: its marker object and what lies directly in it.
struct BuildFolder {
    std::uint32_t parent = none;
    // A view into a listing key; empty for the root.
    std::string_view name;
    std::uint32_t marker = none; // listing index of the folder's marker object
    // Other marker objects of the same path ("a/" beside "a//"): shown as nodes of their own beside
    // the folder.
    std::vector<std::uint32_t> otherMarkers;
    // Positions in TreeBuilder's folders_, in the order the folders were first met.
    std::vector<std::uint32_t> subfolders;
    std::vector<std::uint32_t> files; // listing indexes
};

// A folder is identified by its parent's id and one component, so "x" under "a" and "x" under "b"
// stay apart without any full path being built.
struct FolderKey {
    std::uint32_t parent;
    std::string_view name;
    bool operator==(const FolderKey&) const = default;
};

struct FolderKeyHash {
    std::size_t operator()(const FolderKey& key) const noexcept {
        return std::hash<std::string_view>{}(key.name) ^ (std::size_t(key.parent) * 0x9e3779b97f4a7c15ull);
    }
};

// Trailing slashes are ignored: "a/b//" gives "b", and a key made only of slashes gives an empty
// view. The result points into `key`, which placeMarker needs for its pointer subtraction.
std::string_view lastComponent(std::string_view key) {
    while (!key.empty() && key.back() == '/')
        key.remove_suffix(1);
    const auto slash = key.rfind('/');
    return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

class TreeBuilder {
public:
    explicit TreeBuilder(const ObjectList& listing) : listing_(listing) {
        // Folder 0 is the root. It has no entry in folderIds_, as nothing looks it up by parent
        // and name.
        folders_.emplace_back();
        folderIds_.reserve(64);
    }

    bool place(const std::function<void(std::size_t)>& progress, const core::CancellationToken& cancel) {
        // Listings come in key order, so most keys lie in the folder of the key before them.
        std::string_view lastDirectory;
        // The empty directory and the root start as a matching pair, so keys without a slash need
        // no lookup.
        std::uint32_t lastFolder = 0;
        for (std::size_t i = 0; i < listing_.size(); ++i) {
            if (progress && (i + 1) % treeProgressInterval == 0) {
                // Cancellation is polled together with the progress reports, at 5000 objects,
                // 10000 and so on, and once more after the loop.
                if (cancel.isCancelled())
                    return false;
                progress(i + 1);
            }
            const std::string_view key = listing_[i].key;
            if (key.empty())
                continue;
            if (key.back() == '/') {
                placeMarker(static_cast<std::uint32_t>(i));
                continue;
            }
            const auto slash = key.rfind('/');
            // The directory keeps its final slash: "a/b/c.txt" gives "a/b/", and "c.txt" gives an
            // empty view.
            const std::string_view directory =
                slash == std::string_view::npos ? key.substr(0, 0) : key.substr(0, slash + 1);
            // The cached id stays valid when markers add folders in between, because ids are
            // positions and folders are only appended during placing.
            if (directory != lastDirectory) {
                lastFolder = folderOf(directory);
                lastDirectory = directory;
            }
            folders_[lastFolder].files.push_back(static_cast<std::uint32_t>(i));
        }
        return !cancel.isCancelled();
    }

    std::shared_ptr<const FileTreeStore> convert() {
        auto store = std::make_shared<FileTreeStore>();
        store->listing = listing_;
        store_ = store.get();
        // An upper bound: an object or a folder yields at most one node.
        store_->nodes.reserve(listing_.size() + folders_.size());
        std::vector<Pending> pending;
        store_->rootCount = emitChildren(0, {}, pending);
        // Walked by index because emitChildren appends to `pending` during the loop. Children of
        // one folder are written in a single call, so `first` and `count` describe them
        // completely.
        for (std::size_t p = 0; p < pending.size(); ++p) {
            const std::uint32_t first = static_cast<std::uint32_t>(store_->nodes.size());
            // Moved out into a local, since a reference into `pending` would dangle when the
            // vector grows inside emitChildren.
            const std::string path = std::move(pending[p].path);
            const std::uint32_t count = emitChildren(pending[p].folder, path, pending);
            // A folder with nothing in it, such as a lone marker "a/", keeps its node but gets no
            // folder record.
            if (count > 0) {
                store_->nodes[pending[p].node].folder = static_cast<std::uint32_t>(store_->folders.size());
                store_->folders.push_back({first, count, std::nullopt});
            }
        }
        folders_.clear();
        computeFolderSizes();
        return store;
    }

private:
    struct Pending {
        std::uint32_t node;
        std::uint32_t folder;
        std::string path;
    };

    std::uint32_t child(std::uint32_t parent, std::string_view name) {
        // The id is the size of folders_ before the insertion, so a new folder has to be appended
        // straight away to land at that position.
        const auto [entry, inserted] =
            folderIds_.try_emplace(FolderKey{parent, name}, static_cast<std::uint32_t>(folders_.size()));
        if (inserted) {
            // This can reallocate folders_, so no reference to a BuildFolder may be held across a
            // call to child or folderOf.
            folders_.push_back(BuildFolder{parent, name, none, {}, {}, {}});
            folders_[parent].subfolders.push_back(entry->second);
        }
        return entry->second;
    }

    // The folder of a path's non-empty components, made as needed.
    std::uint32_t folderOf(std::string_view path) {
        std::uint32_t folder = 0;
        std::size_t start = 0;
        while (start < path.size()) {
            // A path without a further slash ends at its size. Empty components are skipped, so
            // "a//b/" and "a/b/" reach the same folder.
            const std::size_t end = std::min(path.find('/', start), path.size());
            if (end > start)
                folder = child(folder, path.substr(start, end - start));
            start = end + 1;
        }
        return folder;
    }

    void placeMarker(std::uint32_t object) {
        const std::string_view key = listing_[object].key;
        const std::string_view name = lastComponent(key);
        if (name.empty())
            return; // a key made only of "/"
        // What precedes the last component is the parent's path: in "a/b/" the name starts at
        // offset 2, so "a/" is looked up.
        const std::uint32_t parent = folderOf(key.substr(0, std::size_t(name.data() - key.data())));
        BuildFolder& folder = folders_[child(parent, name)];
        // The same key listed again replaces its earlier entry; another key of the path stays beside.
        if (folder.marker != none && listing_[folder.marker].key != key)
            folder.otherMarkers.push_back(folder.marker);
        std::erase_if(folder.otherMarkers, [&](std::uint32_t other) { return listing_[other].key == key; });
        // The latest marker becomes the folder's own. After "a/" and "a//", the folder holds "a//"
        // and keeps "a/" beside it; another "a/" swaps the two and drops the older "a/" entry.
        folder.marker = object;
    }

    // Appends the ordered children of a folder as nodes and returns their count; subfolders go on the
    // pending list to have their own children appended later.
    std::uint32_t emitChildren(std::uint32_t folderId, const std::string& path,
                               std::vector<Pending>& pending) {
        const BuildFolder& folder = folders_[folderId];
        // Entries stand for objects (a listing index) or, with the top bit, for subfolders.
        constexpr std::uint32_t subfolderBit = 0x80000000u;
        entries_.clear();
        for (const std::uint32_t sub : folder.subfolders) {
            // The bit lets one field carry both kinds of number: subfolder 3 is stored as
            // 0x80000003, while object 3 stays 3.
            entries_.push_back({true, folders_[sub].name, sub | subfolderBit});
            for (const std::uint32_t other : folders_[sub].otherMarkers)
                entries_.push_back({true, folders_[sub].name, other});
        }
        for (const std::uint32_t file : folder.files)
            entries_.push_back({false, lastComponent(listing_[file].key), file});
        sortTreeEntries(entries_, &equalRuns_);
        dropRepeatedKeys(subfolderBit);

        std::uint32_t count = 0;
        for (const TreeSortEntry& entry : entries_) {
            // Dropped entries are tested first, before the item is read as a folder id or a
            // listing index.
            if (entry.item == none)
                continue;
            ++count;
            FileTreeStore::Node node;
            // Files and the extra markers of a path both end here as nodes without children; only
            // subfolder entries go on to the pending list.
            if (!(entry.item & subfolderBit)) {
                node.summary = entry.item;
                store_->nodes.push_back(node);
                continue;
            }
            const std::uint32_t sub = entry.item & ~subfolderBit;
            // Joined from components, so the path of a made folder never has an empty one, even if
            // its objects were listed under "a//b/".
            std::string childPath =
                path.empty() ? std::string(folders_[sub].name) : path + "/" + std::string(folders_[sub].name);
            if (folders_[sub].marker != none) {
                node.summary = folders_[sub].marker;
            } else {
                // The flag tells an index into madeSummaries apart from a listing index.
                node.summary =
                    FileTreeStore::madeSummary | static_cast<std::uint32_t>(store_->madeSummaries.size());
                store_->madeSummaries.push_back(folderSummary(childPath));
            }
            // The node's position is taken before the node is appended, so the size of the list is
            // its index.
            pending.push_back({static_cast<std::uint32_t>(store_->nodes.size()), sub, std::move(childPath)});
            store_->nodes.push_back(node);
        }
        return count;
    }

    // An object key listed more than once: its last entry stands. Equal keys sort alike, so they meet
    // in runs that the order leaves unseparated.
    void dropRepeatedKeys(std::uint32_t subfolderBit) {
        std::unordered_set<std::string_view> seen;
        for (const auto& [first, last] : equalRuns_) {
            seen.clear();
            // Going backwards meets the later entry of a key first and keeps it, as the stable
            // sort preserves listing order within a run. For "a/b", "a//b", "a/b" the first entry
            // is dropped and the other two stay.
            for (std::size_t e = last; e-- > first;) {
                if (entries_[e].item & subfolderBit)
                    continue;
                if (!seen.insert(listing_[entries_[e].item].key).second)
                    entries_[e].item = none;
            }
        }
    }

    void computeFolderSizes() {
        // Only a folder's own summary ("/" at the end) carries a size.
        std::vector<bool> sized(store_->folders.size(), false);
        for (std::size_t n = 0; n < store_->nodes.size(); ++n)
            if (const std::uint32_t f = store_->nodes[n].folder; f != FileTreeStore::none)
                sized[f] = store_->summary(std::uint32_t(n)).key.ends_with('/');
        // A folder's entry comes after its parent's, so one backward pass sums every level.
        for (std::size_t f = store_->folders.size(); f-- > 0;) {
            if (!sized[f])
                continue;
            FileTreeStore::Folder& folder = store_->folders[f];
            std::int64_t size = 0;
            // Only direct children are added: a file gives its own size, a subfolder the total
            // already computed for it, or 0 when it has none. A marker without children adds
            // nothing. With both folders sized, "a/x" of 10 and "a/b/y" of 5 give 5 for "a/b",
            // then 15 for "a".
            for (std::uint32_t c = folder.firstChild; c < folder.firstChild + folder.childCount; ++c) {
                const FileTreeStore::Folder* child = store_->folder(c);
                const S3ObjectSummary& summary = store_->summary(c);
                if (!child && !summary.key.ends_with('/'))
                    size = core::addSizes(size, summary.size);
                else if (child)
                    size = core::addSizes(size, child->size.value_or(0));
            }
            folder.size = size;
        }
    }

    const ObjectList& listing_;
    std::vector<BuildFolder> folders_; // [0] is the root
    std::unordered_map<FolderKey, std::uint32_t, FolderKeyHash> folderIds_;
    FileTreeStore* store_ = nullptr;
    std::vector<TreeSortEntry> entries_;
    std::vector<std::pair<std::size_t, std::size_t>> equalRuns_;
};

} // namespace

// The components are views into `key`, so its text has to outlive them.
std::vector<std::string_view> keyComponents(std::string_view key) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= key.size()) {
        const std::size_t end = std::min(key.find('/', start), key.size());
        if (end > start)
            components.push_back(key.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

FileTreeBuildResult buildFileTreeNodes(ObjectList listing, const std::function<void(std::size_t)>& progress,
                                       const core::CancellationToken& cancel) {
    TreeBuilder builder(listing);
    if (!builder.place(progress, cancel))
        return {};
    const std::shared_ptr<const FileTreeStore> store = builder.convert();
    FileTreeBuildResult result;
    result.roots.reserve(store->rootCount);
    // The root's children are written before all others, so they are nodes 0 to rootCount - 1.
    for (std::uint32_t i = 0; i < store->rootCount; ++i)
        result.roots.emplace_back(store, i);
    result.nodeIndex = FileTreeNodeIndex(result.roots);
    return result;
}

FileTreeNodeIndex buildNodeIndex(const std::vector<FileTreeNode>& roots) {
    return FileTreeNodeIndex(roots);
}

std::vector<std::string> searchWords(std::string_view fileName) {
    std::vector<std::string> words;
    const QString lower =
        QString::fromUtf8(fileName.data(), static_cast<qsizetype>(fileName.size())).toLower();
    // Split into code points, so a letter that takes two UTF-16 units is tested and counted as
    // one.
    const auto codePoints = lower.toUcs4();
    QList<uint> piece;
    const auto finish = [&] {
        // "my-report-v2.pdf" gives "report" and "pdf"; "my" and "v2" are too short.
        if (piece.size() > 2 && words.size() < searchIndexMaxWordsPerObject)
            words.push_back(
                QString::fromUcs4(reinterpret_cast<const char32_t*>(piece.constData()), piece.size())
                    .toStdString());
        piece.clear();
    };
    for (const uint codePoint : codePoints) {
        if (QChar::isLetterOrNumber(char32_t(codePoint)) || QChar::isMark(char32_t(codePoint)))
            piece.append(codePoint);
        else
            finish();
        if (words.size() >= searchIndexMaxWordsPerObject)
            return words;
    }
    // The last piece has no separator after it and is closed here.
    finish();
    return words;
}

FileSearchIndex buildSearchIndex(const std::vector<S3ObjectSummary>& listing,
                                 const core::CancellationToken& cancel) {
    FileSearchIndex index;
    for (const auto& object : listing) {
        // Once the index holds 5000 words the build ends, so later objects are not added even
        // under words already present. A cancelled build returns what it has gathered so far,
        // unlike the tree build.
        if (index.size() >= searchIndexMaxWords || cancel.isCancelled())
            break;
        for (auto& word : searchWords(object.fileName())) {
            // Tested again for each word, because one name can add up to five and would otherwise
            // overrun the limit.
            if (index.size() >= searchIndexMaxWords)
                break;
            const auto found = index.find(word);
            // A full word takes no more keys, but the remaining words of the name are still
            // indexed.
            if (found != index.end() && found->second.size() >= searchIndexMaxKeysPerWord)
                continue;
            index[std::move(word)].insert(object.key);
        }
    }
    return index;
}

} // namespace ferrowyn
