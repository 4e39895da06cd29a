/*
 * Puts tree nodes, buckets and objects into the browser's display orders. Tree sorting works on
 * light entries: sortTreeNodes makes one entry per node, sortTreeEntries orders them, and the
 * nodes are then moved to match. The entry sort permutes positions, using byte keys when the whole
 * list is ASCII and the collator otherwise, and can report runs of equal entries from the same
 * comparison. Bucket and object lists are sorted directly on their names or keys.
 */
#include "app/browser/BrowserOrdering.h"

#include "core/NameCollator.h"
#include "core/UnicodeText.h"

#include <algorithm>
#include <string>
#include <utility>

namespace ferrowyn {

namespace {

using core::NameCollator;

// Sorts by a key computed once per element, not once per comparison.
template <typename T, typename Key, typename Less>
void stableSortByKey(std::vector<T>& items, Key key, Less less) {
    // Each element is moved in beside its key and moved back at the end, so `items` holds
    // moved-from values in between. The key has to own its data, because its element moves right
    // after it is computed.
    std::vector<std::pair<decltype(key(items.front())), T>> keyed;
    keyed.reserve(items.size());
    for (auto& item : items)
        keyed.emplace_back(key(item), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const auto& a, const auto& b) { return less(a.first, b.first); });
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i] = std::move(keyed[i].second);
}

// Stable sort of positions by a three-way comparison; reports the runs it leaves unseparated.
template <typename Compare>
void sortOrder(std::vector<std::uint32_t>& order, std::vector<std::pair<std::size_t, std::size_t>>* equalRuns,
               Compare compare) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return compare(a, b) < 0; });
    if (!equalRuns)
        return;
    equalRuns->clear();
    // In a sorted order, comparing with the first element of a run is enough to find its end.
    // Names a, a, b give the run [0, 2); b alone is a run of one and is not recorded.
    for (std::size_t first = 0; first < order.size();) {
        std::size_t last = first + 1;
        while (last < order.size() && compare(order[first], order[last]) == 0)
            ++last;
        if (last - first > 1)
            equalRuns->emplace_back(first, last);
        first = last;
    }
}

} // namespace

bool treeNodeComesBefore(const FileTreeNode& a, const FileTreeNode& b) {
    const bool aFolder = a.isFolder();
    if (aFolder != b.isFolder())
        return aFolder;
    return NameCollator::shared(NameCollator::Mode::standard).less(a.displayNameView(), b.displayNameView());
}

void sortTreeNodes(std::vector<FileTreeNode>& nodes) {
    if (nodes.size() < 2)
        return;
    std::vector<TreeSortEntry> entries;
    entries.reserve(nodes.size());
    // The entries view names held by the nodes, so no node may move until the sort is over. After
    // it only `item`, the old position, is read.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        entries.push_back({nodes[i].isFolder(), nodes[i].displayNameView(), static_cast<std::uint32_t>(i)});
    sortTreeEntries(entries);
    std::vector<FileTreeNode> sorted;
    sorted.reserve(nodes.size());
    for (const auto& entry : entries)
        sorted.push_back(std::move(nodes[entry.item]));
    nodes = std::move(sorted);
}

void sortTreeEntries(std::vector<TreeSortEntry>& entries,
                     std::vector<std::pair<std::size_t, std::size_t>>* equalRuns) {
    if (entries.size() < 2)
        return;
    const NameCollator& collator = NameCollator::shared(NameCollator::Mode::standard);
    // Plain ASCII names sort by byte keys made once each into one buffer; others by the collator
    // pair by pair.
    std::string keys;
    // Offsets rather than views, because `keys` can reallocate while it grows.
    std::vector<std::pair<std::size_t, std::size_t>> spans; // offset, length in keys
    spans.reserve(entries.size());
    // 24 bytes per entry is only a starting capacity; longer names make the buffer grow.
    keys.reserve(entries.size() * 24);
    for (const auto& entry : entries) {
        const std::size_t offset = keys.size();
        // The leading byte puts folders (0) before files (1) ahead of any byte of the name.
        keys += entry.folder ? '\0' : '\1';
        if (!collator.appendAsciiSortKey(entry.name, keys)) {
            // One name without an ASCII key sends the whole list to the collator, since the two
            // comparisons cannot be mixed in one sort. The list has at least two entries here, so
            // empty spans cannot match its size below.
            spans.clear();
            break;
        }
        spans.emplace_back(offset, keys.size() - offset);
    }
    std::vector<std::uint32_t> order(entries.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    if (spans.size() == entries.size()) {
        const std::string_view all = keys;
        sortOrder(order, equalRuns, [&](std::uint32_t a, std::uint32_t b) {
            return all.substr(spans[a].first, spans[a].second)
                .compare(all.substr(spans[b].first, spans[b].second));
        });
    } else {
        sortOrder(order, equalRuns, [&](std::uint32_t a, std::uint32_t b) {
            if (entries[a].folder != entries[b].folder)
                return entries[a].folder ? -1 : 1;
            return collator.compare(entries[a].name, entries[b].name);
        });
    }
    // The bounds in `equalRuns` are positions in this sorted list, not in the input.
    std::vector<TreeSortEntry> sorted;
    sorted.reserve(entries.size());
    for (const std::uint32_t i : order)
        sorted.push_back(entries[i]);
    entries = std::move(sorted);
}

void sortBucketsByCodePoint(std::vector<S3BucketSummary>& buckets) {
    if (buckets.size() < 2)
        return;
    // UTF-8 byte order is code-point order.
    stableSortByKey(
        buckets, [](const S3BucketSummary& bucket) { return core::canonicalForm(bucket.name); },
        [](const std::string& a, const std::string& b) { return a < b; });
}

void sortBucketsCaseInsensitive(std::vector<S3BucketSummary>& buckets) {
    const NameCollator& collator = NameCollator::shared(NameCollator::Mode::caseInsensitive);
    // Names that the collator treats as equal keep the order they had in the list.
    std::stable_sort(buckets.begin(), buckets.end(), [&](const S3BucketSummary& a, const S3BucketSummary& b) {
        return collator.less(a.name, b.name);
    });
}

void sortObjectsByKey(std::vector<S3ObjectSummary>& objects) {
    const NameCollator& collator = NameCollator::shared(NameCollator::Mode::standard);
    // Compares whole keys, slashes included, with no folder-first step, so the result can differ
    // from the order of the tree.
    std::stable_sort(objects.begin(), objects.end(), [&](const S3ObjectSummary& a, const S3ObjectSummary& b) {
        return collator.less(a.key, b.key);
    });
}

} // namespace ferrowyn
