/*
 * Builds the file table's context menu for the rows selected at the time of the call. The static
 * build() makes a short-lived MenuBuilder, which reads the table's view model, neighbours,
 * shortcuts and callbacks and returns a menu parented to the table. The actions run later, when
 * the builder is gone, so their lambdas hold their own copies of the selected objects and test
 * each callback at the moment of the click. The view model and the neighbours may both be null and
 * are tested before use.
 */
#include "app/filelist/FileTableContextMenu.h"

#include "app/browser/S3ViewModel.h"
#include "app/filelist/FileTableView.h"
#include "app/storageclass/StorageClassPresentation.h"
#include "app/widgets/SymbolThemeIcon.h"
#include "app/services/NotificationCenter.h"
#include "app/storage/StorageCapabilities.h"

#include <QMenu>

namespace ferrowyn {

namespace {

// S3 has no real folders: a key ending in a slash, such as "photos/", stands for one, while
// "photos/a.jpg" is a file. An empty key counts as a file.
bool isFolder(const S3ObjectSummary& object) {
    return object.key.ends_with('/');
}

// Exactly one takes the singular: 1 gives "1 file", 0 gives "0 files".
QString filesText(std::int64_t count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

// Lives for a single build() call. A lambda that runs on a click must not capture this; it takes
// vm_ and n_ by value, through a local or an init-capture.
class MenuBuilder {
public:
    MenuBuilder(FileTableView& table, const std::vector<S3ObjectSummary>& selected)
        : table_(table), vm_(table.viewModel()), n_(table.neighbours()), selected_(selected) {}

    // Adds one entry and returns it, so that the caller can still set an object name, a tooltip or
    // data on it. A null symbol means no icon and a null shortcut means no key text.
    QAction* item(QMenu* menu, const QString& title, const char* symbol, const Shortcut* shortcut,
                  bool enabled, std::function<void()> action) {
        QAction* item = menu->addAction(title);
        if (symbol) {
            item->setIcon(symbolIcon(QString::fromUtf8(symbol)));
            item->setProperty("symbolName", QString::fromUtf8(symbol));
        }
        if (shortcut) {
            item->setShortcut(shortcut->keySequence());
            // Some platform styles leave shortcuts out of context menus; this asks for them to be
            // shown regardless.
            item->setShortcutVisibleInContextMenu(true);
        }
        // An empty function disables the entry whatever the caller passed as enabled, so no entry
        // looks usable while doing nothing. This test has to come before the move below.
        item->setEnabled(enabled && action != nullptr);
        // The action is also the context object of the connection, so the lambda and the objects
        // it copied go away with the menu entry.
        if (action)
            QObject::connect(item, &QAction::triggered, item, std::move(action));
        return item;
    }

    // Greyed look and an explanation for archived objects; the item stays usable.
    static void applyArchivedStyle(QAction* item, bool archived) {
        if (!archived)
            return;
        // The entry is not disabled: the property marks it for styling, and a click still runs its
        // callback.
        item->setProperty("archivedStyle", true);
        item->setToolTip(QStringLiteral("Restore this file before you open it"));
        item->setIconVisibleInMenu(false);
    }

    // The order of the calls below is the order of the entries. An empty selection returns early,
    // so the rest may rely on at least one selected object.
    QMenu* build() {
        auto* menu = new QMenu(&table_);
        // Qt menus do not show the tooltips of their actions by default. Without this the
        // explanations on archived files and on a disabled storage class entry would not appear.
        menu->setToolTipsVisible(true);
        const auto& s = table_.shortcuts();
        // The lambdas below keep a reference to this object, so it has to outlive the menu.
        const auto& cb = table_.callbacks();
        if (selected_.empty()) {
            // No row is selected, so the callback is given no folder. The entry built further down
            // for one selected folder passes that folder instead.
            item(menu, QStringLiteral("Create folder"), "folder", &s.createFolder, true, [&cb] {
                if (cb.onShowCreateFolder)
                    cb.onShowCreateFolder(std::nullopt);
            });
            item(menu, QStringLiteral("Refresh"), "arrow.clockwise", &s.refresh, true, [&cb] {
                if (cb.onRefresh)
                    cb.onRefresh();
            });
            // Disabled while an upload runs. Without a view model there is no upload to ask about,
            // and the entry stays enabled.
            item(menu, QStringLiteral("Upload"), "arrow.up.circle", &s.upload,
                 !(vm_ && vm_->transfers().isUploading()), [&cb] {
                     if (cb.onUpload)
                         cb.onUpload();
                 });
            // The neighbour's function may be unset, so it is tested before it is called; the
            // entry appears only if it then returns true.
            if (n_ && n_->isSelectedBucketVersioningEnabledOrSuspended &&
                n_->isSelectedBucketVersioningEnabledOrSuspended()) {
                menu->addSeparator();
                item(menu, QStringLiteral("Show versions"), "clock.arrow.circlepath", nullptr, true,
                     [vm = vm_, n = n_] {
                         if (vm)
                             vm->recordEvent("versions.context_menu_open");
                         if (n->toggleVersionsMode)
                             n->toggleVersionsMode();
                     });
            }
            return menu;
        }
        const auto n = selected_.size();
        // Copies, because selected_ refers to the caller's vector, which need not exist any more
        // when an entry is clicked.
        const S3ObjectSummary first = selected_.front();
        const bool firstIsFile = !isFolder(first);
        const std::vector<S3ObjectSummary> selection = selected_;
        // The count of objects the selection stands for, which can differ from the number of rows
        // n. If the view model answers 12 for one selected folder, n is 1 and covered is 12.
        // Without a view model it is 0, which leaves out the Download and Copy entries.
        const std::int64_t covered = vm_ ? vm_->objectCountForSelection(selection) : 0;
        const std::int64_t countForTitles = covered;
        const bool archived = n == 1 && isArchivedOrRestoring(first);
        // Makes the click handler for a callback that takes one object. It receives a pointer to
        // the callback member and reads that member on the click, so a callback set after the menu
        // was built is still found.
        const auto single = [&cb, first](auto member) {
            return [&cb, first, member] {
                if (cb.*member)
                    (cb.*member)(first);
            };
        };
        if (n == 1 && firstIsFile) {
            applyArchivedStyle(item(menu, QStringLiteral("Open"), "arrow.down.doc", &s.open, true,
                                    single(&FileTableCallbacks::onOpen)),
                               archived);
            applyArchivedStyle(item(menu, QStringLiteral("Preview"), "eye", &s.preview, true,
                                    single(&FileTableCallbacks::onPreview)),
                               archived);
        }
        // Offered for a single row that the neighbour accepts; an unset canQuickEdit leaves the
        // entry out.
        if (n == 1 && n_ && n_->canQuickEdit && n_->canQuickEdit(first))
            item(menu, QStringLiteral("Edit"), "square.and.pencil", &s.edit, true,
                 single(&FileTableCallbacks::onQuickEdit));
        if (n == 1)
            item(menu, QStringLiteral("View details"), "info.circle", &s.viewDetail, true,
                 single(&FileTableCallbacks::onViewDetail));
        addStorageClassGroup(menu, selection);
        // With one folder selected the new folder's callback receives that folder. A selected file
        // gets no such entry.
        if (n == 1 && !firstIsFile)
            item(menu, QStringLiteral("Create folder"), "folder.badge.plus", &s.createFolder, true,
                 [&cb, first] {
                     if (cb.onShowCreateFolder)
                         cb.onShowCreateFolder(first);
                 });
        // Rows that cover no object offer nothing to download. With 12 covered objects the title
        // reads "Download 12 files", with one just "Download".
        if (covered >= 1) {
            QAction* download =
                item(menu,
                     countForTitles == 1 ? QStringLiteral("Download")
                                         : QStringLiteral("Download ") + filesText(countForTitles),
                     "arrow.down.circle", &s.download, true, [&cb, selection] {
                         if (cb.onDownload)
                             cb.onDownload(selection);
                     });
            download->setObjectName(QStringLiteral("downloadMenuItem"));
        }
        if (n == 1 && firstIsFile)
            addShareLinkMenu(menu, first);
        if (covered >= 1)
            addCopyMenu(menu, selection, countForTitles);
        // Stays in the menu, disabled, when several rows are selected. Both branches are spelled
        // out as std::function because a lambda and an empty function have no common type for the
        // conditional.
        item(menu, QStringLiteral("Rename"), "pencil", &s.rename, n == 1,
             n == 1 ? std::function<void()>(single(&FileTableCallbacks::onRename)) : std::function<void()>());
        menu->addSeparator();
        // One folder is deleted as a folder, however many files it holds; its sheet says how many.
        const QString deleteTitle = n == 1 && !firstIsFile ? QStringLiteral("Delete folder")
                                    : countForTitles < 2
                                        ? QStringLiteral("Delete")
                                        : QStringLiteral("Delete ") + filesText(countForTitles);
        // The callback gets no objects, unlike Download, which passes its copied selection.
        QAction* remove = item(menu, deleteTitle, "trash", &s.delete_, true, [&cb] {
            if (cb.onDeleteSelection)
                cb.onDeleteSelection();
        });
        remove->setObjectName(QStringLiteral("deleteMenuItem"));
        return menu;
    }

private:
    // Adds up to two entries, restore and change, under one shared separator. Folders are filtered
    // out first, so both entries act on the selected files alone.
    void addStorageClassGroup(QMenu* menu, const std::vector<S3ObjectSummary>& selection) {
        const auto capabilities = StorageCapabilities::forEndpoint(
            vm_ && vm_->currentDataSource() ? vm_->currentDataSource()->credentials.endpoint : std::nullopt);
        // An endpoint without storage classes gets neither entry nor separator.
        if (capabilities.storageClasses.empty())
            return;
        std::vector<S3ObjectSummary> files;
        for (const auto& object : selection)
            if (!isFolder(object))
                files.push_back(object);
        std::vector<S3ObjectSummary> archivedFiles;
        for (const auto& object : files)
            if (isArchived(object))
                archivedFiles.push_back(object);
        // While a storage class batch runs both entries remain visible but disabled.
        const bool busy = n_ && n_->isStorageClassBatchRunning && n_->isStorageClassBatchRunning();
        const bool showRestore = capabilities.archiveRestore && !archivedFiles.empty();
        // Changing needs at least two classes to choose between and at least one file.
        const bool showChange = capabilities.storageClasses.size() > 1 && !files.empty();
        const auto count = [](std::size_t c) {
            return QString::number(c) + (c == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
        };
        const auto* n = n_;
        // With a folder, an archived file and a plain file selected, the titles read "Restore 1
        // file..." and "Change storage class of 2 files...": each counts the files it acts on,
        // while the choice of the short title goes by the number of selected rows.
        if (showRestore) {
            menu->addSeparator();
            item(menu,
                 selection.size() < 2 ? QStringLiteral("Restore...")
                                      : QStringLiteral("Restore ") + count(archivedFiles.size()) + "...",
                 "snowflake", nullptr, !busy, [n, archivedFiles] {
                     if (n && n->openRestoreArchiveSheet)
                         n->openRestoreArchiveSheet(archivedFiles, "context_menu");
                 });
        }
        const std::optional<QString> unavailable = storageClassChangeUnavailableReason(capabilities);
        // Past this test, a false showChange means that unavailable holds a reason, which is what
        // allows it to be dereferenced for the tooltip.
        if (showChange || (unavailable && !files.empty())) {
            // The restore entry has already added the separator of this group.
            if (!showRestore)
                menu->addSeparator();
            QAction* change = item(menu,
                                   selection.size() < 2
                                       ? QStringLiteral("Change storage class...")
                                       : QStringLiteral("Change storage class of ") + count(files.size()) + "...",
                                   "square.stack.3d.up", nullptr, !busy && showChange, [n, files] {
                                       if (n && n->openChangeStorageClassSheet)
                                           n->openChangeStorageClassSheet(files);
                                   });
            change->setObjectName(QStringLiteral("changeStorageClassMenuItem"));
            // An endpoint with one class keeps the item, disabled, saying why.
            if (!showChange)
                change->setToolTip(*unavailable);
        }
    }

    void addShareLinkMenu(QMenu* menu, const S3ObjectSummary& first) {
        QMenu* share =
            menu->addMenu(symbolIcon(QStringLiteral("link.badge.plus")), QStringLiteral("Share link"));
        share->menuAction()->setProperty("symbolName", QStringLiteral("link.badge.plus"));
        // Must stay in step with presetLifetimes, which is read by the same index: "30 minutes"
        // goes with 1800 and "1 week" with 604800, which is 7 times 86400.
        static const char* const titles[] = {"30 minutes", "1 hour", "1 day", "1 week"};
        const auto* n = n_;
        for (int i = 0; i < 4; ++i) {
            const qlonglong seconds = FileTableContextMenu::presetLifetimes[i];
            QAction* preset =
                item(share, QString::fromUtf8(titles[i]), nullptr, nullptr, true, [n, first, seconds] {
                    if (n && n->copyShareLink)
                        n->copyShareLink(first, seconds);
                });
            // Keeps the lifetime readable from the action itself, apart from its title.
            preset->setData(seconds);
        }
        share->addSeparator();
        S3ViewModel* vm = vm_;
        item(share, QStringLiteral("Custom duration..."), "timer", nullptr, true, [vm, first] {
            if (!vm)
                return;
            vm->openShareLinkDialog(first);
        });
        item(share, QStringLiteral("View history"), "clock.arrow.circlepath", nullptr, true, [vm] {
            if (vm)
                vm->recordEvent("share_link.view_history");
            NotificationCenter::defaultCenter().post(QStringLiteral("showSharedLinksSettings"));
            NotificationCenter::defaultCenter().post(QStringLiteral("selectSharedLinksSettingsTab"));
        });
    }

    // Requires a non-empty selection, since it reads the front; build() ensures this. One file
    // gets entries for that object, while a folder or several rows get the plural entries.
    void addCopyMenu(QMenu* menu, const std::vector<S3ObjectSummary>& selection, std::int64_t count) {
        QMenu* copy =
            menu->addMenu(symbolIcon(QStringLiteral("doc.on.doc")),
                          count == 1 ? QStringLiteral("Copy") : QStringLiteral("Copy ") + filesText(count));
        copy->menuAction()->setProperty("symbolName", QStringLiteral("doc.on.doc"));
        const auto& s = table_.shortcuts();
        const auto& cb = table_.callbacks();
        const S3ObjectSummary first = selection.front();
        if (selection.size() == 1 && !isFolder(first)) {
            item(copy, QStringLiteral("Copy file name"), "doc.text", &s.copyFileName, true, [&cb, first] {
                if (cb.onCopyFileName)
                    cb.onCopyFileName(first);
            });
            item(copy, QStringLiteral("Copy URL"), "link", &s.copyURL, true, [&cb, first] {
                if (cb.onCopyURL)
                    cb.onCopyURL(first);
            });
            // This entry appears only if the neighbour has a custom domain URL for the file.
            if (n_ && n_->customDomainURL && n_->customDomainURL(first))
                item(copy, QStringLiteral("Copy URL (custom domain)"), "link", &s.copyCustomDomainURL, true,
                     [&cb, first] {
                         if (cb.onCopyCustomDomainURL)
                             cb.onCopyCustomDomainURL(first);
                     });
            return;
        }
        S3ViewModel* vm = vm_;
        // The selection is turned into objects by the view model on the click, not while the menu
        // is built. Without a view model the click does nothing.
        item(copy, QStringLiteral("Copy file names"), "doc.text", nullptr, true, [&cb, vm, selection] {
            if (cb.onCopyFileNames && vm)
                cb.onCopyFileNames(vm->objectsForItems(selection));
        });
        item(copy, QStringLiteral("Copy URLs"), "link", nullptr, true, [&cb, vm, selection] {
            if (cb.onCopyURLs && vm)
                cb.onCopyURLs(vm->objectsForItems(selection));
        });
    }

    FileTableView& table_;
    S3ViewModel* vm_;
    const FileListNeighbours* n_;
    const std::vector<S3ObjectSummary>& selected_;
};

} // namespace

QMenu* FileTableContextMenu::build(FileTableView& table, const std::vector<S3ObjectSummary>& selected) {
    return MenuBuilder(table, selected).build();
}

} // namespace ferrowyn
