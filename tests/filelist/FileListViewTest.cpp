/*
 * Tests the file list view as a whole: paging, empty states, bucket changes, opening folders,
 * drops and moves, and the texts for deleting and renaming. These tests create the view with
 * makeView() and usually feed it through openListing(), which needs that view because it ends by
 * recomputing and rendering it. Listings and buckets are put straight into the view model through
 * its testing setters. The page texts, the two sheets and the file name selection are tested
 * without a view.
 */
#include "app/filelist/FileListView.h"
#include "app/filelist/DeleteConfirmationSheet.h"
#include "app/browser/FileTreeNodeDisplay.h"
#include "app/filelist/RenameSheet.h"
#include "app/services/NotificationManager.h"
#include "filelist/FileListTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

namespace ferrowyn::test {
namespace {

class FileListViewTest : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        makeViewModel();
    }
    void TearDown() override {
        // The view works on the view model and the defaults of the base class, so it is destroyed
        // before their teardown runs.
        view.reset();
        ViewModelTest::TearDown();
    }
    // Calling this again within a test destroys the earlier view, and references to it must not be
    // used afterwards.
    FileListView& makeView(FileListNeighbours neighbours = {}) {
        view = std::make_unique<FileListView>(viewModel.get(), *defaults, ShortcutsSettings{},
                                              std::move(neighbours));
        view->resize(900, 600);
        return *view;
    }
    // The order matters: the bucket and its objects are set before the tree is rebuilt from them,
    // and the tree must be ready before the view recomputes its nodes. Recomputing and rendering
    // by hand lets a test check the result without running the event loop itself.
    void openListing(const std::vector<S3ObjectSummary>& listing) {
        viewModel->setSelectedBucketForTesting(S3BucketSummary{"bucket", std::nullopt});
        viewModel->setObjectsForTesting(listing);
        viewModel->rebuildFileTree();
        waitForTree();
        view->recompute();
        view->render();
    }
    std::vector<std::string> toastTitles() const {
        std::vector<std::string> titles;
        for (const auto& item : viewModel->notificationManager()->notifications())
            titles.push_back(item.title.toStdString());
        return titles;
    }
    std::unique_ptr<FileListView> view;
};

// Pages count from 1, and the last page ends at the total: page 3 of 2345 runs from 2 * 1000 + 1 =
// 2,001 to 2,345, not 3,000. A page with one row still reads as a range, "1,001-1,001". The file
// count, unlike the range, has no thousands separators.
TEST(PageRangeTextTest, Table) {
    const std::vector<std::tuple<int, std::int64_t, const char*>> cases{{1, 2345, "1-1,000 of 2,345"},
                                                                        {2, 2345, "1,001-2,000 of 2,345"},
                                                                        {3, 2345, "2,001-2,345 of 2,345"},
                                                                        {1, 1001, "1-1,000 of 1,001"},
                                                                        {2, 1001, "1,001-1,001 of 1,001"}};
    for (const auto& [page, total, text] : cases)
        EXPECT_EQ(FileListView::pageRangeText(page, 1000, total), QString::fromUtf8(text));
    EXPECT_EQ(FileListView::fileCountText(1), QStringLiteral("1 file"));
    EXPECT_EQ(FileListView::fileCountText(0), QStringLiteral("0 files"));
    EXPECT_EQ(FileListView::fileCountText(12000), QStringLiteral("12000 files"));
}

