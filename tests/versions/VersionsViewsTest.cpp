// The versions mode's views over the real model and the local S3 server: the outline's rows and
// texts, the context menus for one row and for a selection, the mode bar and the list's states.

#include "VersionsTestSupport.h"

#include "app/versions/views/VersionsContextMenu.h"
#include "app/versions/views/VersionsListView.h"
#include "app/versions/views/VersionsOutlineView.h"
#include "app/widgets/ElidedLabel.h"
#include "support/HoldingProxy.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>

namespace ferrowyn::test::versions {
namespace {

using RowKind = VersionsOutlineModel::RowKind;

// The text helpers are called as statics, so these checks need neither a server nor a view model.
// A folder prefix loses its trailing slash and keeps the last component, so "photos/2024/" gives
// "2024".
TEST(VersionsOutlineTexts, NamesAndShortIds) {
    EXPECT_EQ(VersionsOutlineModel::folderDisplayName("photos/2024/"), "2024");
    // A bare slash leaves no component to show, so the folder name falls back to "/". A file key
    // made only of slashes has no such fallback and gives an empty name.
    EXPECT_EQ(VersionsOutlineModel::folderDisplayName("/"), "/");
    EXPECT_EQ(VersionsOutlineModel::fileDisplayName("docs/readme.md"), "readme.md");
    EXPECT_EQ(VersionsOutlineModel::fileDisplayName("///"), "");
    // A missing date is shown as an em dash, the same placeholder the outline uses for a folder's
    // date and a deleted file's size.
    EXPECT_EQ(VersionsOutlineModel::dateText(std::nullopt), QString(QChar(0x2014)));

    // Each row holds the count, the rule, the "more" flag and the expected text. The flag adds "+"
    // and forces the plural: 1 without it reads "1 old version is", 1 with it reads "1+ old
    // versions are". The day count is inflected separately, as "1 day" or "7 days". The rule's
    // second number does not appear in the text, as {7, 2} shows.
    const std::vector<std::tuple<int, OldVersionsRule, bool, QString>> warnings = {
        {4, {30, 0}, true,
         "Auto-delete is on, but 4+ old versions are older than 30 days. Your server may not apply lifecycle "
         "rules for old versions."},
        {1, {1, 0}, false,
         "Auto-delete is on, but 1 old version is older than 1 day. Your server may not apply lifecycle rules "
         "for old versions."},
        {1, {7, 2}, true,
         "Auto-delete is on, but 1+ old versions are older than 7 days. Your server may not apply lifecycle "
         "rules for old versions."},
    };
    for (const auto& [count, rule, more, text] : warnings)
        EXPECT_EQ(VersionsListView::autoDeleteWarning(count, rule, more), text);
}

// Puts the real list view over the view model of the base fixture. Tests drive it through the
// outline, its menu and the mode bar's buttons, then compare what the view shows with the toasts,
// the recorded events and the bytes on the server.
class VersionsViewsTest : public VersionsTest {
protected:
    // The base set-up has to run first, because the list is constructed from the view model it
    // provides.
    void SetUp() override {
        VersionsTest::SetUp();
        list = std::make_unique<VersionsListView>(*viewModel);
        list->resize(800, 500);
        list->show();
    }
    // The list was built on the view model, so it is destroyed before the base class tears that
    // down.
    void TearDown() override {
        list.reset();
        VersionsTest::TearDown();
    }
    VersionBrowserModel& browser() { return viewModel->versions(); }
    VersionsOutlineView& outline() { return *list->outline(); }
    VersionsOutlineModel& model() { return *outline().outlineModel(); }
    // The page count rules out the moment before the first load, when nothing is loading either.
    // After a reload this can still be true from the previous load, so such waits also test for
    // the rows or states they expect.
    bool loaded() { return !browser().isLoading() && browser().loadedPageCount() >= 1; }

