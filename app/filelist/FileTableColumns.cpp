/*
 * Describes the file table's columns in one fixed table and keeps the user's choice of visible
 * ones in two stored lists, hidden and shown. Reading turns the lists into sets that the
 * visibility checks query; saving rewrites both lists from the columns' current states.
 */
#include "app/filelist/FileTableColumns.h"

#include "app/services/UserDefaults.h"

#include <QStringList>

namespace ferrowyn {

namespace {

const FileTableColumnInfo columns[columnCount] = {
    {"name", "Name", 150, 300, 500},         {"size", "Size", 80, 100, 150},
    {"extension", "Extension", 60, 80, 120}, {"modified", "Modified", 100, 160, 220},
    {"class", "Class", 90, 130, 200},
};

bool isDefaultHidden(const std::string& identifier) {
    return identifier == "class";
}

std::set<std::string> readSet(const UserDefaults& defaults, const char* key) {
    std::set<std::string> result;
    for (const auto& item : defaults.value(QString::fromUtf8(key)).toStringList())
        result.insert(item.toStdString());
    return result;
}

} // namespace

// The index is not checked, so the -1 that columnForIdentifier returns for an unknown identifier
// must not reach here.
const FileTableColumnInfo& columnInfo(int column) {
    return columns[column];
}

int columnForIdentifier(const std::string& identifier) {
    for (int i = 0; i < columnCount; ++i)
        if (identifier == columns[i].identifier)
            return i;
    return -1;
}

ColumnVisibility ColumnVisibility::read(const UserDefaults& defaults) {
    return {readSet(defaults, hiddenColumnsKey), readSet(defaults, shownColumnsKey)};
}

bool ColumnVisibility::isHidden(const std::string& identifier) const {
    if (identifier == "name")
        return false;
    // Hidden wins over shown. With both sets empty, only "class" is hidden.
    return hidden.contains(identifier) || (isDefaultHidden(identifier) && !shown.contains(identifier));
}

bool ColumnVisibility::isClassHidden(bool hasStorageClasses) const {
    return !hasStorageClasses || hidden.contains("class") || !shown.contains("class");
}

// Both lists are replaced whole, so a column left out of columnStates loses its stored choice.
void saveColumnVisibility(UserDefaults& defaults,
                          const std::vector<std::pair<std::string, bool>>& columnStates) {
    QStringList hiddenList;
    QStringList shownList;
    for (const auto& [identifier, isHidden] : columnStates) {
        if (isHidden && identifier != "name")
            hiddenList << QString::fromStdString(identifier);
        // Only a default-hidden column needs a shown entry: a visible "class" is stored as shown,
        // a visible "size" in neither list.
        if (!isHidden && isDefaultHidden(identifier))
            shownList << QString::fromStdString(identifier);
    }
    defaults.setValue(QString::fromUtf8(hiddenColumnsKey), hiddenList);
    defaults.setValue(QString::fromUtf8(shownColumnsKey), shownList);
}

} // namespace ferrowyn
