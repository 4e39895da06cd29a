/*
 * Gives one read interface to two kinds of node. A node made from values reads everything from its
 * store's `single` entry; a node of a built tree is a store pointer plus a number, and looks its
 * values up in the store's arrays. The accessors test `single` first, because a store made here
 * for values leaves the node array empty. `children()` hands out a FileTreeChildren that follows
 * the same split, with a list pointer for value nodes and a run of node numbers for built ones.
 */
#include "app/browser/FileTreeNode.h"

#include "app/browser/FileTreeStore.h"

namespace ferrowyn {

namespace {

// Default nodes share this one store, so making one allocates nothing after the first. Thread-safe
// static initialization builds it once.
const std::shared_ptr<const FileTreeStore>& emptyNode() {
    static const auto empty = [] {
        auto store = std::make_shared<FileTreeStore>();
        // Fills `single` with default values; without it a default node would be read as number 0
        // of an empty node array.
        store->single.emplace();
        return std::shared_ptr<const FileTreeStore>(std::move(store));
    }();
    return empty;
}

// `placeholderMessage()` returns a reference, so nodes of a built tree need an absent message that
// outlives the call.
const std::optional<std::string> noMessage;

// The last non-empty "/"-separated component of a key.
std::string_view lastComponent(std::string_view key) {
    // Trailing slashes go first, so "a/b/" becomes "a/b" and yields "b"; a key of slashes alone
    // yields an empty view. The result points into the key's own text.
    while (!key.empty() && key.back() == '/')
        key.remove_suffix(1);
    const auto slash = key.rfind('/');
    return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

} // namespace

FileTreeNode::FileTreeNode() : store_(emptyNode()) {}

FileTreeNode::FileTreeNode(Data data) {
    auto store = std::make_shared<FileTreeStore>();
    store->single.emplace(std::move(data));
    // The store is filled while still mutable, then kept only as a pointer to const, which lets
    // copies of the node share it.
    store_ = std::move(store);
}

FileTreeNode::FileTreeNode(S3ObjectSummary summary)
    : FileTreeNode(Data{std::move(summary), {}, false, {}, false, {}}) {}

FileTreeNode::FileTreeNode(std::shared_ptr<const FileTreeStore> store, std::uint32_t index)
    : store_(std::move(store)), index_(index) {}

const S3ObjectSummary& FileTreeNode::summary() const {
    return store_->single ? store_->single->summary : store_->summary(index_);
}

FileTreeChildren FileTreeNode::children() const {
    FileTreeChildren children;
    if (store_->single) {
        if (const auto& list = store_->single->children) {
            // Sharing the store keeps `list_` valid even after the node that was asked is gone.
            children.store_ = store_;
            children.list_ = &*list;
            children.count_ = static_cast<std::uint32_t>(list->size());
            children.present_ = true;
        }
        return children;
    }
    if (const FileTreeStore::Folder* folder = store_->folder(index_)) {
        children.store_ = store_;
        // Child i is node `first_ + i`, which relies on siblings being contiguous in the node
        // array.
        children.first_ = folder->firstChild;
        children.count_ = folder->childCount;
        children.present_ = true;
    }
    return children;
}

bool FileTreeNode::hasChildren() const {
    return store_->single ? store_->single->children.has_value()
                          : store_->nodes[index_].folder != FileTreeStore::none;
}

bool FileTreeNode::isPlaceholder() const {
    return store_->single && store_->single->isPlaceholder;
}

const std::optional<std::string>& FileTreeNode::placeholderMessage() const {
    return store_->single ? store_->single->placeholderMessage : noMessage;
}

bool FileTreeNode::hasTooManyFiles() const {
    if (store_->single)
        return store_->single->hasTooManyFiles;
    const FileTreeStore::Folder* folder = store_->folder(index_);
    // A built tree derives the flag from the count: 1000 children give false, 1001 give true. A
    // value node reports whatever flag it was given, whatever its list holds.
    return folder && folder->childCount > 1000;
}

std::optional<std::int64_t> FileTreeNode::cachedFolderSize() const {
    if (store_->single)
        return store_->single->cachedFolderSize;
    const FileTreeStore::Folder* folder = store_->folder(index_);
    return folder ? folder->size : std::nullopt;
}

FileTreeNode::Data FileTreeNode::data() const {
    if (store_->single)
        return *store_->single;
    // Only one level is unpacked: the summary is copied, but the children stay handles into the
    // same store.
    return Data{summary(), children().toOptionalVector(), false, {}, hasTooManyFiles(), cachedFolderSize()};
}

bool FileTreeNode::isFolder() const {
    if (store_->single)
        return store_->single->summary.key.ends_with('/') || store_->single->children.has_value();
    // The key test catches a folder without a children entry, such as a lone marker object "a/".
    return store_->nodes[index_].folder != FileTreeStore::none || key().ends_with('/');
}

std::string FileTreeNode::displayName() const {
    return std::string(displayNameView());
}

std::string_view FileTreeNode::displayNameView() const {
    if (store_->single && store_->single->isPlaceholder && store_->single->placeholderMessage)
        return *store_->single->placeholderMessage;
    return lastComponent(summary().key);
}

bool FileTreeNode::operator==(const FileTreeNode& other) const {
    // Handles to the same stored node are equal without a walk. The number is ignored for a value
    // store, which holds a single node.
    if (store_ == other.store_ && (store_->single || index_ == other.index_))
        return true;
    if (summary() != other.summary() || isPlaceholder() != other.isPlaceholder() ||
        placeholderMessage() != other.placeholderMessage() || hasTooManyFiles() != other.hasTooManyFiles() ||
        cachedFolderSize() != other.cachedFolderSize())
        return false;
    const FileTreeChildren mine = children();
    const FileTreeChildren theirs = other.children();
    // An absent list and an empty one both have size 0, so presence is compared separately.
    if (bool(mine) != bool(theirs) || mine.size() != theirs.size())
        return false;
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (!(mine[i] == theirs[i]))
            return false;
    return true;
}

// The position is not checked: i must be below `size()`.
FileTreeNode FileTreeChildren::operator[](std::size_t i) const {
    if (list_)
        return (*list_)[i];
    return FileTreeNode(store_, first_ + static_cast<std::uint32_t>(i));
}

std::string_view FileTreeChildren::displayNameAt(std::size_t i) const {
    if (list_)
        return (*list_)[i].displayNameView();
    // Reads the key straight from the store, sparing the shared pointer copy that `operator[]`
    // makes.
    return lastComponent(store_->summary(first_ + static_cast<std::uint32_t>(i)).key);
}

bool FileTreeChildren::hasChildrenAt(std::size_t i) const {
    if (list_)
        return (*list_)[i].hasChildren();
    return store_->nodes[first_ + i].folder != FileTreeStore::none;
}

std::vector<FileTreeNode> FileTreeChildren::toVector() const {
    if (list_)
        return *list_;
    std::vector<FileTreeNode> nodes;
    nodes.reserve(count_);
    for (std::uint32_t i = 0; i < count_; ++i)
        nodes.emplace_back(store_, first_ + i);
    return nodes;
}

std::optional<std::vector<FileTreeNode>> FileTreeChildren::toOptionalVector() const {
    // Tests presence rather than count, so a present but empty list gives an empty vector, not
    // nullopt.
    if (!present_)
        return std::nullopt;
    return toVector();
}

S3ObjectSummary folderSummary(const std::string& path) {
    S3ObjectSummary summary;
    // "a/b" gives "a/b/", "a/b/" stays as it is, and an empty path gives "/".
    summary.key = path.ends_with('/') ? path : path + "/";
    return summary;
}

} // namespace ferrowyn
