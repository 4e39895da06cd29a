/*
 * Drives the table view through what a user does with it: expanding, selecting, scrolling, typing
 * shortcuts, opening the context menu, dragging and previewing. A listing usually goes in through
 * show, which also sets the selection; the test then acts on the view and compares what was
 * recorded. The recording lists calls, selectionReports and events keep growing, so a test clears
 * them before a step whose effect it counts. The neighbours callbacks help decide which actions
 * apply. Shortcut matching and the painting of the storage class cell are tested without a table.
 */
#include "app/filelist/FileTableColumns.h"
#include "app/filelist/FileTableKeyDispatcher.h"
#include "app/browser/FileTreeNodeDisplay.h"
#include "app/filelist/StorageClassCellDelegate.h"
#include "filelist/FileListTestSupport.h"

#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

namespace ferrowyn::test {
namespace {

class FileTableViewTest : public FileTableTest {};

TEST_F(FileTableViewTest, NestedExpansionSurvivesTwoUpdates) {
    auto& view = makeTable();
    const std::vector<S3ObjectSummary> listing{file("a/b/c/d.txt"), file("a/e.txt"), file("f/g.txt"),
                                               file("h.txt")};
    show(listing);
    view.expand(indexOf("a/"));
    view.expand(indexOf("a/b/"));
    view.expand(indexOf("f/"));
    // First the same listing, then one with a new file inside a/b/, so expansion must survive both
    // an unchanged and a grown tree.
    show(listing);
    auto changed = listing;
    changed.push_back(file("a/b/new.txt"));
    show(changed);
    for (const char* key : {"a/", "a/b/", "f/"})
        EXPECT_TRUE(view.isExpanded(indexOf(key))) << key;
    EXPECT_FALSE(view.isExpanded(indexOf("a/b/c/")));
    // A folder that left the listing is not expanded again and leaves the snapshot.
    show({file("a/e.txt"), file("h.txt")});
    // Takes the snapshot anew. a/b/ and f/ are gone from the listing, so only a/ may remain in it.
    view.saveExpandedItems();
    EXPECT_EQ(view.expandedItemIds(), std::set<std::string>{"a/"});
}

TEST_F(FileTableViewTest, AnUpdateDoesNotEchoTheSelection) {
    auto& view = makeTable();
    show({file("a/x"), file("b"), file("c")});
    // ClearAndSelect starts a new selection and the plain Select below adds to it, as a click and
    // a Ctrl+click would.
    view.selectionModel()->select(indexOf("b"),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view.selectionModel()->select(indexOf("c"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Proves that reports do arrive for a user's selection; otherwise the empty list further down
    // would mean nothing.
    ASSERT_FALSE(selectionReports.empty());
    EXPECT_EQ(selectionReports.back(), (std::set<std::string>{"b", "c"}));
    selectionReports.clear();
    show({file("a/x"), file("b"), file("c")}, {"b", "c"});
    show({file("a/x"), file("b"), file("c")}, {"a/x"}); // inside a collapsed folder: nothing selected
    EXPECT_TRUE(selectionReports.empty());
    EXPECT_TRUE(view.selectionModel()->selectedRows().isEmpty());
    // The requested key is remembered although no row can show it.
    EXPECT_EQ(view.selectionKeys(), std::set<std::string>{"a/x"});
    show({file("a/x"), file("b"), file("c")}, {"c"});
    EXPECT_EQ(view.selectedObjects().size(), 1u);
    EXPECT_EQ(view.selectedObjects()[0].key, "c");
}

TEST_F(FileTableViewTest, APageChangeScrollsToTheTop) {
    auto& view = makeTable();
    view.show();
    std::vector<S3ObjectSummary> page1, page2;
    for (int i = 0; i < 300; ++i) {
        page1.push_back(file("p1-" + std::to_string(1000 + i)));
        page2.push_back(file("p2-" + std::to_string(1000 + i)));
    }
    show(page1);
    // Lays the rows out at once, so that the scroll bar's maximum is up to date when it is read.
    view.doItemsLayout();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    const int bottom = view.verticalScrollBar()->value();
    ASSERT_GT(bottom, 0);
    show(page1); // a refresh with the same first and last keys keeps the position
    EXPECT_EQ(view.verticalScrollBar()->value(), bottom);
    show(page2);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
}

// One key press with its expected effect. selection lists the keys selected beforehand, and calls
// the callbacks a real key press must trigger. handled is what handleShortcut returns, apart from
// Escape and Alt+Up, which the loop treats separately.
struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::vector<std::string> selection;
    bool handled;
    std::vector<std::string> calls;
};

TEST_F(FileTableViewTest, KeyboardDispatcher) {
    auto& view = makeTable();
    // Only .txt files can be edited and only dom.txt has a custom domain, so the same shortcut can
    // be tried with a file that allows it and one that does not.
    neighbours.canQuickEdit = [](const S3ObjectSummary& o) { return o.key.ends_with(".txt"); };
    neighbours.customDomainURL = [](const S3ObjectSummary& o) -> std::optional<std::string> {
        return o.key == "dom.txt" ? std::optional<std::string>("https://cdn/dom.txt") : std::nullopt;
    };
    // full/ exists through its two files, empty/ only through its own key; that is what separates
    // the two download cases.
    const std::vector<S3ObjectSummary> listing{file("full/x.txt"), file("full/y.txt"), file("empty/"),
                                               file("a.txt"),      file("b.bin"),      file("dom.txt")};
    const auto ctrl = Qt::ControlModifier;
    // An empty calls list means the key press must trigger no callback. Some entries differ only
    // in a modifier, such as Ctrl+U for upload and Ctrl+Alt+U for copying the URL. In download:1
    // the number is the one selected folder, not the two files in it.
    const std::vector<KeyCase> cases{
        {"space on a folder", Qt::Key_Space, {}, {"full/"}, false, {}},
        {"space on a file", Qt::Key_Space, {}, {"a.txt"}, true, {"preview:a.txt"}},
        {"f2 renames one", Qt::Key_F2, {}, {"full/"}, true, {"rename:full/"}},
        {"f2 with two", Qt::Key_F2, {}, {"a.txt", "b.bin"}, false, {}},
        {"delete with nothing", Qt::Key_Delete, {}, {}, false, {}},
        {"delete with two", Qt::Key_Delete, {}, {"a.txt", "full/"}, true, {"delete"}},
        {"backspace is not delete", Qt::Key_Backspace, {}, {"a.txt"}, false, {}},
        {"ctrl+r", Qt::Key_R, ctrl, {}, true, {"refresh"}},
        {"shift+ctrl+r", Qt::Key_R, ctrl | Qt::ShiftModifier, {}, false, {}},
        {"ctrl+u", Qt::Key_U, ctrl, {"a.txt"}, true, {"upload"}},
        {"alt+ctrl+u", Qt::Key_U, ctrl | Qt::AltModifier, {"a.txt"}, true, {"copyURL:a.txt"}},
        {"custom domain missing",
         Qt::Key_U,
         ctrl | Qt::AltModifier | Qt::ShiftModifier,
         {"a.txt"},
         false,
         {}},
        {"custom domain",
         Qt::Key_U,
         ctrl | Qt::AltModifier | Qt::ShiftModifier,
         {"dom.txt"},
         true,
         {"copyDomain:dom.txt"}},
        {"alt+ctrl+c on a folder", Qt::Key_C, ctrl | Qt::AltModifier, {"full/"}, false, {}},
        {"alt+ctrl+c on two files", Qt::Key_C, ctrl | Qt::AltModifier, {"a.txt", "b.bin"}, false, {}},
        {"alt+ctrl+c", Qt::Key_C, ctrl | Qt::AltModifier, {"a.txt"}, true, {"copyName:a.txt"}},
        {"download empty folder", Qt::Key_D, ctrl | Qt::ShiftModifier, {"empty/"}, false, {}},
        {"download full folder", Qt::Key_D, ctrl | Qt::ShiftModifier, {"full/"}, true, {"download:1"}},
        {"return on a file", Qt::Key_Return, {}, {"a.txt"}, true, {"open:a.txt"}},
        {"return on a folder", Qt::Key_Return, {}, {"full/"}, true, {"openFolder:full/"}},
        // Ctrl+Down is the table's own second key for Open, no shortcut of the settings.
        {"ctrl+down on a file", Qt::Key_Down, ctrl, {"a.txt"}, false, {"open:a.txt"}},
        {"ctrl+down on a folder", Qt::Key_Down, ctrl, {"full/"}, false, {"openFolder:full/"}},
        {"alt+up", Qt::Key_Up, Qt::AltModifier, {"a.txt"}, true, {"enclosing"}},
        {"escape", Qt::Key_Escape, {}, {"a.txt"}, true, {"escape"}},
        {"create folder in folder",
         Qt::Key_N,
         ctrl | Qt::ShiftModifier,
         {"full/"},
         true,
         {"createFolder:full/"}},
        {"create folder with a file",
         Qt::Key_N,
         ctrl | Qt::ShiftModifier,
         {"a.txt"},
         true,
         {"createFolder:-"}},
        {"edit text", Qt::Key_E, ctrl, {"a.txt"}, true, {"edit:a.txt"}},
        {"edit binary", Qt::Key_E, ctrl, {"b.bin"}, false, {}},
        {"detail of a folder", Qt::Key_I, ctrl, {"full/"}, true, {"detail:full/"}},
    };
    for (const auto& c : cases) {
        std::set<std::string> keys(c.selection.begin(), c.selection.end());
        // Listing and selection are set again for every case, so no case depends on the selection
        // of the one before.
        show(listing, keys);
        calls.clear();
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers,
                        c.key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        // Escape and Alt+Up have handled set, yet handleShortcut must return false for them: their
        // callbacks come from the table's own key handling, which the key press below goes
        // through. Ctrl+Down goes the same way but has handled set to false.
        EXPECT_EQ(view.handleShortcut(event), c.handled && c.calls != std::vector<std::string>{"return"} &&
                                                  c.calls != std::vector<std::string>{"escape"} &&
                                                  c.calls != std::vector<std::string>{"enclosing"})
            << c.name;
        // handleShortcut may already have run the action, so the list is emptied before the key
        // press; without that the call would be counted twice.
        calls.clear();
        QTest::keyClick(&view, c.key, c.modifiers);
        EXPECT_EQ(calls, c.calls) << c.name;
    }
    // The first matching entry wins when two share a key.
    ShortcutsSettings same;
    same.upload = same.refresh;
    view.setShortcuts(same);
    calls.clear();
    QTest::keyClick(&view, Qt::Key_R, ctrl);
    EXPECT_EQ(calls, std::vector<std::string>{"refresh"});
}

TEST(ShortcutMatchTest, CharactersIgnoreCaseAndModifiersMatchExactly) {
    const Shortcut refresh{"r", Shortcut::command};
    EXPECT_TRUE(matchesShortcut(refresh, {"R", Shortcut::command}));
    EXPECT_FALSE(matchesShortcut(refresh, {"r", Shortcut::command | Shortcut::shift}));
    EXPECT_FALSE(matchesShortcut(refresh, {"", Shortcut::command}));
    EXPECT_TRUE(matchesShortcut(refresh, {"r", Shortcut::command | 0x10000})); // caps lock ignored
    // A modifier value of -1 is not taken as no modifiers.
    EXPECT_FALSE(matchesShortcut(Shortcut{"r", -1}, {"r", 0}));
}

// Turns a menu into one string per entry for comparison. A separator becomes ---, a disabled entry
// gets a suffix, and a submenu follows in brackets with a semicolon after each item, as in Copy 2
// files [Copy file names;Copy URLs;]. Submenus are read one level deep, and the disabled state of
// their items is not shown.
std::vector<std::string> describe(const QMenu& menu) {
    std::vector<std::string> items;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            items.push_back("---");
            continue;
        }
        std::string text = action->text().toStdString();
        if (!action->isEnabled())
            text += " (disabled)";
        if (action->menu()) {
            text += " [";
            for (QAction* sub : action->menu()->actions())
                text += sub->isSeparator() ? std::string("---;") : sub->text().toStdString() + ";";
            text += "]";
        }
        items.push_back(text);
    }
    return items;
}

TEST_F(FileTableViewTest, ContextMenuDescriptions) {
    auto& view = makeTable();
    view.show();
    std::vector<S3ObjectSummary> listing;
    for (int i = 0; i < 12; ++i)
        listing.push_back(file("docs/f" + std::to_string(i) + ".txt", 1));
    for (auto entry : {file("empty/"), file("a.txt", 1, at(1), "GLACIER"),
                       file("b.txt", 1, at(1), "STANDARD"), file("c.txt", 1, at(1), "STANDARD")})
        listing.push_back(entry);
    // A point near the bottom of the viewport, below the five collapsed rows. A click there leaves
    // the selection as show set it, so the menu follows the selection.
    const QPoint empty(10, view.viewport()->height() - 5);

    show(listing, {"docs/"});
    std::unique_ptr<QMenu> folderMenu(view.buildContextMenu(empty));
    // The 12 counts the files inside docs/, not the one selected row.
    EXPECT_EQ(describe(*folderMenu),
              (std::vector<std::string>{"View details", "Create folder", "Download 12 files",
                                        "Copy 12 files [Copy file names;Copy URLs;]", "Rename", "---",
                                        "Delete folder"}));

    show(listing, {"empty/"});
    std::unique_ptr<QMenu> emptyFolder(view.buildContextMenu(empty));
    // Without files inside, the download and copy entries are left out altogether, not disabled.
    EXPECT_EQ(describe(*emptyFolder),
              (std::vector<std::string>{"View details", "Create folder", "Rename", "---", "Delete folder"}));

    show(listing, {"b.txt", "c.txt"});
    std::unique_ptr<QMenu> twoFiles(view.buildContextMenu(empty));
    // The menu for several files starts with a separator, and Rename stays visible but disabled.
    EXPECT_EQ(describe(*twoFiles),
              (std::vector<std::string>{"---", "Change storage class of 2 files...", "Download 2 files",
                                        "Copy 2 files [Copy file names;Copy URLs;]", "Rename (disabled)",
                                        "---", "Delete 2 files"}));

    show(listing, {"a.txt", "b.txt", "c.txt"});
    std::unique_ptr<QMenu> three(view.buildContextMenu(empty));
    EXPECT_EQ(describe(*three)[0], "---");
    // Only a.txt is in GLACIER, so restoring counts one file, while the class change counts all
    // three.
    EXPECT_EQ(describe(*three)[1], "Restore 1 file...");
    EXPECT_EQ(describe(*three)[2], "Change storage class of 3 files...");

    // One archived file: Open and Preview keep working with their explanation.
    show(listing, {"a.txt"});
    std::unique_ptr<QMenu> archived(view.buildContextMenu(empty));
    ASSERT_EQ(archived->actions()[0]->text(), QStringLiteral("Open"));
    EXPECT_TRUE(archived->actions()[0]->isEnabled());
    EXPECT_EQ(archived->actions()[0]->toolTip(), QStringLiteral("Restore this file before you open it"));
    const auto archivedItems = describe(*archived);
    EXPECT_NE(std::find(archivedItems.begin(), archivedItems.end(),
                        "Share link [30 minutes;1 hour;1 day;1 week;---;Custom duration...;View history;]"),
              archivedItems.end());
    EXPECT_NE(std::find(archivedItems.begin(), archivedItems.end(), "Restore..."), archivedItems.end());

    // "1 day" asks for a link of 86400 s.
    std::vector<std::pair<std::string, std::int64_t>> links;
    // Assigned after the table was built, so the table has to look the callback up when it needs
    // it.
    neighbours.copyShareLink = [&](const S3ObjectSummary& o, std::int64_t seconds) {
        links.emplace_back(o.key, seconds);
    };
    show(listing, {"b.txt"});
    std::unique_ptr<QMenu> single(view.buildContextMenu(empty));
    QMenu* share = nullptr;
    for (QAction* action : single->actions())
        if (action->text() == QStringLiteral("Share link"))
            share = action->menu();
    ASSERT_NE(share, nullptr);
    // Index 2 is 1 day, after 30 minutes and 1 hour: 24 * 60 * 60 = 86400.
    share->actions()[2]->trigger();
    EXPECT_EQ(links, (std::vector<std::pair<std::string, std::int64_t>>{{"b.txt", 86400}}));

    // Nothing selected: the empty-area menu.
    show(listing, {});
    std::unique_ptr<QMenu> area(view.buildContextMenu(empty));
    EXPECT_EQ(describe(*area), (std::vector<std::string>{"Create folder", "Refresh", "Upload"}));
    viewModel->transfers().setUploading(true);
    std::unique_ptr<QMenu> busy(view.buildContextMenu(empty));
    EXPECT_EQ(describe(*busy)[2], "Upload (disabled)");

    // A right click on an unselected row selects it alone.
    show(listing, {"b.txt", "c.txt"});
    selectionReports.clear();
    std::unique_ptr<QMenu> clicked(view.buildContextMenu(view.visualRect(indexOf("empty/")).center()));
    EXPECT_EQ(selectionReports.back(), std::set<std::string>{"empty/"});
    EXPECT_EQ(describe(*clicked)[0], "View details");
}

TEST_F(FileTableViewTest, DropRules) {
    auto& view = makeTable();
    const auto listing = std::vector<S3ObjectSummary>{file("a/x.txt"), file("a/b/c.txt"), file("a/b/c/d.txt"),
                                                      file("a/y.txt"), file("a/z.bin")};
    // The table shows a/, so a null target below stands for a drop into a/.
    viewModel->setCurrentPrefixForTesting("a/");
    const auto roots = treeOf(listing);
    // Copies the node out of the tree, so the cases can hold pointers to local nodes that stay
    // put.
    const auto node = [&](const std::string& key) { return *viewModel->findTreeNode(key, roots); };
    const FileTreeNode x = node("a/x.txt"), b = node("a/b/"), c = node("a/b/c/"), bc = node("a/b/c.txt");
    const FileTreeNode placeholder = placeholderNode(b);
    struct Case {
        const char* name;
        std::vector<FileTreeNode> dragged;
        const FileTreeNode* target;
        bool accepted;
    };
    // A move is refused when a dragged item already lies in the target: x is in a/, so dropping it
    // into the shown folder is refused, while a/b/c.txt may go up. A folder may not go into itself
    // or below, as a/b/c/ starts with a/b/. One unfit item refuses the whole drag, even if the
    // others could move.
    const std::vector<Case> cases{
        {"into the shown folder it already lies in", {x}, nullptr, false},
        {"onto a folder row", {x}, &b, true},
        {"folder onto itself", {b}, &b, false},
        {"folder into its subfolder", {b}, &c, false},
        {"onto its own parent", {bc}, &b, false},
        {"onto a file", {x}, &x, false},
        {"up into the shown folder", {bc}, nullptr, true},
        {"one of three already there", {x, node("a/y.txt"), bc}, &b, false},
        {"the placeholder", {placeholder}, &b, false},
        {"onto the placeholder", {x}, &placeholder, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(view.validateMove(c.dragged, c.target), c.accepted) << c.name;
    // The placeholder is filtered out when the drag starts, which leaves only x.
    view.beginDrag({x, placeholder});
    EXPECT_EQ(view.draggedNodes().size(), 1u);
    EXPECT_TRUE(view.acceptDrop(&b));
    EXPECT_EQ(calls, std::vector<std::string>{"move:a/x.txt,->a/b/"});
    EXPECT_FALSE(view.acceptDrop(&b)); // the drag is over
    // The parent is the part up to the last slash, with a folder's own closing slash ignored; an
    // item at the top has an empty parent.
    EXPECT_EQ(FileTableView::parentPrefix("a/b/c.txt"), "a/b/");
    EXPECT_EQ(FileTableView::parentPrefix("a/b/"), "a/");
    EXPECT_EQ(FileTableView::parentPrefix("c.txt"), "");
    EXPECT_EQ(FileTableView::parentPrefix("a/"), "");
}

TEST_F(FileTableViewTest, LocalFilesDroppedOnAFolderAreReported) {
    auto& view = makeTable();
    view.show();
    show({file("in/x"), file("y")});
    view.doItemsLayout();
    QTemporaryDir dir;
    const QString path = dir.filePath("local.txt");
    QFile(path).open(QIODevice::WriteOnly);
    const QList<QUrl> urls{QUrl::fromLocalFile(path), QUrl(QStringLiteral("https://example.com/x"))};
    const FileTreeNode folder = *viewModel->findTreeNode("in/", view.fileModel()->nodes());
    const FileTreeNode plain = *viewModel->findTreeNode("y", view.fileModel()->nodes());
    // The web address is skipped, so each accepted drop reports one file. A null target is
    // reported as no folder, a file row refuses the drop, and a list with no local file in it is
    // refused too.
    EXPECT_TRUE(view.dropLocalFiles(urls, &folder));
    EXPECT_TRUE(view.dropLocalFiles(urls, nullptr));
    EXPECT_FALSE(view.dropLocalFiles(urls, &plain));
    EXPECT_FALSE(view.dropLocalFiles({QUrl(QStringLiteral("https://example.com/x"))}, &folder));
    EXPECT_EQ(calls, (std::vector<std::string>{"drop:1->in/", "drop:1->-"}));
}

TEST(StorageClassCellTest, PillRenderedInLightAndDark) {
    ASSERT_NE(guiApplication(), nullptr);
    for (const bool dark : {false, true}) {
        QPalette palette;
        palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(240, 240, 240));
        palette.setColor(QPalette::Base, dark ? QColor(30, 30, 30) : QColor(255, 255, 255));
        palette.setColor(QPalette::Text, dark ? QColor(230, 230, 230) : QColor(20, 20, 20));
        QImage image(130, 24, QImage::Format_ARGB32);
        image.fill(palette.color(QPalette::Base));
        QPainter painter(&image);
        StorageClassCellDelegate::paintPresentation(
            &painter, image.rect(), QStringLiteral("Glacier Flexible Retrieval"),
            StorageClassTagStyle::archived, QStringLiteral("snowflake"), false, palette, QFont());
        // Painting must be finished before the image is saved or its pixels are read.
        painter.end();
        if (const char* folder = std::getenv("FERROWYN_SCREENSHOT_DIR"))
            image.save(QString::fromUtf8(folder) + (dark ? "/class-pill-dark.png" : "/class-pill-light.png"));
        // The pill: blue at 15 % over the background, 3 px from the edge; nothing left of it.
        const QColor blue = *storageClassTagColor(StorageClassTagStyle::archived, dark);
        // x = 5 lies inside the pill, x = 1 in the margin before it. On white the expected red is
        // 255 * 0.85 = 216.75 plus 15 % of the tag colour's red; the tolerance of 3 absorbs
        // rounding.
        const QColor inside = image.pixelColor(5, 12);
        const QColor base = palette.color(QPalette::Base);
        EXPECT_EQ(image.pixelColor(1, 12), base);
        EXPECT_NEAR(inside.blue(), base.blue() * 0.85 + blue.blue() * 0.15, 3) << dark;
        EXPECT_NEAR(inside.red(), base.red() * 0.85 + blue.red() * 0.15, 3) << dark;
        // On a selected row the pill is nearly opaque and the text white in both palettes; the
        // muted style has no pill at all and borrows the placeholder colour.
        const auto selected = storageClassCellColors(StorageClassTagStyle::archived, true, palette);
        EXPECT_NEAR(selected.pill->alphaF(), 0.9, 0.01);
        EXPECT_EQ(selected.text, QColor(Qt::white));
        const auto muted = storageClassCellColors(StorageClassTagStyle::muted, false, palette);
        EXPECT_FALSE(muted.pill.has_value());
        EXPECT_EQ(muted.text, palette.color(QPalette::PlaceholderText));
    }
}

TEST_F(FileTableViewTest, QuickLookTogglesOnTheSameFile) {
    auto& view = makeTable();
    QTemporaryDir dir;
    const QString image = dir.filePath("pic.png");
    QImage(40, 30, QImage::Format_RGB32).save(image);
    const QString text = dir.filePath("notes.txt");
    // This variable hides the file helper for the rest of the test.
    QFile file(text);
    file.open(QIODevice::WriteOnly);
    file.write("hello");
    file.close();
    view.toggleQuickLook(QUrl::fromLocalFile(image));
    ASSERT_NE(view.quickLookPanel(), nullptr);
    EXPECT_TRUE(view.quickLookPanel()->isVisible());
    EXPECT_EQ(view.quickLookPanel()->shownKind(), QStringLiteral("image"));
    // Another file while the panel is open replaces its content; the same file again closes it.
    view.toggleQuickLook(QUrl::fromLocalFile(text));
    EXPECT_EQ(view.quickLookPanel()->previewItems(), QList<QUrl>{QUrl::fromLocalFile(text)});
    EXPECT_EQ(view.quickLookPanel()->shownKind(), QStringLiteral("text"));
    view.toggleQuickLook(QUrl::fromLocalFile(text));
    EXPECT_FALSE(view.quickLookPanel()->isVisible());
    view.toggleQuickLook(QUrl::fromLocalFile(text));
    events.clear();
    // The key goes to the panel, not to the table, and closing it this way is recorded as an
    // event.
    QTest::keyClick(view.quickLookPanel(), Qt::Key_Space, {}, 0);
    EXPECT_FALSE(view.quickLookPanel()->isVisible());
    EXPECT_EQ(eventNames(), std::vector<std::string>{"preview.quick_look_close"});
}

} // namespace
} // namespace ferrowyn::test
