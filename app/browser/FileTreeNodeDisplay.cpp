/*
 * Derives what a table row shows from a node, without changing the node. Sizes and dates come from
 * recursive walks over `children()`, so their cost grows with the subtree.
 */
#include "app/browser/FileTreeNodeDisplay.h"

#include "core/ByteCountFormat.h"

#include "core/ByteSizes.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace ferrowyn {

FileTreeNode placeholderNode(const FileTreeNode& folder) {
    FileTreeNode::Data data;
    // For "photos/" the key is "photos/placeholder": it has no final slash and the node has no
    // children, so `isFolder()` is false for it.
    data.summary.key = folder.key() + "placeholder";
    data.isPlaceholder = true;
    data.placeholderMessage = std::string(tooManyFilesMessage);
    return FileTreeNode(std::move(data));
}

std::optional<std::vector<FileTreeNode>> displayChildren(const FileTreeNode& node) {
    if (node.hasTooManyFiles() && !node.isPlaceholder())
        return std::vector<FileTreeNode>{placeholderNode(node)};
    return node.children().toOptionalVector();
}

std::int64_t totalSize(const FileTreeNode& node) {
    // A file passed in directly gives 0; its size is counted only by the parent's loop.
    if (!node.children())
        return 0;
    std::int64_t total = 0;
    // A child folder adds only what lies below it, so a marker object's own size is left out.
    for (const auto& child : *node.children())
        total = core::addSizes(total, child.isFolder() ? totalSize(child) : child.summary().size);
    return total;
}

std::chrono::system_clock::time_point latestModified(const FileTreeNode& node) {
    // A node's own date wins even when something below it is newer.
    if (node.summary().lastModified)
        return *node.summary().lastModified;
    std::optional<std::chrono::system_clock::time_point> latest;
    if (node.children())
        for (const auto& child : *node.children()) {
            const auto date = latestModified(child);
            if (!latest || date > *latest)
                latest = date;
        }
    return latest.value_or(distantPast());
}

QString sizeText(const FileTreeNode& node) {
    if (node.isPlaceholder())
        return {};
    if (!node.isFolder())
        return byteCountText(node.summary().size);
    return byteCountText(node.cachedFolderSize().value_or(totalSize(node)));
}

} // namespace ferrowyn
