#pragma once

#include "app/browser/FileTreeNode.h"
#include "app/model/DisplayText.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// What the file table derives from a folder-tree node: the rows under it, its size and date texts.
namespace ferrowyn {

inline constexpr const char* tooManyFilesMessage = "Too many files (>1000). Double click folder to open";

// The rows under a node: one placeholder for a folder with too many entries, else its children.
std::optional<std::vector<FileTreeNode>> displayChildren(const FileTreeNode& node);
// The placeholder row of a folder: its key plus "placeholder", carrying the message.
FileTreeNode placeholderNode(const FileTreeNode& folder);
// Bytes of the files below a folder, walking the subtree.
std::int64_t totalSize(const FileTreeNode& node);
// The node's own date, else the newest date below it, else distantPast().
std::chrono::system_clock::time_point latestModified(const FileTreeNode& node);
// Empty for a placeholder; the byte count of a file, of a folder its cached or walked total.
QString sizeText(const FileTreeNode& node);

} // namespace ferrowyn
