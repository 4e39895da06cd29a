#pragma once

#include "app/browser/FileTreeNode.h"
#include "app/browser/ObjectList.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ferrowyn {

// The storage behind tree nodes. A built tree is one array of small nodes whose summaries are the
// listing's own objects (shared, never copied); each node's children are a contiguous run of the
// array. A node made from values is a store holding that one node.
struct FileTreeStore {
    static constexpr std::uint32_t none = UINT32_MAX;
    // Summaries with this bit set are folder summaries made for folders without a marker object.
    static constexpr std::uint32_t madeSummary = 0x80000000u;

    // A node is its summary and, when it has children, its folder entry; a file costs 8 bytes.
    struct Node {
        std::uint32_t summary = none; // listing index, or madeSummary | index into madeSummaries
        std::uint32_t folder = none;  // index into folders; none: no children
    };
    struct Folder {
        std::uint32_t firstChild = 0;
        std::uint32_t childCount = 0;
        std::optional<std::int64_t> size; // bytes of the files below
    };

    ObjectList listing;
    std::vector<Node> nodes;
    std::uint32_t rootCount = 0; // the roots are nodes [0, rootCount)
    std::vector<S3ObjectSummary> madeSummaries;
    std::vector<Folder> folders; // a folder's entry comes after its parent's

    std::optional<FileTreeNode::Data> single;

    const S3ObjectSummary& summary(std::uint32_t node) const {
        const std::uint32_t s = nodes[node].summary;
        return (s & madeSummary) ? madeSummaries[s & ~madeSummary] : listing[s];
    }
    const Folder* folder(std::uint32_t node) const {
        const std::uint32_t f = nodes[node].folder;
        return f == none ? nullptr : &folders[f];
    }
};

} // namespace ferrowyn
