#include "app/storage/S3MovePlan.h"

#include <algorithm>

namespace ferrowyn {

std::vector<S3MoveObjectSnapshot> topLevelMoveSnapshots(std::vector<S3MoveObjectSnapshot> items) {
    std::stable_sort(
        items.begin(), items.end(),
        [](const S3MoveObjectSnapshot& a, const S3MoveObjectSnapshot& b) { return a.key < b.key; });
    std::vector<S3MoveObjectSnapshot> kept;
    std::vector<std::string> keptFolders;
    for (auto& item : items) {
        const bool inside =
            std::any_of(keptFolders.begin(), keptFolders.end(), [&](const std::string& folder) {
                return item.key.compare(0, folder.size(), folder) == 0;
            });
        if (inside)
            continue;
        if (item.isFolder)
            keptFolders.push_back(item.key);
        kept.push_back(std::move(item));
    }
    return kept;
}

std::string lastKeyComponent(std::string_view key) {
    const std::size_t end = key.find_last_not_of('/');
    if (end == std::string_view::npos)
        return {};
    const std::size_t slash = key.rfind('/', end);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(key.substr(start, end + 1 - start));
}

} // namespace ferrowyn
