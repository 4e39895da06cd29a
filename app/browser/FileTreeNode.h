#pragma once

#include "app/model/S3ObjectSummary.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

// One node of the folder tree built from a bucket's flat listing. A node is an immutable value that
// shares its contents, so trees, indexes and filtered copies hand nodes around without copying them.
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

    const S3ObjectSummary& summary() const { return data_->summary; }
    const std::optional<std::vector<FileTreeNode>>& children() const { return data_->children; }
    bool isPlaceholder() const { return data_->isPlaceholder; }
    const std::optional<std::string>& placeholderMessage() const { return data_->placeholderMessage; }
    bool hasTooManyFiles() const { return data_->hasTooManyFiles; }
    const std::optional<std::int64_t>& cachedFolderSize() const { return data_->cachedFolderSize; }
    const Data& data() const { return *data_; }

    const std::string& key() const { return data_->summary.key; }
    // A folder: its key ends with "/" or it has a children list (even an empty one).
    bool isFolder() const;
    // What the node is sorted and filtered by: its placeholder message, else the summary's file name.
    std::string displayName() const;
    // The same, as a view into the node's own text (valid while the node lives).
    std::string_view displayNameView() const;

    bool operator==(const FileTreeNode& other) const;

private:
    std::shared_ptr<const Data> data_;
};

// A folder summary for a path: the path and one "/" (none added when it ends with one), size 0.
S3ObjectSummary folderSummary(const std::string& path);

} // namespace ferrowyn