TEST_F(FileListViewTest, PagingBoundsAndEmptyStates) {
    auto& list = makeView();
    std::vector<S3ObjectSummary> listing;
    // Adding 10000 gives the numbers five digits each, so the keys sort in the order they are
    // made, and "zz" comes after them.
    for (int i = 0; i < 1000; ++i)
        listing.push_back(file("f" + std::to_string(10000 + i)));
    openListing(listing);
    // Exactly 1000 rows still fit on one page; the 1001st starts a second page, which then holds
    // that single row.
    EXPECT_FALSE(list.needsPagination());
    EXPECT_FALSE(list.pageBar()->isVisibleTo(&list));
    listing.push_back(file("zz"));
    openListing(listing);
    EXPECT_TRUE(list.needsPagination());
    list.goToNextPage();
    list.render();
    EXPECT_EQ(list.pagedNodes().size(), 1u);
    // Rows disappearing lower the page; an empty list has one page.
    listing.resize(10);
    openListing(listing);
    EXPECT_EQ(list.currentPage(), 1);
    EXPECT_EQ(list.totalPages(), 1);

    openListing({});
    EXPECT_TRUE(list.showsEmptyState());
    EXPECT_EQ(list.emptyStateMessage(), QStringLiteral("Bucket is empty"));
    // A search text made only of spaces counts as no search, so the message stays that of an empty
    // bucket.
    viewModel->setSearchText("   ");
    EXPECT_EQ(list.emptyStateMessage(), QStringLiteral("Bucket is empty"));
    viewModel->setSearchText("cat");
    EXPECT_EQ(list.emptyStateMessage(), QStringLiteral("No results found"));
    // The hook is set on the finished view and is asked at the time the message is made, so no
    // render is needed. With "cat" still searched for, its answer wins over "No results found".
    list.neighbours().shouldPromptLargeBucketSearch = [] { return true; };
    EXPECT_EQ(list.emptyStateMessage(), QStringLiteral("Load all items to enable search"));
    // An empty listing is no proof of an empty bucket while objects are loading, nor when no
    // bucket is selected, so the empty state stays hidden in both cases.
    viewModel->setIsLoadingObjectsForTesting(true);
    EXPECT_FALSE(list.showsEmptyState());
    viewModel->setIsLoadingObjectsForTesting(false);
    viewModel->setSelectedBucketForTesting(std::nullopt);
    EXPECT_FALSE(list.showsEmptyState());
    // A search without matches in a bucket with a tree shows an empty table and no text.
    viewModel->setSearchText("");
    openListing({file("a.txt")});
    viewModel->setSearchText("nothing");
    // The displayed nodes follow the search text only once they are recomputed.
    list.recompute();
    EXPECT_TRUE(list.displayNodes().empty());
    EXPECT_FALSE(list.showsEmptyState());
}

TEST_F(FileListViewTest, ABucketReplacingAnotherKeepsTheScrollBarAndShowsOnlyItsOwnRows) {
    auto& list = makeView();
    list.show();
    // The visibility of the scroll bar can only be judged in a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const auto listingOf = [](const std::string& prefix) {
        std::vector<S3ObjectSummary> listing;
        // 300 rows are far more than the window can show, so the bar is needed. The numbers 1000
        // to 1299 have equal length, which makes the first and last row predictable.
        for (int i = 0; i < 300; ++i)
            listing.push_back(file(prefix + std::to_string(1000 + i) + ".txt"));
        return listing;
    };
    // Opening a bucket as the view model does: its listing is emptied, the bucket changes, and the
    // rows come when the listing has been read.
    const auto open = [&](const char* bucket) {
        viewModel->setObjectsForTesting({});
        viewModel->rebuildFileTree();
        waitForTree();
        viewModel->setSelectedBucketForTesting(S3BucketSummary{bucket, std::nullopt});
        // Unlike openListing(), this never calls recompute() or render(): the view has to notice
        // the change by itself while events are processed.
        QCoreApplication::processEvents();
    };
    const auto arrive = [&](const std::vector<S3ObjectSummary>& listing) {
        viewModel->setObjectsForTesting(listing);
        viewModel->rebuildFileTree();
        waitForTree();
        QCoreApplication::processEvents();
    };
    FileTableView& table = *list.table();
    QScrollBar& bar = *table.verticalScrollBar();
    open("first");
    arrive(listingOf("first-"));
    ASSERT_TRUE(bar.isVisible());
    // Scrolled to the end and with a row selected, the table has something to carry over; the
    // later checks for value 0 and an empty selection would prove nothing otherwise.
    bar.setValue(bar.maximum());
    viewModel->selectObjectInTree({"first-1100.txt"});
    list.render();
    ASSERT_EQ(table.selectionKeys(), std::set<std::string>{"first-1100.txt"});

    // While the next bucket's rows are on their way the table shows none, but its bar stays.
    open("second");
    EXPECT_EQ(table.model()->rowCount(), 0);
    EXPECT_TRUE(table.isKeepingScrollBar());
    EXPECT_TRUE(bar.isVisible());
    arrive(listingOf("second-"));
    EXPECT_FALSE(table.isKeepingScrollBar());
    // With the policy back to as-needed, the bar is visible because 300 rows call for it and no
    // longer because it is being held.
    EXPECT_EQ(table.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.value(), 0);
    ASSERT_EQ(table.model()->rowCount(), 300);
    EXPECT_EQ(rowNames(*table.model()).front(), "second-1000.txt");
    EXPECT_EQ(rowNames(*table.model()).back(), "second-1299.txt");
    EXPECT_TRUE(table.selectionKeys().empty());
    EXPECT_TRUE(table.selectionModel()->selectedRows().isEmpty());

    // A bucket that turns out empty lets the bar go and says so.
    open("empty");
    arrive({});
    // The bar may be released only after further events, so the test polls for it instead of
    // checking at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !table.isKeepingScrollBar(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar.isVisible());
    EXPECT_EQ(table.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_TRUE(list.showsEmptyState());
    EXPECT_TRUE(list.emptyStateLabel()->isVisible());
    EXPECT_EQ(list.emptyStateLabel()->text(), QStringLiteral("Bucket is empty"));

    // A bucket opened over an empty table has no bar to keep.
    open("again");
    EXPECT_FALSE(table.isKeepingScrollBar());
}