    // The texts of a row's four columns.
    std::vector<QString> texts(const QModelIndex& index) {
        std::vector<QString> row;
        for (int column = 0; column < 4; ++column)
            row.push_back(index.siblingAtColumn(column).data().toString());
        return row;
    }
    // Searches top-level rows only, by the text of the first column. The invalid index returned
    // for no match lets waits poll until a row appears.
    QModelIndex rowNamed(const QString& name) {
        for (int i = 0; i < model().rowCount(); ++i)
            if (model().index(i, 0).data().toString() == name)
                return model().index(i, 0);
        return {};
    }
    // The menu as it would open for a right click on `index`: titles, separators as "-", disabled
    // entries in brackets.
    std::vector<QString> menuFor(const QModelIndex& index) {
        // Fills the outline's own menu without opening it. Each build replaces the previous
        // entries, so actions must be read before the next call.
        outline().buildMenu(index);
        std::vector<QString> titles;
        for (QAction* action : outline().contextMenu()->actions())
            titles.push_back(action->isSeparator() ? QStringLiteral("-")
                             : action->isEnabled() ? action->text()
                                                   : "[" + action->text() + "]");
        return titles;
    }
    // Triggers the entry whose text matches exactly, ellipsis included. A missing title is
    // recorded as a failure and the test goes on, so the checks that follow may fail as well.
    void choose(const QModelIndex& index, const QString& title) {
        outline().buildMenu(index);
        for (QAction* action : outline().contextMenu()->actions())
            if (action->text() == title) {
                action->trigger();
                return;
            }
        ADD_FAILURE() << "no menu entry " << title.toStdString();
    }
    // Replaces the selection with the given rows. The Rows flag extends each index over all
    // columns, which selectedRows() needs in order to count it.
    void select(const std::vector<QModelIndex>& rows) {
        outline().clearSelection();
        for (const QModelIndex& index : rows)
            outline().selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Visibility is judged relative to the list, so the result does not depend on the window being
    // on screen. An empty result means that no message is showing, or that the label was not
    // found.
    QString statusText() {
        auto* label = list->findChild<QLabel*>(QStringLiteral("versionsStatusMessage"));
        return label && label->isVisibleTo(list.get()) ? label->text() : QString();
    }

    std::unique_ptr<VersionsListView> list;
};

TEST_F(VersionsViewsTest, OutlineRowsMenusAndTheirActions) {
    const std::string bucket = makeVersionedBucket("views");
    put(bucket, "docs/readme.md", "r");
    // The three contents are 3, 4 and 5 bytes long, so the size column tells which version a row
    // stands for: 5 for the current one, 4 for the one before it.
    put(bucket, "plan.txt", "one");
    put(bucket, "plan.txt", "two!");
    put(bucket, "plan.txt", "three");
    put(bucket, "notes.txt", "n1");
    put(bucket, "notes.txt", "n2");
    put(bucket, "gone.txt", "g");
    // With versioning on, the delete adds a marker above the stored "g". The file is therefore
    // listed as deleted and still has one version to recover.
    remove(bucket, "gone.txt");
    put(bucket, "single.txt", "s");

    viewModel->toggleVersionsMode();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    ASSERT_EQ(model().rowCount(), 5); // docs/, then gone, notes, plan, single
    EXPECT_EQ(texts(model().index(0, 0))[0], "docs");
    EXPECT_EQ(texts(model().index(0, 0))[1], QString(QChar(0x2014)));
    // These indexes serve until the restore further down. After it, rows are looked up by name
    // again, since a plain QModelIndex must not be kept across model changes.
    const QModelIndex plan = rowNamed("plan.txt");
    const QModelIndex gone = rowNamed("gone.txt");
    const QModelIndex notes = rowNamed("notes.txt");
    const QModelIndex single = rowNamed("single.txt");
    ASSERT_TRUE(plan.isValid() && gone.isValid() && notes.isValid() && single.isValid());
    EXPECT_EQ(texts(plan)[2], "5 bytes");
    // The count includes the current version, which is the file's own row. Three versions
    // therefore give two child rows, and a single version gives none.
    EXPECT_EQ(texts(plan)[3], "3 versions");
    EXPECT_EQ(texts(single)[3], "1 version");
    EXPECT_EQ(model().rowCount(single), 0);
    EXPECT_EQ(texts(gone)[2], QString(QChar(0x2014)));
    EXPECT_EQ(gone.data(VersionsOutlineModel::TagRole).toString(), "Deleted");
    EXPECT_TRUE(gone.data(Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_EQ(plan.data(VersionsOutlineModel::AccessibleIdRole).toString(), "versionGroup_plan.txt");
    ASSERT_EQ(model().rowCount(plan), 2);
    const QModelIndex older = model().index(0, 0, plan);
    EXPECT_EQ(texts(older)[0], "Previous version");
    EXPECT_EQ(texts(older)[2], "4 bytes");
    const S3ObjectVersion olderVersion = *model().row(older)->version;
    // On a previous version's row the fourth column carries the short version ID in place of a
    // count.
    EXPECT_EQ(texts(older)[3].toStdString(), olderVersion.shortVersionId());
    const QModelIndex goneOlder = model().index(0, 0, gone);
    EXPECT_EQ(texts(goneOlder)[0], "Previous version"); // the marker stands as the file's row
    EXPECT_EQ(model().rowCount(gone), 1);

    // One row.
    EXPECT_EQ(menuFor(model().index(0, 0)),
              (std::vector<QString>{"Open", "Recover deleted files", "-", "Delete old versions…",
                                    "Delete deleted files permanently…"}));
    // This file has no older version, so "Delete old versions…" is absent here and present for
    // plan.txt below.
    EXPECT_EQ(menuFor(single), (std::vector<QString>{"Open", "Download", "-", "Copy presigned link",
                                                     "Copy version ID", "-", "Delete version permanently"}));
    EXPECT_EQ(menuFor(plan),
              (std::vector<QString>{"Open", "Download", "-", "Copy presigned link", "Copy version ID", "-",
                                    "Delete version permanently", "Delete old versions…"}));
    // A deleted file has no current content, so its menu offers neither Open nor Download; those
    // remain on its older versions.
    EXPECT_EQ(menuFor(gone), (std::vector<QString>{"Recover file", "Show versions", "-", "Delete permanently…"}));
    EXPECT_EQ(menuFor(older),
              (std::vector<QString>{"Open", "Download", "Restore as latest", "-", "Copy presigned link",
                                    "Copy version ID", "-", "Delete version permanently"}));
    EXPECT_TRUE(menuFor(QModelIndex()).empty());
    // Called only to rebuild the menu, since the preceding call for an invalid index left it
    // empty.
    menuFor(gone);
    EXPECT_EQ(outline().contextMenu()->actions().back()->objectName(), "versionsPurgeDeletedMenuItem");

    // The Menu key, Shift+F10 and the platform's request from the keyboard open the current row's menu.
    const std::vector<QString> singleMenu = menuFor(single);
    const std::function<void()> keyboardRequests[] = {
        [&] { QTest::keyClick(&outline(), Qt::Key_Menu); },
        [&] { QTest::keyClick(&outline(), Qt::Key_F10, Qt::ShiftModifier); },
        [&] {
            // The request carries a position but comes from the keyboard, so the menu has to
            // follow the current row and not the point (1, 1).
            QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(1, 1), outline().mapToGlobal(QPoint(1, 1)));
            QApplication::sendEvent(&outline(), &request);
        },
    };
    for (std::size_t i = 0; i < std::size(keyboardRequests); ++i) {
        SCOPED_TRACE(i);
        // Closed before each request, so that a visible menu afterwards proves this request opened
        // it.
        outline().contextMenu()->close();
        select({single});
        // The selection model calls in select() do not move the current index, and the keyboard
        // requests act on the current row.
        outline().setCurrentIndex(single);
        keyboardRequests[i]();
        EXPECT_TRUE(outline().contextMenu()->isVisible());
        // Read from the open menu directly, because menuFor() would rebuild it and hide what the
        // keyboard request produced.
        std::vector<QString> shown;
        for (QAction* action : outline().contextMenu()->actions())
            shown.push_back(action->isSeparator() ? QStringLiteral("-")
                            : action->isEnabled() ? action->text()
                                                  : "[" + action->text() + "]");
        EXPECT_EQ(shown, singleMenu);
        outline().contextMenu()->close();
    }

    // Show versions toggles the row.
    choose(gone, "Show versions");
    // The entry keeps its place in the menu and changes its title with the row's state, so index 1
    // now reads "Hide versions".
    EXPECT_TRUE(outline().isExpanded(gone));
    EXPECT_EQ(menuFor(gone)[1], "Hide versions");
    EXPECT_TRUE(recorded("versions.group_toggle"));

    // Selections.
    const QModelIndex planOldest = model().index(1, 0, plan);
    const QModelIndex notesOlder = model().index(0, 0, notes);
    // Both rows are versions of plan.txt and only one can become the latest, so restoring is
    // disabled with the reason in its title. Deleting both is still possible.
    select({older, planOldest});
    EXPECT_EQ(menuFor(older), (std::vector<QString>{"[Restore as latest - pick one version per file]", "-",
                                                    "Delete 2 versions permanently…"}));
    // One version from each of two files: no conflict, so restoring is offered for both.
    select({older, notesOlder});
    EXPECT_EQ(menuFor(older)[0], "Restore 2 versions as latest…");
    // The deleted file's row counts as a file and its child as a version, so each action appears
    // with its own count of 1.
    select({gone, goneOlder});
    EXPECT_EQ(menuFor(gone), (std::vector<QString>{"Recover 1 file", "Restore 1 version as latest…",
                                                   "-", "Delete 1 version permanently…",
                                                   "Delete 1 file permanently…"}));
    // A folder and a file together share no action, which leaves one disabled entry as
    // explanation.
    select({model().index(0, 0), single});
    EXPECT_EQ(menuFor(single), (std::vector<QString>{"[No actions for this selection]"}));
    // The entry counts files, not versions: plan.txt has two older versions and notes.txt one, yet
    // the title says 2 files.
    select({plan, notes});
    EXPECT_EQ(menuFor(plan), (std::vector<QString>{"-", "Delete old versions of 2 files…"}));
    // A right click on a row outside the selection: that row's menu, the selection kept.
    EXPECT_EQ(menuFor(single).front(), "Open");
    EXPECT_EQ(outline().selectionModel()->selectedRows().size(), 2);

    // Restore the older "two!" from its row's menu: it becomes current on the server.
    choose(older, "Restore as latest");
    // The toast pointer is null until a toast with this ID has been shown, hence the check before
    // its title is read.
    ASSERT_TRUE(waitUntil([&] { return toastWithId("default-notification") &&
                                       toastWithId("default-notification")->title == "Version restored"; }));
    EXPECT_EQ(currentBytes(bucket, "plan.txt"), "two!");

    // Recover the deleted file from its menu.
    ASSERT_TRUE(waitUntil([&] { return loaded() && rowNamed("gone.txt").isValid(); }));
    // The restore toast is still stored under the same ID, so the wait below must compare the
    // title and not just look for a toast.
    choose(rowNamed("gone.txt"), "Recover file");
    ASSERT_TRUE(waitUntil([&] { return toastWithId("default-notification") &&
                                       toastWithId("default-notification")->title == "File recovered"; }));
    EXPECT_EQ(currentBytes(bucket, "gone.txt"), "g");

    // Copy version ID runs at once.
    ASSERT_TRUE(waitUntil([&] { return loaded() && rowNamed("single.txt").isValid(); }));
    choose(rowNamed("single.txt"), "Copy version ID");
    // There is no wait here: the toast has to be in place as soon as the menu action returns.
    EXPECT_EQ(toastWithId("default-notification")->title, "Version ID copied");
}

TEST_F(VersionsViewsTest, ModeBarSummaryScopesAndStates) {
    const std::string bucket = makeVersionedBucket("bar");
    // The widgets are looked up once, before the mode is switched on, and the same pointers are
    // used through every change of scope.
    auto* summary = list->findChild<ElidedLabel*>(QStringLiteral("versionsSummary"));
    auto* cleanup = list->findChild<QToolButton*>(QStringLiteral("versionsCleanupMenu"));
    auto* recoverAll = list->findChild<QPushButton*>(QStringLiteral("versionsRecoverAllButton"));
    auto* scopeAll = list->findChild<QToolButton*>(QStringLiteral("versionsScopeAll"));
    auto* scopeDeleted = list->findChild<QToolButton*>(QStringLiteral("versionsScopeDeleted"));
    ASSERT_TRUE(summary && cleanup && recoverAll && scopeAll && scopeDeleted);

    // An empty folder.
    viewModel->toggleVersionsMode();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_EQ(statusText(), "No files here");
    EXPECT_FALSE(summary->isVisibleTo(list.get()));

    // In this folder "1", "22" and "b" make 3 versions; the marker on b.txt counts as 1 deleted,
    // and the file in sub/ is left out. Old versions hold 2 bytes: "1" under a.txt and "b" behind
    // the marker.
    put(bucket, "a.txt", "1");
    put(bucket, "a.txt", "22");
    put(bucket, "b.txt", "b");
    remove(bucket, "b.txt");
    put(bucket, "sub/live.txt", "l");
    // The uploads went through the service, so the list is reloaded explicitly. The wait asks for
    // 3 rows, sub/, a.txt and b.txt, because the earlier empty load already satisfies loaded().
    viewModel->loadVersions(false);
    ASSERT_TRUE(waitUntil([&] { return loaded() && model().rowCount() == 3; }));
    // Whole, or elided in the middle with the whole summary in its tool tip.
    EXPECT_EQ(summary->fullText(), "3 versions, 1 deleted, 2 bytes in old versions");
    EXPECT_EQ(summary->toolTip(), summary->isElided() ? summary->fullText() : QString());
    EXPECT_TRUE(cleanup->isVisibleTo(list.get()));
    EXPECT_FALSE(recoverAll->isVisibleTo(list.get()));
    EXPECT_TRUE(statusText().isEmpty());

    // "All versions" again: nothing recorded.
    const std::size_t before = events.size();
    scopeAll->click();
    EXPECT_EQ(events.size(), before);

    // The deleted scope swaps the cleanup menu for the "Recover all" button.
    scopeDeleted->click();
    EXPECT_TRUE(recorded("versions.deleted_only_toggle"));
    EXPECT_FALSE(cleanup->isVisibleTo(list.get()));
    EXPECT_TRUE(recoverAll->isVisibleTo(list.get()));
    // Whether sub/ holds deleted files is found out separately, so its state must settle before
    // rows are counted. The count() test keeps at() from throwing while there is no entry yet.
    ASSERT_TRUE(waitUntil([&] {
        return browser().folderDeletedStates().count("sub/") &&
               browser().folderDeletedStates().at("sub/") != VersionBrowserModel::FolderDeletedState::checking;
    }));
    EXPECT_TRUE(recoverAll->isEnabled()); // b.txt is deleted
    // sub/ contains only a live file, so its row is dropped from this scope and b.txt is the one
    // left.
    EXPECT_EQ(model().rowCount(), 1);
    EXPECT_EQ(model().index(0, 0).data().toString(), "b.txt");

    // A search that matches nothing, with every page read.
    browser().updateSearchQuery("zzz");
    // The search filters without a wait, and its message differs from the one for a folder that
    // has no files.
    EXPECT_EQ(statusText(), "No results found in this folder");
    browser().updateSearchQuery("");

    // Recover the deleted file: "Recover all" then has nothing left here.
    answer(0);
    // The answer must be queued before the click, because an empty queue makes the prompter reply
    // with button 1.
    recoverAll->click();
    // Recovery is followed by a reload and a fresh check of sub/. Waiting for the empty state as
    // well keeps the button from being examined too early.
    ASSERT_TRUE(waitUntil([&] {
        return loaded() && model().rowCount() == 0 && browser().folderDeletedStates().count("sub/") &&
               browser().folderDeletedStates().at("sub/") == VersionBrowserModel::FolderDeletedState::empty;
    }));
    EXPECT_EQ(statusText(), "No deleted files here");
    EXPECT_FALSE(recoverAll->isEnabled());
    EXPECT_EQ(recoverAll->toolTip(), "No deleted files in this folder or its subfolders");

    auto* done = list->findChild<QPushButton*>(QStringLiteral("versionsDoneButton"));
    done->click();
    EXPECT_FALSE(browser().isShowingVersions());
}

// Six keys at four per page give two pages. The proxy first holds the opening request to expose
// the loading state, then fails the second page, and finally lets it through.
TEST_F(VersionsViewsTest, AFailedLoadShowsItsErrorOverTheRows) {
    const std::string bucket = makeVersionedBucket("error");
    for (int i = 0; i < 6; ++i)
        put(bucket, "k" + std::to_string(i), "x");
    HoldingProxy proxy(server().endpoint());
    openThrough(proxy, bucket);
    // Set once the proxied connection is current, and before the mode is switched on, so that the
    // first listing already uses it.
    viewModel->s3Service()->setVersionsPageSize(4);

    // Registered before the toggle, so the first listing request cannot slip past.
    const int held = proxy.hold([](const HoldingProxy::Seen& seen) { return seen.hasQuery("versions"); });
    viewModel->toggleVersionsMode();
    ASSERT_TRUE(waitUntil([&] { return proxy.heldCount(held) == 1; }));
    EXPECT_TRUE(list->findChild<QWidget*>(QStringLiteral("versionsLoadingIndicator"))->isVisibleTo(list.get()));
    EXPECT_TRUE(statusText().isEmpty());
    proxy.release(held);
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    auto* loadMore = list->findChild<QPushButton*>(QStringLiteral("versionsLoadMoreButton"));
    ASSERT_TRUE(loadMore->isVisibleTo(list.get()));
    const int rows = model().rowCount();
    // Selected now to show at the end that neither the failure nor the appended page disturbs the
    // selection.
    outline().selectionModel()->select(model().index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // The opening page carries no key-marker, so this matches continuation requests only. It has
    // no limit, so repeated requests are caught too.
    const int failing = proxy.hold(
        [](const HoldingProxy::Seen& seen) { return seen.hasQuery("versions") && seen.hasQuery("key-marker"); },
        HoldingProxy::unlimited);
    proxy.fail(failing);
    loadMore->click();
    // This relies on the click marking the model as loading before it returns; otherwise the wait
    // would end at once and find no error.
    ASSERT_TRUE(waitUntil([&] { return !browser().isLoading(); }));
    ASSERT_TRUE(browser().errorMessage().has_value());
    // The message appears while the rows already loaded stay in place.
    EXPECT_EQ(statusText().toStdString(), *browser().errorMessage());
    EXPECT_EQ(model().rowCount(), rows);

    // The next page appends its rows: the selection stays.
    proxy.release(failing);
    // The same button asks for the failed page again, which brings the 4 rows to 6 and clears the
    // error.
    loadMore->click();
    ASSERT_TRUE(waitUntil([&] { return !browser().isLoading() && !browser().hasMore(); }));
    EXPECT_EQ(model().rowCount(), 6);
    EXPECT_TRUE(statusText().isEmpty());
    EXPECT_EQ(outline().selectionModel()->selectedRows().size(), 1);
}

} // namespace
} // namespace ferrowyn::test::versions
