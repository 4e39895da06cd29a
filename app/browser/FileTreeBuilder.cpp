#include "app/browser/FileTreeBuilder.h"

#include "app/browser/BrowserOrdering.h"

#include <QChar>
#include <QList>
#include <QString>

#include <memory>

namespace ferrowyn {

namespace {

struct MutableNode {
    const S3ObjectSummary* marker = nullptr;
    // Markers of a child folder under other keys ("a/" beside "a//"): kept as nodes of their own.
    std::vector<const S3ObjectSummary*> otherMarkers;
    std::unordered_map<std::string_view, std::unique_ptr<MutableNode>> folders;
    std::vector<const S3ObjectSummary*> files;
};

FileTreeNode convert(MutableNode& node, const std::string& path);

std::vector<FileTreeNode> convertChildren(MutableNode& node, const std::string& path) {
    std::vector<FileTreeNode> children;
    children.reserve(node.folders.size() + node.files.size() + node.otherMarkers.size());
    for (auto& [name, child] : node.folders) {
        std::string childPath = path.empty() ? std::string(name) : path + "/" + std::string(name);
        children.push_back(convert(*child, childPath));
        child.reset(); // the build's memory goes as it is converted
    }
    for (const S3ObjectSummary* file : node.files)
        children.emplace_back(*file);
    for (const S3ObjectSummary* marker : node.otherMarkers)
        children.emplace_back(*marker);
    sortTreeNodes(children);
    return children;
}

FileTreeNode convert(MutableNode& node, const std::string& path) {
    FileTreeNode::Data data;
    data.summary = node.marker ? *node.marker : folderSummary(path);
    std::vector<FileTreeNode> children = convertChildren(node, path);
    if (!children.empty()) {
        data.hasTooManyFiles = children.size() > 1000;
        if (data.summary.key.ends_with('/')) {
            std::int64_t size = 0;
            for (const auto& child : children) {
                if (!child.key().ends_with('/') && !child.children())
                    size += child.summary().size;
                else
                    size += child.cachedFolderSize().value_or(0);
            }
            data.cachedFolderSize = size;
        }
        data.children = std::move(children);
    }
    return FileTreeNode(std::move(data));
}

void indexInto(FileTreeNodeIndex& index, const std::vector<FileTreeNode>& nodes) {
    for (const auto& node : nodes) {
        index.insert_or_assign(std::string_view(node.key()), node);
        if (node.children())
            indexInto(index, *node.children());
    }
}

} // namespace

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

FileTreeBuildResult buildFileTreeNodes(const std::vector<S3ObjectSummary>& listing,
                                       const std::function<void(std::size_t)>& progress,
                                       const core::CancellationToken& cancel) {
    // The same key listed twice: only its last entry is placed.
    std::unordered_map<std::string_view, std::size_t> lastEntry;
    lastEntry.reserve(listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const auto [entry, inserted] = lastEntry.try_emplace(listing[i].key, i);
        if (!inserted)
            entry->second = i;
    }

    MutableNode root;
    std::vector<std::string_view> components;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const S3ObjectSummary& object = listing[i];
        if (progress && (i + 1) % treeProgressInterval == 0) {
            if (cancel.isCancelled())
                return {};
            progress(i + 1);
        }
        if (lastEntry.find(object.key)->second != i)
            continue;
        components = keyComponents(object.key);
        if (components.empty())
            continue;
        const bool isFolderMarker = object.key.ends_with('/');
        const std::size_t folderDepth = isFolderMarker ? components.size() : components.size() - 1;
        MutableNode* parent = &root;
        MutableNode* node = &root;
        for (std::size_t c = 0; c < folderDepth; ++c) {
            auto& child = node->folders[components[c]];
            if (!child)
                child = std::make_unique<MutableNode>();
            parent = node;
            node = child.get();
        }
        if (isFolderMarker) {
            if (node->marker)
                parent->otherMarkers.push_back(node->marker);
            node->marker = &object;
        } else {
            node->files.push_back(&object);
        }
    }
    if (cancel.isCancelled())
        return {};
    FileTreeBuildResult result;
    result.roots = convertChildren(root, {});
    result.nodeIndex.reserve(listing.size() + listing.size() / 8);
    indexInto(result.nodeIndex, result.roots);
    return result;
}

FileTreeNodeIndex buildNodeIndex(const std::vector<FileTreeNode>& roots) {
    FileTreeNodeIndex index;
    index.reserve(roots.size());
    indexInto(index, roots);
    return index;
}

std::vector<std::string> searchWords(std::string_view fileName) {
    std::vector<std::string> words;
    const QString lower =
        QString::fromUtf8(fileName.data(), static_cast<qsizetype>(fileName.size())).toLower();
    const auto codePoints = lower.toUcs4();
    QList<uint> piece;
    const auto finish = [&] {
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
    finish();
    return words;
}

FileSearchIndex buildSearchIndex(const std::vector<S3ObjectSummary>& listing,
                                 const core::CancellationToken& cancel) {
    FileSearchIndex index;
    for (const auto& object : listing) {
        if (index.size() >= searchIndexMaxWords || cancel.isCancelled())
            break;
        for (auto& word : searchWords(object.fileName())) {
            if (index.size() >= searchIndexMaxWords)
                break;
            const auto found = index.find(word);
            if (found != index.end() && found->second.size() >= searchIndexMaxKeysPerWord)
                continue;
            index[std::move(word)].insert(object.key);
        }
    }
    return index;
}

} // namespace ferrowyn