TEST_F(FileListViewTest, ThePlaceholderOpensItsFolder) {
    auto& list = makeView();
    std::vector<S3ObjectSummary> listing;
    for (int i = 0; i < 1001; ++i)
        listing.push_back(file("photos/p" + std::to_string(i)));
    openListing(listing);
    // All keys share the prefix photos/, so the only root is that folder. The node is copied
    // because opening it changes what the list displays.
    const FileTreeNode folder = list.displayNodes().front();
    list.openNode(placeholderNode(folder));
    EXPECT_EQ(viewModel->currentPrefix(), "photos/");
    list.openNode(folder);
    EXPECT_EQ(viewModel->currentPrefix(), "photos/");
}

TEST_F(FileListViewTest, DropsAndMovesAreRefusedWithAMessageUntilTheirEnginesExist) {
    auto& list = makeView();
    openListing({file("in/x"), file("y")});
    // Without an uploadFiles hook the drop is refused with a message, and the refused move that
    // follows takes over the same toast slot. That is why one title remains and it is the one
    // about moving.
    list.uploadDroppedFiles({"/tmp/local.txt"}, file("in/"));
    list.moveObjects({file("y")}, file("in/"));
    EXPECT_EQ(toastTitles().size(), 1u); // one default toast slot, replaced
    EXPECT_EQ(toastTitles().back(), "Moving objects is not available yet");

    std::vector<std::string> uploads;
    FileListNeighbours neighbours;
    // Once this hook is set, a drop reaches it as file URLs plus the key of the destination
    // folder; the lambda turns the URL back into a path for comparison.
    neighbours.uploadFiles = [&](const QList<QUrl>& urls, std::optional<std::string> destination) {
        uploads.push_back(urls.front().toLocalFile().toStdString() + "->" + destination.value_or("-"));
    };
    // From here on the first view is gone, and list must not be touched.
    auto& wired = makeView(neighbours);
    // Calling the table's own callback checks the path from table to list to hook without
    // simulating a drag.
    wired.table()->callbacks().onDropFiles({"/tmp/local.txt"}, file("in/"));
    EXPECT_EQ(uploads, std::vector<std::string>{"/tmp/local.txt->in/"});
}

