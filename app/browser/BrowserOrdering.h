#pragma once

#include "app/browser/FileTreeNode.h"
#include "app/model/S3BucketSummary.h"
#include "app/model/S3ObjectSummary.h"

#include <cstdint>
#include <string_view>
#include <vector>

// The fixed orders of the browser's lists. Every sort is stable: elements the rule does not separate
// keep their input order.
namespace ferrowyn {

// Folders (key ending with "/", or a children list, even an empty one) before files; then the
// locale's standard order of the display names, digit runs by value, case ignored at the first level.
bool treeNodeComesBefore(const FileTreeNode& a, const FileTreeNode& b);
void sortTreeNodes(std::vector<FileTreeNode>& nodes);

// One element of a list put in the folder-first order: its kind, its sort name (a view that outlives
// the sort) and what it stands for.
struct TreeSortEntry {
    bool folder = false;
    std::string_view name;
    std::uint32_t item = 0;
};
// The folder-first order over entries. `equalRuns`, when given, receives the bounds [first, last) of
// every run of two or more neighbours that the order does not separate.
void sortTreeEntries(std::vector<TreeSortEntry>& entries,
                     std::vector<std::pair<std::size_t, std::size_t>>* equalRuns = nullptr);

// A connection's bucket list after a bucket was created: code-point order of the NFC names.
void sortBucketsByCodePoint(std::vector<S3BucketSummary>& buckets);
// A connection's bucket list after a listing: the locale's case-insensitive order of the names.
void sortBucketsCaseInsensitive(std::vector<S3BucketSummary>& buckets);
// The files found under one selected folder for a download: the standard order of the whole keys.
void sortObjectsByKey(std::vector<S3ObjectSummary>& objects);

} // namespace ferrowyn
