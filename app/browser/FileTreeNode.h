#pragma once

#include "app/model/S3ObjectSummary.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

struct FileTreeStore;
class FileTreeChildren;

// One node of the folder tree built from a bucket's flat listing. A node is an immutable value: a
// handle into the tree it was built in (which shares the listing's objects), or a node of its own
// made from values (filtered copies, placeholders). Copying a node copies a handle.
class FileTreeNode {
public:
    struct Data {
        // The object the node stands for; a folder without a marker object gets a folder summary
        // (its path and "/", size 0, nothing else).
        S3ObjectSummary summary;
        // Ordered child nodes; absent (not empty) for a node without children.
        std::optional<std::vector<FileTreeNode>> children;
        bool isPlaceholder = false;
        std::optional<std::string> placeholderMessage;
        bool hasTooManyFiles = false;                 // more than 1000 children
        std::optional<std::int64_t> cachedFolderSize; // bytes of the files below a folder

        bool operator==(const Data&) const = default;
    };

    FileTreeNode();
    explicit FileTreeNode(Data data);
    explicit FileTreeNode(S3ObjectSummary summary);
    // Node `index` of a built tree.
    FileTreeNode(std::shared_ptr<const FileTreeStore> store, std::uint32_t index);

    const S3ObjectSummary& summary() const;
    // Absent (false) for a node without children.
    FileTreeChildren children() const;
    bool hasChildren() const;
    bool isPlaceholder() const;
    const std::optional<std::string>& placeholderMessage() const;
    bool hasTooManyFiles() const;
    std::optional<std::int64_t> cachedFolderSize() const;
    // The node's values, its children as nodes of their own.
    Data data() const;

    const std::string& key() const { return summary().key; }
    // A folder: its key ends with "/" or it has a children list (even an empty one).
    bool isFolder() const;
    // What the node is sorted and filtered by: its placeholder message, else the summary's file name.
    std::string displayName() const;
    // The same, as a view into the node's own text (valid while the node lives).
    std::string_view displayNameView() const;

    // Equal values, wherever the nodes live.
    bool operator==(const FileTreeNode& other) const;

private:
    friend class FileTreeChildren;
    friend class FileTreeNodeIndex;

    std::shared_ptr<const FileTreeStore> store_;
    std::uint32_t index_ = 0;
};

// The ordered children of a node: present or absent, and when present a list (possibly empty).
// Children are handed out as nodes by value.
class FileTreeChildren {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = FileTreeNode;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = FileTreeNode;

        const_iterator() = default;
        const_iterator(const FileTreeChildren* list, std::size_t position)
            : list_(list), position_(position) {}
        FileTreeNode operator*() const { return (*list_)[position_]; }
        FileTreeNode operator[](difference_type n) const { return (*list_)[position_ + std::size_t(n)]; }
        const_iterator& operator++() { return ++position_, *this; }
        const_iterator operator++(int) { return {list_, position_++}; }
        const_iterator& operator--() { return --position_, *this; }
        const_iterator operator--(int) { return {list_, position_--}; }
        const_iterator& operator+=(difference_type n) { return position_ += std::size_t(n), *this; }
        const_iterator& operator-=(difference_type n) { return position_ -= std::size_t(n), *this; }
        const_iterator operator+(difference_type n) const { return {list_, position_ + std::size_t(n)}; }
        friend const_iterator operator+(difference_type n, const const_iterator& i) { return i + n; }
        const_iterator operator-(difference_type n) const { return {list_, position_ - std::size_t(n)}; }
        difference_type operator-(const const_iterator& other) const {
            return difference_type(position_) - difference_type(other.position_);
        }
        bool operator==(const const_iterator& other) const { return position_ == other.position_; }
        auto operator<=>(const const_iterator& other) const { return position_ <=> other.position_; }

    private:
        const FileTreeChildren* list_ = nullptr;
        std::size_t position_ = 0;
    };
    using iterator = const_iterator;
    using value_type = FileTreeNode;

    FileTreeChildren() = default;

    explicit operator bool() const { return present_; }
    bool has_value() const { return present_; }
    // The list itself (a copy, so that a loop over `*node.children()` keeps it alive), read as an
    // optional list reads.
    FileTreeChildren operator*() const { return *this; }
    const FileTreeChildren* operator->() const { return this; }

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    FileTreeNode operator[](std::size_t i) const;
    // What child i is sorted and filtered by, and whether it has children, without making its node.
    std::string_view displayNameAt(std::size_t i) const;
    bool hasChildrenAt(std::size_t i) const;
    FileTreeNode front() const { return (*this)[0]; }
    FileTreeNode back() const { return (*this)[count_ - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, count_}; }
    std::vector<FileTreeNode> toVector() const;
    operator std::vector<FileTreeNode>() const { return toVector(); } // NOLINT: reads as a list
    // Absent stays absent.
    std::optional<std::vector<FileTreeNode>> toOptionalVector() const;

private:
    friend class FileTreeNode;

    std::shared_ptr<const FileTreeStore> store_;
    const std::vector<FileTreeNode>* list_ = nullptr; // the children of a node made from values
    std::uint32_t first_ = 0;
    std::uint32_t count_ = 0;
    bool present_ = false;
};

// A folder summary for a path: the path and one "/" (none added when it ends with one), size 0.
S3ObjectSummary folderSummary(const std::string& path);

} // namespace ferrowyn
