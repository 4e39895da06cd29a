#pragma once

#include <QString>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn {

class UserDefaults;

// The five columns of the file table, in their initial order.
enum FileTableColumn { nameColumn, sizeColumn, extensionColumn, modifiedColumn, classColumn, columnCount };

struct FileTableColumnInfo {
    const char* identifier;
    const char* title;
    int minimumWidth;
    int initialWidth;
    int maximumWidth;
};

const FileTableColumnInfo& columnInfo(int column);
int columnForIdentifier(const std::string& identifier); // -1 when unknown

// Column visibility in the defaults database: columns the user hid, and default-hidden ones shown.
inline constexpr const char* hiddenColumnsKey = "FileTableHiddenColumns";
inline constexpr const char* shownColumnsKey = "FileTableShownColumns";
inline constexpr const char* columnCustomizationKey = "FileTableColumnCustomization";

struct ColumnVisibility {
    std::set<std::string> hidden;
    std::set<std::string> shown;

    static ColumnVisibility read(const UserDefaults& defaults);
    // "name" is always shown; a default-hidden column only when the user showed it.
    bool isHidden(const std::string& identifier) const;
    // The class column: hidden without storage classes, else unless shown and not hidden.
    bool isClassHidden(bool hasStorageClasses) const;
};

// Writes both keys from the columns in their current order: (identifier, hidden).
void saveColumnVisibility(UserDefaults& defaults, const std::vector<std::pair<std::string, bool>>& columns);

} // namespace ferrowyn
