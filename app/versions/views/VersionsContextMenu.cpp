/*
 * Decides which commands the context menu offers for the selected rows of the versions outline and
 * turns them into menu actions. versionMenuEntries() picks a builder by the number and kind of
 * rows, and the builder collects plain entries, each with a closure that calls the view model.
 * fillVersionMenu() then creates the actions from those entries and connects the closures. The
 * closures own copies of the keys, versions and groups they need, so they do not depend on the
 * rows after the menu is built.
 */
#include "app/versions/views/VersionsContextMenu.h"

#include "app/browser/S3ViewModel.h"
#include "app/versions/VersionActions.h"
#include "app/widgets/DesktopStyles.h"
#include "app/widgets/SymbolThemeIcon.h"

#include <QCoro/QCoroTask>
#include <QMenu>
#include <QPointer>

#include <set>

namespace ferrowyn {

namespace {

using Kind = VersionMenuEntry::Kind;
using Row = VersionsOutlineModel::Row;
using RowKind = VersionsOutlineModel::RowKind;

// Starts `operation` on the view model while it still exists; the menu returns at once.
template <typename Operation> std::function<void()> later(S3ViewModel& viewModel, Operation operation) {
    // The pointer turns null when the view model is destroyed, so an entry triggered after that
    // does nothing.
    QPointer<S3ViewModel> weak(&viewModel);
    return [weak, operation] {
        if (weak)
            operation(*weak);
    };
}

// Collects entries in display order. The view model reference is used only while building; the
// stored closures hold the guarded pointer made by later() instead.
class Entries {
public:
    explicit Entries(S3ViewModel& viewModel) : viewModel_(viewModel) {}

    template <typename Operation> void action(QString title, QString symbol, Operation operation) {
        entries.push_back({Kind::action, std::move(title), std::move(symbol), later(viewModel_, operation)});
    }
    template <typename Operation> void destructive(QString title, Operation operation) {
        entries.push_back({Kind::destructive, std::move(title), QStringLiteral("trash"), later(viewModel_, operation)});
    }
    // Leaves the run function empty, which is fine because fillVersionMenu() does not connect
    // disabled entries.
    void disabled(QString title, QString symbol = {}) {
        entries.push_back({Kind::disabled, std::move(title), std::move(symbol), {}});
    }
    void separator() { entries.push_back({Kind::separator, {}, {}, {}}); }

    // Serves both a single version row and a group row, which passes its latest version. A delete
    // marker gets one entry and nothing else; removing it uses the same deleteVersion() call as an
    // ordinary version.
    void versionActions(const S3ObjectVersion& version, bool isGroupRow) {
        if (version.isDeleteMarker) {
            action(QStringLiteral("Remove delete marker"), QStringLiteral("trash.slash"),
                   [version](S3ViewModel& vm) { vm.deleteVersion(version); });
            return;
        }
        action(QStringLiteral("Open"), QStringLiteral("arrow.up.forward.app"),
               [version](S3ViewModel& vm) { vm.openVersion(version); });
        action(QStringLiteral("Download"), QStringLiteral("arrow.down.circle"),
               [version](S3ViewModel& vm) { vm.downloadVersion(version); });
        // Left out for a group row, whose version is already the latest one.
        if (!isGroupRow)
            action(QStringLiteral("Restore as latest"), QStringLiteral("clock.arrow.circlepath"),
                   [version](S3ViewModel& vm) { vm.restoreVersion(version); });
        separator();
        action(QStringLiteral("Copy presigned link"), QStringLiteral("link"),
               [version](S3ViewModel& vm) { vm.copyVersionPresignedLink(version); });
        action(QStringLiteral("Copy version ID"), QStringLiteral("number"),
               [version](S3ViewModel& vm) { vm.copyVersionID(version); });
        separator();
        action(QStringLiteral("Delete version permanently"), QStringLiteral("trash"),
               [version](S3ViewModel& vm) { vm.deleteVersion(version); });
    }

