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
    std::vector<std::pair<decltype(key(items.front())), T>> keyed;
    keyed.reserve(items.size());
    for (auto& item : items)
        keyed.emplace_back(key(item), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const auto& a, const auto& b) { return less(a.first, b.first); });
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i] = std::move(keyed[i].second);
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
    const NameCollator& collator = NameCollator::shared(NameCollator::Mode::standard);
    // Plain ASCII names sort by byte keys made once each; others by the collator pair by pair.
    std::vector<std::pair<std::string, FileTreeNode>> keyed;
    keyed.reserve(nodes.size());
    for (auto& node : nodes) {
        auto key = collator.asciiSortKey(node.displayNameView());
        if (!key)
            break;
        key->insert(key->begin(), node.isFolder() ? '\0' : '\1');
        keyed.emplace_back(std::move(*key), node);
    }
    if (keyed.size() == nodes.size()) {
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < nodes.size(); ++i)
            nodes[i] = std::move(keyed[i].second);
        return;
    }
    // The names are views into the nodes, which the sort moves but never frees.
    stableSortByKey(
        nodes,
        [](const FileTreeNode& node) { return std::make_pair(node.isFolder(), node.displayNameView()); },
        [&](const std::pair<bool, std::string_view>& a, const std::pair<bool, std::string_view>& b) {
            if (a.first != b.first)
                return a.first;
            return collator.less(a.second, b.second);
        });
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
    std::stable_sort(buckets.begin(), buckets.end(), [&](const S3BucketSummary& a, const S3BucketSummary& b) {
        return collator.less(a.name, b.name);
    });
}

void sortObjectsByKey(std::vector<S3ObjectSummary>& objects) {
    const NameCollator& collator = NameCollator::shared(NameCollator::Mode::standard);
    std::stable_sort(objects.begin(), objects.end(), [&](const S3ObjectSummary& a, const S3ObjectSummary& b) {
        return collator.less(a.key, b.key);
    });
}

} // namespace ferrowyn
