#pragma once

#include "app/versions/views/VersionsOutlineModel.h"

#include <QString>

#include <functional>
#include <vector>

class QMenu;

namespace ferrowyn {

class S3ViewModel;

// One entry of the versions outline's context menu.
struct VersionMenuEntry {
    enum class Kind { action, destructive, disabled, separator };
    Kind kind = Kind::action;
    QString title;
    QString symbol;
    std::function<void()> run; // none for disabled entries and separators
};

// What the menu needs of the outline besides the rows: whether the clicked file row is expanded and
// how to expand or collapse it.
struct VersionMenuOutline {
    bool isExpanded = false;
    std::function<void()> toggleExpansion;
};

// The entries for `rows`: one row gives the menu of that folder, file or version; two or more the menu
// of the selection. Each action keeps copies of what it works on, and does nothing once the view model
// is gone.
std::vector<VersionMenuEntry> versionMenuEntries(S3ViewModel& viewModel,
                                                 const std::vector<VersionsOutlineModel::Row>& rows,
                                                 VersionMenuOutline outline = {});

// Fills `menu` with `entries`; destructive entries in red, named "versionsPurgeDeletedMenuItem".
void fillVersionMenu(QMenu& menu, const std::vector<VersionMenuEntry>& entries);

} // namespace ferrowyn