TEST_F(FileListViewTest, DeleteTextsWithVersioningAndTheRenameRules) {
    FileListNeighbours neighbours;
    neighbours.isSelectedBucketVersioningEnabled = [] { return true; };
    auto& list = makeView(neighbours);
    openListing({file("reports/summary.txt"), file("docs/a"), file("docs/b")});
    // For a single file the message shows the last part of the key, not the whole path.
    list.prepareDelete({file("reports/summary.txt")});
    EXPECT_EQ(list.deleteMessage(),
              QStringLiteral("Are you sure you want to delete \u201csummary.txt\u201d?"));
    // A folder counts with the files below it: docs/a and docs/b plus reports/summary.txt make 3.
    list.prepareDelete({file("docs/"), file("reports/summary.txt")});
    EXPECT_EQ(list.deleteTitle(), QStringLiteral("Delete items"));
    EXPECT_EQ(list.deleteMessage(), QStringLiteral("This will delete 3 files from the selected items."));
    list.prepareDelete({});
    EXPECT_EQ(list.deleteMessage(), QString());
    // Without a target the rename sheet asks for a name and confirm only closes.
    EXPECT_EQ(list.renameTitle(), QStringLiteral("Rename"));
    EXPECT_EQ(list.renameMessage(), QStringLiteral("Enter a new name."));
    EXPECT_TRUE(list.isRenamePrimaryDisabled());
}

TEST_F(FileListViewTest, DeleteSheetWhileDeleting) {
    std::vector<std::string> recorded;
    int cancels = 0;
    int confirms = 0;
    // The callbacks write to the locals above by reference, so those are declared before the sheet
    // and outlive it.
    DeleteConfirmationSheet sheet(
        "Delete file", "message", true, [&] { ++cancels; }, [&] { ++confirms; },
        [&](std::string_view name) { recorded.emplace_back(name); });
    sheet.show();
    ASSERT_NE(sheet.recoverableNote(), nullptr);
    EXPECT_EQ(sheet.recoverableNote()->objectName(), QStringLiteral("deleteRecoverableNote"));
    sheet.setDeleting(true);
    EXPECT_EQ(sheet.cancelButton()->text(), QStringLiteral("Stop"));
    EXPECT_EQ(sheet.confirmButton()->text(), QStringLiteral("Deleting..."));
    // While deleting, Return must not confirm a second time, whereas Escape still acts as the stop
    // button and is recorded as a cancel.
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(confirms, 0);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(recorded, std::vector<std::string>{"file_list.delete_cancel"});
    EXPECT_TRUE(sheet.isVisible()); // the flow closes it
}

// The result is the number of characters to select from the start, ending before the last dot: 12
// of the 16 in "report.final.pdf". A leading dot starts no extension, and a folder's name is
// selected whole, dots included. Lengths count UTF-16 units, so the palm tree takes two and
// "holiday " plus the tree gives 10.
TEST(FilenameTextFieldTest, InitialSelection) {
    const std::vector<std::tuple<QString, bool, QString>> cases{
        {"report.final.pdf", false, "report.final"},
        {"README", false, "README"},
        {".gitignore", false, ".gitignore"},
        {"photos.2024", true, "photos.2024"},
        {QString::fromUtf8("holiday \xF0\x9F\x8C\xB4.jpg"), false,
         QString::fromUtf8("holiday \xF0\x9F\x8C\xB4")},
    };
    for (const auto& [name, folder, selected] : cases)
        EXPECT_EQ(name.left(FilenameTextField::initialSelectionLength(name, folder)), selected)
            << name.toStdString();
}

TEST_F(FileListViewTest, TheRenameFieldSelectsTheBaseNameOnce) {
    RenameSheet sheet([] {}, [] {}, {});
    sheet.update("Rename file", "This will rename 1 file.", "report.final.pdf", false, false, true);
    sheet.show();
    // The field selects its range only after the sheet is shown and events have run, so typing has
    // to wait for it.
    ASSERT_TRUE(runEventLoopUntil([&] { return sheet.nameField()->didSelectInitialRange(); }));
    EXPECT_EQ(sheet.nameField()->selectedText(), QStringLiteral("report.final"));
    // The first key replaces the selection and the rest must append. If the base name were
    // selected again after each key, only "y.pdf" would be left.
    QTest::keyClicks(sheet.nameField(), QStringLiteral("summary"));
    EXPECT_EQ(sheet.nameField()->text(), QStringLiteral("summary.pdf"));
}

} // namespace
} // namespace ferrowyn::test