    std::vector<VersionMenuEntry> entries;

private:
    S3ViewModel& viewModel_;
};

void folderMenu(Entries& menu, const std::string& prefix) {
    menu.action(QStringLiteral("Open"), QStringLiteral("folder"), [prefix](S3ViewModel& vm) {
        vm.recordEvent("versions.folder_open");
        vm.navigateToPrefix(prefix);
    });
    menu.action(QStringLiteral("Recover deleted files"), QStringLiteral("arrow.uturn.backward"),
                [prefix](S3ViewModel& vm) { vm.recoverAllDeletedFiles(prefix); });
    menu.separator();
    menu.action(QStringLiteral("Delete old versions…"), QStringLiteral("clock.badge.xmark"),
                [prefix](S3ViewModel& vm) { vm.cleanUpOldVersions(OldVersionsScope::folder(prefix)); });
    // Passes an empty list of groups and leaves the scope to name the folder; the purges of single
    // files below pass their groups along.
    menu.destructive(QStringLiteral("Delete deleted files permanently…"), [prefix](S3ViewModel& vm) {
        vm.purgeDeletedFiles(OldVersionsScope::folder(prefix), {});
    });
}

// Offers recovery and purge when the latest version is a delete marker, and the version commands
// otherwise. A group without a latest version adds nothing, so its menu stays empty.
void groupMenu(Entries& menu, const S3ObjectVersionGroup& group, bool hasChildren, VersionMenuOutline outline) {
    const std::optional<S3ObjectVersion> latest = group.latestVersion();
    if (!latest)
        return;
    // A copy for the closures to capture, as the group is only a reference here.
    const std::string key = group.key;
    if (latest->isDeleteMarker) {
        menu.action(QStringLiteral("Recover file"), QStringLiteral("arrow.uturn.backward"),
                    [key](S3ViewModel& vm) { vm.undeleteFile(key); });
        if (hasChildren)
            menu.action(outline.isExpanded ? QStringLiteral("Hide versions") : QStringLiteral("Show versions"),
                        QStringLiteral("clock.arrow.circlepath"), [toggle = outline.toggleExpansion](S3ViewModel& vm) {
                            // The event is recorded even when the outline gave no toggle function;
                            // only the call itself is guarded.
                            vm.recordEvent("versions.group_toggle");
                            if (toggle)
                                toggle();
                        });
        menu.separator();
        menu.destructive(QStringLiteral("Delete permanently…"), [key, group](S3ViewModel& vm) {
            vm.purgeDeletedFiles(OldVersionsScope::files({key}), {group});
        });
        return;
    }
    // The latest version stands for the whole file here, so open, download and delete act on that
    // version alone.
    menu.versionActions(*latest, true);
    if (hasChildren)
        menu.action(QStringLiteral("Delete old versions…"), QStringLiteral("clock.badge.xmark"),
                    [key](S3ViewModel& vm) { vm.cleanUpOldVersions(OldVersionsScope::files({key})); });
}

// Sorts the rows into lists first and then adds one entry per list that has something in it, with
// its count in the title. Folder rows match neither branch and so contribute nothing.
void selectionMenu(Entries& menu, const std::vector<Row>& rows) {
    std::vector<S3ObjectVersionGroup> deletedGroups;
    std::vector<std::string> deletedKeys;
    std::vector<std::string> oldVersionKeys;
    std::vector<S3ObjectVersion> selected;
    std::vector<S3ObjectVersion> restorable;
    for (const Row& row : rows) {
        if (row.kind == RowKind::group) {
            const std::optional<S3ObjectVersion> latest = row.group->latestVersion();
            if (latest && latest->isDeleteMarker) {
                deletedGroups.push_back(*row.group);
                deletedKeys.push_back(row.group->key);
            } else if (row.group->versions.size() > 1) {
                // Only a live file with more than one version has old ones to delete. A live file
                // with a single version enters no list, so selecting two of those leads to the "No
                // actions" entry.
                oldVersionKeys.push_back(row.group->key);
            }
        } else if (row.kind == RowKind::version) {
            // Delete markers can be deleted but not restored, so the two counts may differ: three
            // version rows with one marker among them give three to delete and two to restore.
            selected.push_back(*row.version);
            if (!row.version->isDeleteMarker)
                restorable.push_back(*row.version);
        }
    }
    std::set<std::string> restorableKeys;
    for (const S3ObjectVersion& version : restorable)
        restorableKeys.insert(version.key);
    // Two versions of one file cannot both become the latest. The set drops repeated keys, so
    // versions 1 and 2 of file a plus one of file b give 2 keys for 3 versions, and the restore
    // entry is disabled.
    const bool onePerFile = !restorable.empty() && restorableKeys.size() == restorable.size();

    if (!deletedKeys.empty())
        menu.action(QStringLiteral("Recover ") + fileCountText(std::int64_t(deletedKeys.size())),
                    QStringLiteral("arrow.uturn.backward"),
                    [deletedKeys](S3ViewModel& vm) { vm.bulkRecoverFiles(deletedKeys); });
    if (onePerFile)
        menu.action(QStringLiteral("Restore ") + versionCountText(std::int64_t(restorable.size())) +
                        QStringLiteral(" as latest…"),
                    QStringLiteral("clock.arrow.circlepath"),
                    [restorable](S3ViewModel& vm) { vm.bulkRestoreVersions(restorable); });
    else if (!restorable.empty())
        menu.disabled(QStringLiteral("Restore as latest - pick one version per file"),
                      QStringLiteral("clock.arrow.circlepath"));
    // Either branch adds a single separator, and an entry that deletes something follows it in
    // both cases.
    if (!oldVersionKeys.empty()) {
        menu.separator();
        menu.action(QStringLiteral("Delete old versions of ") + fileCountText(std::int64_t(oldVersionKeys.size())) +
                        QStringLiteral("…"),
                    QStringLiteral("clock.badge.xmark"),
                    [oldVersionKeys](S3ViewModel& vm) { vm.cleanUpOldVersions(OldVersionsScope::files(oldVersionKeys)); });
    } else if (!deletedKeys.empty() || !selected.empty()) {
        menu.separator();
    }
    if (!selected.empty())
        menu.action(QStringLiteral("Delete ") + versionCountText(std::int64_t(selected.size())) +
                        QStringLiteral(" permanently…"),
                    QStringLiteral("trash"), [selected](S3ViewModel& vm) { vm.bulkDeleteVersions(selected); });
    // deletedKeys and deletedGroups were filled together, so they describe the same files in the
    // same order.
    if (!deletedKeys.empty())
        menu.destructive(QStringLiteral("Delete ") + fileCountText(std::int64_t(deletedKeys.size())) +
                             QStringLiteral(" permanently…"),
                         [deletedKeys, deletedGroups](S3ViewModel& vm) {
                             vm.purgeDeletedFiles(OldVersionsScope::files(deletedKeys), deletedGroups);
                         });
    // Separators are entries too, but none is added above without a command after it, so an empty
    // list really means that no command applied.
    if (menu.entries.empty())
        menu.disabled(QStringLiteral("No actions for this selection"));
}

} // namespace

// Two or more rows get the combined menu, no rows an empty list, and a single row the menu of its
// kind. The outline is used only for a single group row.
std::vector<VersionMenuEntry> versionMenuEntries(S3ViewModel& viewModel, const std::vector<Row>& rows,
                                                 VersionMenuOutline outline) {
    Entries menu(viewModel);
    if (rows.size() >= 2) {
        selectionMenu(menu, rows);
        // The explicit move is needed to avoid a copy, because a member of a local object is not
        // moved on return by itself.
        return std::move(menu.entries);
    }
    if (rows.empty())
        return {};
    const Row& row = rows.front();
    switch (row.kind) {
    case RowKind::folder: folderMenu(menu, row.prefix); break;
    // More than one version is what counts as having children, which enables the entries to show
    // versions and to delete old ones.
    case RowKind::group: groupMenu(menu, *row.group, row.group->versions.size() > 1, std::move(outline)); break;
    case RowKind::version: menu.versionActions(*row.version, false); break;
    }
    return std::move(menu.entries);
}

void fillVersionMenu(QMenu& menu, const std::vector<VersionMenuEntry>& entries) {
    // Lets the same menu be filled again: the old actions go, and their connections with them.
    menu.clear();
    drawDestructiveEntriesInRed(&menu);
    for (const VersionMenuEntry& entry : entries) {
        if (entry.kind == Kind::separator) {
            menu.addSeparator();
            continue;
        }
        QAction* item = menu.addAction(entry.title);
        if (!entry.symbol.isEmpty()) {
            item->setIcon(symbolIcon(entry.symbol));
            item->setProperty("symbolName", entry.symbol);
        }
        if (entry.kind == Kind::disabled) {
            item->setEnabled(false);
            // Skips the connection below, as the run function of such an entry is empty.
            continue;
        }
        if (entry.kind == Kind::destructive) {
            // Each builder above adds at most one destructive entry, so the name stays unique
            // within a menu made from their entries.
            item->setObjectName(QStringLiteral("versionsPurgeDeletedMenuItem"));
            item->setProperty("destructive", true);
        }
        // The connection keeps its own copy of the function, so the entries may be destroyed
        // before the menu is used. With the action as context it ends when the action is deleted.
        QObject::connect(item, &QAction::triggered, item, entry.run);
    }
}

} // namespace ferrowyn
