#pragma once

#include "app/browser/FileTreeNode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace ferrowyn {

// Every node of a tree under the key of its summary. An index of a built tree holds only node
// numbers (a few bytes a node); an index of other nodes holds the nodes.
class FileTreeNodeIndex {
public:
    FileTreeNodeIndex() = default;
    // Visits the nodes depth first in order; a later visit of the same key wins.
    explicit FileTreeNodeIndex(const std::vector<FileTreeNode>& roots);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool contains(std::string_view key) const { return slotOf(key) != noSlot; }
    std::optional<FileTreeNode> find(std::string_view key) const;
    // Throws std::out_of_range for a key it does not hold.
    FileTreeNode at(std::string_view key) const;

private:
    static constexpr std::size_t noSlot = SIZE_MAX;

    void reserve(std::size_t count);
    void insert(std::uint32_t entry);
    std::size_t firstSlot(std::string_view key) const;
    std::size_t slotOf(std::string_view key) const;
    std::string_view keyOf(std::uint32_t entry) const;
    FileTreeNode nodeOf(std::uint32_t entry) const;
    void visit(const FileTreeNode& node);

    std::shared_ptr<const FileTreeStore> store_; // entries are its node numbers
    std::vector<FileTreeNode> nodes_;            // or positions in this list
    std::vector<std::uint32_t> slots_;           // open addressing; empty slots hold UINT32_MAX
    std::size_t size_ = 0;
};

} // namespace ferrowyn
