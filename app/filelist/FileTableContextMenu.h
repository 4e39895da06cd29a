#pragma once

#include "app/model/S3ObjectSummary.h"

#include <vector>

class QMenu;

namespace ferrowyn {

class FileTableView;

// The file table's context menu: folder-level actions on empty space, every object action on a
// selection. Items carry their interface symbol as the "symbolName" property.
class FileTableContextMenu {
public:
    // Share-link lifetimes offered in the submenu, in seconds.
    static constexpr long long presetLifetimes[] = {1800, 3600, 86400, 604800};

    static QMenu* build(FileTableView& table, const std::vector<S3ObjectSummary>& selected);
};

} // namespace ferrowyn
