#pragma once

#include "app/browser/FileTreeNode.h"
#include "app/browser/FileTreeNodeIndex.h"
#include "app/browser/ObjectList.h"
#include "app/model/S3ObjectSummary.h"
#include "core/Cancellation.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Turns a bucket's flat listing into the ordered folder tree and its indexes. Pure functions of their
// input: they run on any thread.
namespace ferrowyn {

using FileSearchIndex = std::unordered_map<std::string, std::unordered_set<std::string>>;

struct FileTreeBuildResult {
    std::vector<FileTreeNode> roots;
    FileTreeNodeIndex nodeIndex;
};

inline constexpr std::size_t treeProgressInterval = 5000;
inline constexpr std::size_t searchIndexMaxWords = 5000;
inline constexpr std::size_t searchIndexMaxKeysPerWord = 500;
inline constexpr std::size_t searchIndexMaxWordsPerObject = 5;

// The non-empty "/"-separated components of a key ("a//b" and "/a/b/" give a, b).
std::vector<std::string_view> keyComponents(std::string_view key);

// Every object ends at the node of its path. Folder markers and files are separate nodes even where
// they share a name ("a" beside "a/b"), and objects whose keys differ only by empty components
// ("a/b", "a//b") are separate file nodes, so each object stays reachable. A key without components
// ("", "/") enters no node. The same key listed twice: the later entry stands.
// `progress` is called after every treeProgressInterval objects with the count so far. A cancelled
// build stops early with an empty result.
// The tree shares the listing's objects: it keeps the listing alive and copies no summary.
FileTreeBuildResult buildFileTreeNodes(ObjectList listing,
                                       const std::function<void(std::size_t processed)>& progress = {},
                                       const core::CancellationToken& cancel = {});

// Every node under the key of its summary, visited depth first in order (a later visit of the same
// key wins).
FileTreeNodeIndex buildNodeIndex(const std::vector<FileTreeNode>& roots);

// The words of a file name the search index keeps: lower-cased, split at every character that is
// not a letter, mark or digit, pieces of more than two characters, the first five.
std::vector<std::string> searchWords(std::string_view fileName);
// Lower-case word -> keys of the objects whose file names hold it; at most 5000 words and 500 keys a
// word.
FileSearchIndex buildSearchIndex(const std::vector<S3ObjectSummary>& listing,
                                 const core::CancellationToken& cancel = {});

} // namespace ferrowyn
