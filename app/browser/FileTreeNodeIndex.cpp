/*
 * Builds a hash table from key to node, with open addressing and linear probing. The constructor
 * picks one of two forms: node numbers of a shared store when it is given all roots of one built
 * tree, or a list of collected nodes otherwise. `keyOf` and `nodeOf` hide that choice from
 * insertion and lookup. Slots hold entries, not key text, so each probe compares against the key
 * in the store or the list.
 */
#include "app/browser/FileTreeNodeIndex.h"

#include "app/browser/FileTreeStore.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace ferrowyn {

namespace {

constexpr std::uint32_t none = FileTreeStore::none;

} // namespace

FileTreeNodeIndex::FileTreeNodeIndex(const std::vector<FileTreeNode>& roots) {
    // The roots of one built tree, in order: index its node array by number.
    const std::shared_ptr<const FileTreeStore>& store = roots.empty() ? nullptr : roots.front().store_;
    bool wholeTree = store && !store->single && roots.size() == store->rootCount;
    // A subset, a reordering or a filtered copy of the roots fails this test and takes the node
    // list path.
    for (std::size_t i = 0; wholeTree && i < roots.size(); ++i)
        wholeTree = roots[i].store_ == store && roots[i].index_ == i;
    if (wholeTree) {
        // Must be set before the first `insert`, since `keyOf` uses it to tell which form the
        // entries have.
        store_ = store;
        reserve(store->nodes.size());
        // Depth first, in order.
        std::vector<std::uint32_t> stack;
        // Pushed in reverse so they pop in order: with roots 0 and 1, and 2 and 3 under 0, the
        // visit goes 0, 2, 3, 1. The order decides which node keeps a repeated key.
        for (std::uint32_t i = store->rootCount; i-- > 0;)
            stack.push_back(i);
        while (!stack.empty()) {
            const std::uint32_t n = stack.back();
            stack.pop_back();
            insert(n);
            if (const FileTreeStore::Folder* folder = store->folder(n))
                for (std::uint32_t c = folder->firstChild + folder->childCount; c-- > folder->firstChild;)
                    stack.push_back(c);
        }
        return;
    }
    for (const auto& root : roots)
        visit(root);
    reserve(nodes_.size());
    for (std::uint32_t i = 0; i < nodes_.size(); ++i)
        insert(i);
}

void FileTreeNodeIndex::visit(const FileTreeNode& node) {
    nodes_.push_back(node);
    // The iterators point back at `children`, so it has to stay a named local for the whole loop.
    if (const FileTreeChildren children = node.children())
        for (const auto& child : children)
            visit(child);
}

void FileTreeNodeIndex::reserve(std::size_t count) {
    // At most seven slots in ten taken: short probes for a few bytes a node.
    slots_.assign(std::max<std::size_t>(8, count + count * 3 / 7 + 1), none);
}

std::string_view FileTreeNodeIndex::keyOf(std::uint32_t entry) const {
    return store_ ? std::string_view(store_->summary(entry).key) : std::string_view(nodes_[entry].key());
}

FileTreeNode FileTreeNodeIndex::nodeOf(std::uint32_t entry) const {
    return store_ ? FileTreeNode(store_, entry) : nodes_[entry];
}

std::size_t FileTreeNodeIndex::firstSlot(std::string_view key) const {
    // The hash's high bits scaled to the table (no power-of-two size needed).
    const auto hash = static_cast<std::uint64_t>(std::hash<std::string_view>{}(key));
    // The product shifted by 64 bits is always below the table size: a hash of 2^63 with 8 slots
    // gives slot 4.
    return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * slots_.size()) >> 64);
}

void FileTreeNodeIndex::insert(std::uint32_t entry) {
    const std::string_view key = keyOf(entry);
    for (std::size_t slot = firstSlot(key);; slot = slot + 1 == slots_.size() ? 0 : slot + 1) {
        if (slots_[slot] == none) {
            slots_[slot] = entry;
            ++size_;
            return;
        }
        if (keyOf(slots_[slot]) == key) {
            // A repeated key replaces the entry and leaves `size_` alone, so `size()` counts
            // distinct keys.
            slots_[slot] = entry;
            return;
        }
    }
}

std::size_t FileTreeNodeIndex::slotOf(std::string_view key) const {
    // A default-constructed index has no slots to probe.
    if (slots_.empty())
        return noSlot;
    for (std::size_t slot = firstSlot(key);; slot = slot + 1 == slots_.size() ? 0 : slot + 1) {
        if (slots_[slot] == none)
            return noSlot;
        if (keyOf(slots_[slot]) == key)
            return slot;
    }
}

std::optional<FileTreeNode> FileTreeNodeIndex::find(std::string_view key) const {
    const std::size_t slot = slotOf(key);
    if (slot == noSlot)
        return std::nullopt;
    return nodeOf(slots_[slot]);
}

FileTreeNode FileTreeNodeIndex::at(std::string_view key) const {
    const std::size_t slot = slotOf(key);
    if (slot == noSlot)
        throw std::out_of_range("no tree node under this key");
    return nodeOf(slots_[slot]);
}

} // namespace ferrowyn
