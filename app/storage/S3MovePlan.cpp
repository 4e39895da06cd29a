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

} // namespace ferrowyn
