/*
 * Runs the file list against a real view model and a local S3 server, covering paging, the
 * breadcrumb, deletion, renaming, sorting, search and a failed listing. Tests fill a bucket, show
 * it in the view, act through its buttons and sheets, then check both the screen and the keys left
 * on the server. Large buckets are shown one database page at a time, either handed over by the
 * test or loaded from a real index. Much of the work is asynchronous, so tests wait on conditions
 * in the event loop and call render() before they read widgets.
 */
#include "app/filelist/BreadcrumbView.h"
#include "app/filelist/DeleteConfirmationSheet.h"
#include "app/filelist/FileListView.h"
#include "app/filelist/FileTableColumns.h"
#include "app/filelist/RenameSheet.h"
#include "browser/OperationsTestSupport.h"
#include "filelist/FileListTestSupport.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace ferrowyn::test {
namespace {

// The file list over the real view model and a bucket of the local S3 server.
class FileListServerTest : public ops::OperationsTest {
protected:
    // The view was given the view model and the defaults, so it goes before the base class takes
    // them down.
    void TearDown() override {
        view.reset();
        ops::OperationsTest::TearDown();
    }

    // Its page loader only records offset and limit and finishes at once, loading nothing. A test
    // that uses this view with paging has to supply rows itself through largeBuckets().showPage().
    FileListView& makeView() {
        FileListNeighbours neighbours;
        neighbours.loadDatabasePage = [this](std::int64_t offset, std::int64_t limit) -> QCoro::Task<> {
            pageRequests.emplace_back(offset, limit);
            co_return;
        };
        view = std::make_unique<FileListView>(viewModel.get(), *defaults, ShortcutsSettings{}, neighbours);
        view->resize(1000, 700);
        view->show();
        return *view;
    }

    // Opens the bucket with its server listing and waits for the list to show the tree.
    void openFromServer(const std::string& bucket) {
        open(bucket, listingOf(bucket));
        viewModel->rebuildFileTree();
        run(viewModel->waitForTree());
        // Without a view the condition holds at once. The result of the wait is not checked, so a
        // timeout shows up only in the caller's own assertions.
        runEventLoopUntil([&] { return !view || !view->displayNodes().empty(); });
        if (view)
            view->render();
    }

    // Needs a view, since it renders right away so that the table matches the selection before the
    // test goes on.
    void select(std::set<std::string> keys) {
        viewModel->selectObjectInTree(keys);
        view->render();
    }

    std::unique_ptr<FileListView> view;
    std::vector<std::pair<std::int64_t, std::int64_t>> pageRequests;
};

TEST_F(FileListServerTest, PagesOfABucketOf2345ObjectsAndTheBreadcrumb) {
    const std::string bucket = makeBucket("pages");
    auto keys = numberedKeys("", 2344);
    keys.push_back("photos/2024/a.jpg"); // 2,345 objects, 2,345 rows: the files and photos/
    fill(bucket, keys);
    auto& list = makeView();
    openFromServer(bucket);
    ASSERT_EQ(list.total(), 2345);
    // 2345 rows at 1000 a page make three pages, the last with 2345 - 2000 = 345 rows.
    EXPECT_EQ(list.totalPages(), 3);
    EXPECT_TRUE(list.pageBar()->isVisible());
    EXPECT_EQ(list.pageRangeLabel()->text(), QStringLiteral("1-1,000 of 2,345"));
    EXPECT_FALSE(list.previousPageButton()->isEnabled());
    list.nextPageButton()->click();
    list.render();
    EXPECT_EQ(list.pageRangeLabel()->text(), QStringLiteral("1,001-2,000 of 2,345"));
    EXPECT_EQ(list.table()->fileModel()->rowCount(), 1000);
    list.nextPageButton()->click();
    list.render();
    EXPECT_EQ(list.pageRangeLabel()->text(), QStringLiteral("2,001-2,345 of 2,345"));
    EXPECT_FALSE(list.nextPageButton()->isEnabled());
    EXPECT_EQ(list.table()->fileModel()->rowCount(), 345);

    // Two folder changes within 300 ms recompute once, for the later folder.
    const int before = list.recomputeCount();
    viewModel->navigateToPrefix("photos/2024/");
    viewModel->navigateToPrefix("photos/");
    ASSERT_TRUE(runEventLoopUntil([&] { return list.recomputeCount() > before; }));
    // Waits longer than the 300 ms window, so a second recompute would have happened by now and
    // raised the count past before + 1.
    runEventLoop(400);
    EXPECT_EQ(list.recomputeCount(), before + 1);
    // The list was on page 3 before the folder changed, so this also shows that a new folder
    // starts at its first page.
    EXPECT_EQ(list.currentPage(), 1);
    list.render();
    // photos/ holds nothing but the folder 2024, and a single row needs no page bar.
    EXPECT_EQ(rowNames(*list.table()->fileModel()), (std::vector<std::string>{"2024"}));
    EXPECT_FALSE(list.pageBar()->isVisible());

    // The breadcrumb: root, photos; a click navigates.
    viewModel->navigateToPrefix("photos/2024/");
    list.render();
    ASSERT_TRUE(list.breadcrumb()->isVisible());
    auto buttons = list.breadcrumb()->buttons();
    ASSERT_EQ(buttons.size(), 4); // root, photos, 2024, up
    EXPECT_EQ(buttons[0]->text(), QString::fromStdString(bucket));
    EXPECT_EQ(buttons[1]->objectName(), QStringLiteral("breadcrumb_photos"));
    EXPECT_EQ(buttons[3]->toolTip(), QStringLiteral("Go up one level"));
    // Drops the events of the earlier navigation, so the comparison below sees only this click:
    // first the breadcrumb's event, then the navigation it causes.
    events.clear();
    buttons[1]->click();
    EXPECT_EQ(viewModel->currentPrefix(), "photos/");
    EXPECT_EQ(events, (std::vector<std::string>{"breadcrumb.folder", "bucket.navigate_prefix"}));
    list.render();
    // The buttons are fetched again because the path changed with the last click; the list taken
    // earlier described photos/2024/.
    list.breadcrumb()->buttons()[0]->click();
    EXPECT_EQ(viewModel->currentPrefix(), "");
    list.render();
    EXPECT_FALSE(list.breadcrumb()->isVisible());
}

// A bucket just opened shows its first tree as soon as it is built: nothing is on screen to coalesce
// with, and the rows are those of the new tree, never the filtered rows remembered from the empty one.
TEST_F(FileListServerTest, AnOpenedBucketShowsItsFirstTreeAtOnce) {
    const std::string bucket = makeBucket("first-tree");
    fill(bucket, numberedKeys("", 12));
    auto& list = makeView();
    std::vector<std::size_t> shownWhenTreeChanged;
    // Connected after the view: runs once the view has handled the change.
    QObject::connect(viewModel.get(), &S3ViewModel::fileTreeChanged, &list, [&] {
        // Changes that arrive while the tree is still empty are skipped, so front() is what the
        // view showed at the first tree with content.
        if (!viewModel->fileTree().empty())
            shownWhenTreeChanged.push_back(list.displayNodes().size());
    });
    // Takes the real path of opening a bucket, whereas openFromServer() hands over a finished
    // listing and rebuilds the tree itself.
    viewModel->selectBucket(S3BucketSummary{bucket, std::nullopt});
    ASSERT_TRUE(runEventLoopUntil([&] { return !shownWhenTreeChanged.empty(); }, 20000));
    EXPECT_EQ(shownWhenTreeChanged.front(), 12u);
    list.render();
    EXPECT_EQ(list.table()->fileModel()->rowCount(), 12);

    // Later changes of the same bucket wait and coalesce as before.
    const int before = list.recomputeCount();
    viewModel->navigateToPrefix("photos/");
    viewModel->navigateToPrefix("");
    // 100 ms lies inside the 300 ms window, so neither navigation may have caused a recompute yet.
    runEventLoop(100);
    EXPECT_EQ(list.recomputeCount(), before);
    ASSERT_TRUE(runEventLoopUntil([&] { return list.recomputeCount() > before; }));
}

TEST_F(FileListServerTest, DatabasePagedNextAsksForTheNextThousand) {
    auto& list = makeView();
    // Nothing here reaches a server: the bucket is only set in the view model, and its rows are
    // made up below.
    viewModel->setSelectedBucketForTesting(S3BucketSummary{"large", std::nullopt});
    viewModel->largeBuckets().startPaging();
    std::vector<S3ObjectSummary> page;
    for (int i = 0; i < 1000; ++i)
        page.push_back(ops::summary("k" + std::to_string(10000 + i)));
    // The total of 2345 is passed along with only 1000 rows, and the range label has to use that
    // total rather than the number of rows at hand.
    viewModel->largeBuckets().showPage(page, 2345);
    runEventLoopUntil([&] { return list.displayNodes().size() == 1000; });
    list.render();
    EXPECT_EQ(list.pageRangeLabel()->text(), QStringLiteral("1-1,000 of 2,345"));
    list.goToNextPage();
    // Page 2 starts after the first 1000 rows, hence offset 1000 and limit 1000. The recording
    // loader delivers nothing, so the page number below has moved on before any new rows came.
    EXPECT_EQ(pageRequests, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 1000}}));
    EXPECT_EQ(list.currentPage(), 2);
    // A new database page does not change the page number.
    viewModel->largeBuckets().showPage(std::vector<S3ObjectSummary>(page.begin(), page.begin() + 10), 2345);
    runEventLoopUntil([&] { return list.displayNodes().size() == 10; });
    EXPECT_EQ(list.currentPage(), 2);
}

TEST_F(FileListServerTest, DeleteSheetTextsAndConfirmingDeletesOnTheServer) {
    const std::string bucket = makeBucket("del");
    fill(bucket,
         {"reports/summary.txt", "docs/a.txt", "docs/b.txt", "docs/c/d.txt", "x.txt", "y.txt", "z.txt"});
    auto& list = makeView();
    openFromServer(bucket);

    select({"reports/summary.txt"});
    list.promptDeleteSelection();
    ASSERT_NE(list.deleteSheet(), nullptr);
    EXPECT_EQ(list.deleteSheet()->titleLabel()->text(), QStringLiteral("Delete file"));
    EXPECT_EQ(list.deleteSheet()->messageLabel()->text(),
              QStringLiteral(
                  "Are you sure you want to delete \u201csummary.txt\u201d? This action cannot be undone."));
    EXPECT_EQ(list.deleteSheet()->recoverableNote(), nullptr);
    list.deleteSheet()->cancelButton()->click();
    EXPECT_EQ(list.deleteSheet(), nullptr);

    // A folder is counted with everything below it: docs/a.txt, docs/b.txt and docs/c/d.txt make
    // the 3 files in the text.
    select({"docs/"});
    list.promptDeleteSelection();
    EXPECT_EQ(list.deleteSheet()->titleLabel()->text(), QStringLiteral("Delete folder"));
    EXPECT_EQ(
        list.deleteSheet()->messageLabel()->text(),
        QStringLiteral(
            "Deleting \u201cdocs\u201d will remove 3 files in this folder. This action cannot be undone."));
    QTest::keyClick(list.deleteSheet(), Qt::Key_Escape);
    EXPECT_FALSE(list.showingDeleteConfirmation());

    // Two single files and the three below docs/ give the 5 files of the message.
    select({"x.txt", "y.txt", "docs/"});
    list.promptDeleteSelection();
    EXPECT_EQ(list.deleteSheet()->titleLabel()->text(), QStringLiteral("Delete items"));
    EXPECT_EQ(
        list.deleteSheet()->messageLabel()->text(),
        QStringLiteral("This will delete 5 files from the selected items. This action cannot be undone."));
    // The sheet goes away once the deletion ends, and a QPointer turns null if the widget is
    // destroyed. That makes the check after the wait possible in either case.
    QPointer<DeleteConfirmationSheet> sheet = list.deleteSheet();
    events.clear();
    sheet->confirmButton()->click();
    sheet->confirmButton()->click(); // disabled while deleting: one run
    EXPECT_TRUE(list.isDeleting());
    EXPECT_EQ(sheet->cancelButton()->text(), QStringLiteral("Stop"));
    ASSERT_TRUE(runEventLoopUntil([&] { return !list.isDeleting(); }, 60000));
    runEventLoop(10);
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    // Five of the seven keys are gone. The selection named only a folder and two files, so the
    // keys below docs/ had to be found by the deletion.
    EXPECT_EQ(serverKeys(bucket), (std::vector<std::string>{"reports/summary.txt", "z.txt"}));
    EXPECT_EQ(std::count(events.begin(), events.end(), "file_list.delete_confirm"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "file.delete"), 1);
}

// Runs the same deletion twice, stopped once with the Stop button and once by closing the sheet.
// Both must end the run after the first thousand keys and leave the rest on the server.
TEST_F(FileListServerTest, StopAndClosingTheSheetStopTheRun) {
    for (const bool byClosing : {false, true}) {
        const std::string bucket = makeBucket(byClosing ? "close" : "stop");
        // 2499 numbered keys and the folder's own key make 2500 objects. One S3 delete request
        // takes at most 1000 keys, so the run needs several and can be stopped between them.
        std::vector<std::string> keys = numberedKeys("big/", 2499);
        keys.push_back("big/");
        fill(bucket, keys);
        auto& list = makeView();
        // The view model is told only of the folder's own key, so the other 2499 must come from
        // the server during the deletion.
        open(bucket, {ops::summary("big/", 0)});
        select({"big/"});
        list.promptDeleteSelection();
        QPointer<DeleteConfirmationSheet> sheet = list.deleteSheet();
        ASSERT_FALSE(sheet.isNull());
        auto connection = QObject::connect(viewModel.get(), &S3ViewModel::processingChanged, [&] {
            // Stops as soon as 1000 files are reported done. The other two conditions keep the
            // handler off a sheet that is gone and a run that is already over.
            if (viewModel->processingCompletedFiles() == 1000 && sheet && list.isDeleting()) {
                if (byClosing)
                    sheet->close();
                else
                    sheet->cancelButton()->click();
            }
        });
        sheet->confirmButton()->click();
        ASSERT_TRUE(runEventLoopUntil([&] { return !list.isDeleting(); }, 60000));
        EXPECT_FALSE(list.showingDeleteConfirmation());
        // The list stops counting as deleting separately from the view model, so both are awaited;
        // the server's keys are counted only once processing has ended.
        ASSERT_TRUE(runEventLoopUntil([&] { return !viewModel->isProcessingFiles(); }, 60000));
        // The handler refers to sheet and list of this round, so it must not outlive them into the
        // next one.
        QObject::disconnect(connection);
        // 2500 keys less the 1000 already deleted leave 1500.
        EXPECT_EQ(serverKeys(bucket).size(), 1500u) << byClosing;
        EXPECT_EQ(lastToast().title, "Deletion cancelled");
        // Ends this round's view, and with it the reference in list, before the next round builds
        // its own.
        view.reset();
    }
}

// The sheet's Stop stops the deletion the sheet started, and no other deletion running beside it.
TEST_F(FileListServerTest, TheSheetsStopStopsOnlyItsOwnDeletion) {
    const std::string bucket = makeBucket("own");
    std::vector<std::string> keys = numberedKeys("big/", 20);
    keys.push_back("big/");
    for (const std::string& key : numberedKeys("other/", 3))
        keys.push_back(key);
    fill(bucket, keys);
    auto& list = makeView();
    open(bucket, {ops::summary("big/", 0), ops::summary("other/", 0)});
    std::vector<std::shared_ptr<Job>> started;
    // Keeps the jobs in the order they start: started[0] is the sheet's deletion, started[1] the
    // one begun beside it.
    QObject::connect(viewModel->jobs(), &JobTracker::jobStarted,
                     [&started](const std::shared_ptr<Job>& job) { started.push_back(job); });
    select({"big/"});
    list.promptDeleteSelection();
    QPointer<DeleteConfirmationSheet> sheet = list.deleteSheet();
    ASSERT_FALSE(sheet.isNull());
    sheet->confirmButton()->click();
    // The job is announced during the click itself, without the event loop running, so the sheet's
    // run is known to be first.
    ASSERT_EQ(started.size(), 1u);
    // Another deletion, begun elsewhere while the sheet's run lists its folder.
    auto other = viewModel->deleteObjects({ops::summary("other/", 0)});
    // The coroutine runs up to its first suspension when it is called, so its job is registered
    // although the task is awaited only further down.
    ASSERT_EQ(started.size(), 2u);
    sheet->cancelButton()->click();
    EXPECT_FALSE(list.showingDeleteConfirmation());
    EXPECT_TRUE(started[0]->isStoppedByUser());
    EXPECT_FALSE(started[1]->requestsStopped()) << "the sheet's Stop reached the other run";
    run(std::move(other));
    // run() finishes only the second deletion; the stopped one has to wind down too before the
    // outcomes are read.
    ASSERT_TRUE(runEventLoopUntil([&] { return !viewModel->jobs()->isRunning({JobKind::deletion}); }, 60000));

    // The outcomes may still be unset, so both are tested before the lines below dereference them.
    ASSERT_TRUE(started[0]->outcome() && started[1]->outcome());
    EXPECT_EQ(started[0]->outcome()->kind, JobOutcome::Kind::stopped);
    EXPECT_EQ(started[1]->outcome()->kind, JobOutcome::Kind::done);
    const std::vector<std::string> left = serverKeys(bucket);
    // The 20 numbered keys and big/ itself are all still there, because Stop came while the run
    // was still listing and before it deleted anything.
    EXPECT_EQ(left.size(), 21u) << "the stopped run deleted keys";
    EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& key) { return key.starts_with("other/"); }));
    EXPECT_FALSE(viewModel->isProcessingFiles());
}

TEST_F(FileListServerTest, DeletingADatabasePagedSelectionDeletesExactlyThoseObjects) {
    const std::string bucket = makeBucket("paged");
    fill(bucket, {"a.txt", "b.txt", "c.txt", "d.txt"});
    auto& list = makeView();
    viewModel->setSelectedBucketForTesting(S3BucketSummary{bucket, std::nullopt});
    // This test deletes on the real server, so the bucket is also given the id of the connection
    // it belongs to, which the made-up paged bucket above does without.
    viewModel->setSelectedBucketDataSourceIdForTesting(connection.id);
    viewModel->largeBuckets().startPaging();
    // The page holds the whole bucket, four rows of a total of four, so a deletion that took the
    // page instead of the selection would leave no key behind.
    viewModel->largeBuckets().showPage(listingOf(bucket), 4);
    runEventLoopUntil([&] { return list.displayNodes().size() == 4; });
    select({"b.txt", "d.txt"});
    list.promptDeleteSelection();
    ASSERT_NE(list.deleteSheet(), nullptr);
    EXPECT_EQ(
        list.deleteSheet()->messageLabel()->text(),
        QStringLiteral("This will delete 2 files from the selected items. This action cannot be undone."));
    list.deleteSheet()->confirmButton()->click();
    ASSERT_TRUE(runEventLoopUntil([&] { return !list.isDeleting(); }, 60000));
    EXPECT_EQ(serverKeys(bucket), (std::vector<std::string>{"a.txt", "c.txt"}));
}

// A folder whose count the paged listing does not know is counted on the server; until then the
// sheet names no number, never 0.
TEST_F(FileListServerTest, AnUnknownFolderCountIsCountedOnTheServerBeforeItIsShown) {
    const std::string bucket = makeBucket("unknown");
    fill(bucket, {"docs/a.txt", "docs/b.txt", "docs/c/d.txt", "e.txt"});
    auto& list = makeView();
    viewModel->setSelectedBucketForTesting(S3BucketSummary{bucket, std::nullopt});
    viewModel->setSelectedBucketDataSourceIdForTesting(connection.id);
    viewModel->largeBuckets().startPaging();
    // The page names docs/ but none of the keys below it, so the count cannot be worked out from
    // what is loaded.
    viewModel->largeBuckets().showPage(std::vector<S3ObjectSummary>{object("docs/"), object("e.txt", 1)}, 2);
    runEventLoopUntil([&] { return list.displayNodes().size() == 2; });
    const QString warning = QStringLiteral(" This action cannot be undone.");
    // One selection with the text shown while the count is under way and the text that replaces
    // it.
    struct Case {
        std::set<std::string> selection;
        QString before;
        QString after;
    };
    const Case cases[] = {
        {{"docs/"},
         QStringLiteral("Deleting \u201cdocs\u201d will remove all files in this folder.") + warning,
         QStringLiteral("Deleting \u201cdocs\u201d will remove 3 files in this folder.") + warning},
        {{"docs/", "e.txt"},
         QStringLiteral("This will delete the selected items and all files in their folders.") + warning,
         QStringLiteral("This will delete 4 files from the selected items.") + warning},
    };
    for (const Case& c : cases) {
        select(c.selection);
        list.promptDeleteSelection();
        ASSERT_NE(list.deleteSheet(), nullptr);
        // The label is kept across the wait, because the sheet stays open and its text changes in
        // place.
        QLabel* message = list.deleteSheet()->messageLabel();
        EXPECT_EQ(message->text(), c.before);
        // No value yet, which is different from a count of zero.
        EXPECT_FALSE(list.pendingDeleteCount());
        // The server has 3 files below docs/; with e.txt selected as well the second case comes to
        // 4.
        ASSERT_TRUE(runEventLoopUntil([&] { return message->text() == c.after; }, 60000))
            << message->text().toStdString();
        // The sheet shows the whole text, wrapped.
        EXPECT_GE(message->height(), message->heightForWidth(message->width()));
        EXPECT_LE(message->geometry().right(), list.deleteSheet()->width());
        // Cancelling closes the sheet for the next case and means no key may be missing in the
        // check after the loop.
        list.deleteSheet()->cancelButton()->click();
    }
    EXPECT_EQ(serverKeys(bucket),
              (std::vector<std::string>{"docs/a.txt", "docs/b.txt", "docs/c/d.txt", "e.txt"}));
}

TEST_F(FileListServerTest, RenameThroughTheSheet) {
    const std::string bucket = makeBucket("ren");
    fill(bucket, {"photos/cat.jpg", "photos/dog.jpg", "notes.txt"});
    auto& list = makeView();
    openFromServer(bucket);
    // A copy, since the rename below changes the listing it came from. The key must exist, as the
    // result is dereferenced unchecked.
    const S3ObjectSummary cat = *viewModel->objectSummaryForKey("photos/cat.jpg");
    list.beginRename(cat);
    RenameSheet* sheet = list.renameSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("Rename file"));
    EXPECT_EQ(sheet->messageLabel()->text(), QStringLiteral("This will rename 1 file."));
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("cat.jpg"));
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    // Refused names: only blanks, one with a slash, the present name, and the present name with
    // blanks around it, which is compared after trimming.
    for (const char* invalid : {"   ", "a/b.jpg", "cat.jpg", " cat.jpg "}) {
        // keyClicks types into whatever is there, so the field is emptied before each name.
        sheet->nameField()->clear();
        QTest::keyClicks(sheet->nameField(), QString::fromUtf8(invalid));
        EXPECT_FALSE(sheet->confirmButton()->isEnabled()) << invalid;
    }
    // Return in the field with a refused name does nothing.
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_FALSE(list.isRenaming());
    sheet->nameField()->clear();
    // Differs from the present name even when trimmed, so it is accepted. The blanks do not reach
    // the server: the new key is photos/cat2.jpg.
    QTest::keyClicks(sheet->nameField(), QStringLiteral(" cat2.jpg "));
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    events.clear();
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_TRUE(list.isRenaming());
    ASSERT_TRUE(runEventLoopUntil([&] { return !list.isRenaming(); }, 60000));
    EXPECT_FALSE(list.showingRenameDialog());
    // Return in the field starts the rename without recording the confirm event.
    EXPECT_EQ(std::count(events.begin(), events.end(), "file_list.rename_confirm"), 0);
    EXPECT_EQ(serverKeys(bucket),
              (std::vector<std::string>{"notes.txt", "photos/cat2.jpg", "photos/dog.jpg"}));

    // A folder: its title and count.
    open(bucket, listingOf(bucket));
    list.beginRename(ops::summary("photos/", 0));
    EXPECT_EQ(list.renameSheet()->titleLabel()->text(), QStringLiteral("Rename folder"));
    EXPECT_EQ(list.renameSheet()->messageLabel()->text(),
              QStringLiteral("Renaming this folder will update 2 files."));
    list.renameSheet()->cancelButton()->click();
    EXPECT_FALSE(list.showingRenameDialog());
    EXPECT_TRUE(list.newFileName().isEmpty());
}

// A bucket of more than one listing page, after "Load all items": served page by page from the index.
class IndexedFileListTest : public FileListServerTest {
protected:
    // Fills a bucket, opens it, accepts the large-bucket alert and returns its name once the first
    // page is on show. It uses EXPECT because a fatal assertion cannot be used in a function that
    // returns a value; a timeout is therefore reported but does not stop the test.
    std::string indexedBucket() {
        const std::string bucket = makeBucket("indexed");
        // 1200 root files, 50 in docs/ and 100 in media/ are 1350 objects, more than the 1000 keys
        // of one S3 listing response. The root has 1202 rows: the files and two folders.
        std::vector<std::string> keys = numberedKeys("", 1200);
        for (const auto& key : numberedKeys("docs/", 50))
            keys.push_back(key);
        for (const auto& key : numberedKeys("media/", 100))
            keys.push_back(key);
        fill(bucket, keys);
        FileListNeighbours neighbours;
        // Loads real pages from the index, unlike the recording loader of makeView(), so moving
        // between pages changes the rows.
        neighbours.loadDatabasePage = [this](std::int64_t offset, std::int64_t limit) {
            return viewModel->loadDatabasePage(offset, limit);
        };
        view = std::make_unique<FileListView>(viewModel.get(), *defaults, ShortcutsSettings{}, neighbours);
        view->resize(1000, 700);
        view->show();
        viewModel->selectBucket(S3BucketSummary{bucket, std::nullopt});
        EXPECT_TRUE(
            runEventLoopUntil([&] { return viewModel->pendingLargeBucketAlert().has_value(); }, 30000));
        run(viewModel->confirmLargeBucketAlert());
        EXPECT_TRUE(runEventLoopUntil(
            [&] {
                // Indexing being over is not enough: the view must also have taken up the total of
                // 1202 and the first 1000 rows.
                return !viewModel->largeBuckets().isIndexing() &&
                       viewModel->isLargeBucketIndexed(bucket, connection.id) && view->total() == 1202 &&
                       view->displayNodes().size() == 1000;
            },
            60000));
        // The refreshes the index asked for have run.
        runEventLoop(600);
        view->render();
        return bucket;
    }

    // Renders first, so that callers polling this in a wait see the current rows and not those of
    // the last paint.
    std::vector<std::string> shownNames() {
        view->render();
        return rowNames(*view->table()->fileModel());
    }
};

TEST_F(IndexedFileListTest, SortingOnTheSecondPageShowsTheFirstPageOfTheNewOrderAndSaysSo) {
    indexedBucket();
    FileListView& list = *view;
    EXPECT_EQ(list.pageRangeLabel()->text(), QStringLiteral("1-1,000 of 1,202"));
    ASSERT_TRUE(list.nextPageButton()->isEnabled());
    QTest::mouseClick(list.nextPageButton(), Qt::LeftButton);
    // The second page holds the remaining 1202 - 1000 = 202 rows. Its size differs from the first
    // page's, so the wait can tell that the new rows have come.
    ASSERT_TRUE(runEventLoopUntil([&] { return list.displayNodes().size() == 202; }, 20000))
        << list.currentPage() << " " << list.displayNodes().size() << " "
        << viewModel->largeBuckets().totalCount();
    list.render();
    EXPECT_EQ(list.pageRangeLabel()->text(), QStringLiteral("1,001-1,202 of 1,202"));

    QHeaderView* header = list.table()->header();
    // The middle of the size column's header section, in viewport coordinates.
    const QPoint sizeHeader(header->sectionViewportPosition(sizeColumn) + header->sectionSize(sizeColumn) / 2,
                            header->height() / 2);
    // QHeaderView is a scroll area and takes mouse input through its viewport, so the click is
    // sent there.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeader);
    ASSERT_TRUE(runEventLoopUntil([&] { return list.displayNodes().size() == 1000; }, 20000));
    // Gives a delayed recompute time to run, so the checks see the settled page and not a passing
    // state.
    runEventLoop(400);
    list.render();
    EXPECT_EQ(viewModel->sortType(), SortType::size);
    EXPECT_EQ(list.currentPage(), 1);
    EXPECT_EQ(list.pageRangeLabel()->text(), QStringLiteral("1-1,000 of 1,202"));
    EXPECT_EQ(list.table()->fileModel()->rowCount(), 1000);
}

TEST_F(IndexedFileListTest, RenamingAFolderCountsItsFilesAndShowsItUnderItsNewName) {
    const std::string bucket = indexedBucket();
    FileListView& list = *view;
    // The loaded page does not hold the files below docs/, so the sheet first speaks of all files
    // and gives the number once it has been counted.
    list.beginRename(ops::summary("docs/", 0));
    RenameSheet* sheet = list.renameSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->messageLabel()->text(),
              QStringLiteral("Renaming this folder will update all files in it."));
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            return sheet->messageLabel()->text() ==
                   QStringLiteral("Renaming this folder will update 50 files.");
        },
        30000))
        << sheet->messageLabel()->text().toStdString();
    sheet->nameField()->clear();
    QTest::keyClicks(sheet->nameField(), QStringLiteral("papers"));
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    ASSERT_TRUE(runEventLoopUntil([&] { return !list.isRenaming(); }, 60000));
    EXPECT_EQ(serverKeys(bucket, "papers/").size(), 50u);

    // The table shows the folder under its new name only, and it holds the files.
    viewModel->setSearchText("papers");
    ASSERT_TRUE(runEventLoopUntil([&] { return shownNames() == std::vector<std::string>{"papers"}; }, 20000));
    viewModel->setSearchText("docs");
    ASSERT_TRUE(runEventLoopUntil([&] { return shownNames().empty(); }, 20000));
    viewModel->setSearchText("");
    // Clearing the search brings back the full first page of 1000 rows, a state to wait for before
    // navigating on.
    ASSERT_TRUE(runEventLoopUntil([&] { return list.displayNodes().size() == 1000; }, 20000));
    viewModel->navigateToPrefix("papers/");
    ASSERT_TRUE(runEventLoopUntil([&] { return list.displayNodes().size() == 50; }, 20000));

    // Opened again, it is the same.
    viewModel->selectBucket(S3BucketSummary{bucket, std::nullopt});
    // Still 1202 rows at the root, since the rename swaps one folder for another. No alert comes
    // up the second time, so the bucket is opened from its existing index.
    ASSERT_TRUE(runEventLoopUntil([&] { return viewModel->largeBuckets().totalCount() == 1202; }, 20000));
    EXPECT_FALSE(viewModel->pendingLargeBucketAlert().has_value());
    viewModel->navigateToPrefix("papers/");
    ASSERT_TRUE(runEventLoopUntil([&] { return list.displayNodes().size() == 50; }, 20000));
    list.render();
    EXPECT_FALSE(list.emptyStateLabel()->isVisible());
}

// A search of an indexed bucket lists hits from every folder below; each names the folder it is in,
// from the folder on show.
TEST_F(IndexedFileListTest, SearchHitsNameTheFolderTheyAreIn) {
    indexedBucket();
    // Index 7 is within the first 50 names, so the same file name exists at the root, in docs/ and
    // in media/.
    const std::string name = numberedKeys("", 1200)[7];
    // Sorted so that the comparison does not depend on the order of the hits. The expected list
    // below must be written in sorted order for the same reason.
    const auto sortedNames = [&] {
        std::vector<std::string> names = shownNames();
        std::sort(names.begin(), names.end());
        return names;
    };
    viewModel->setSearchText(name);
    const std::vector<std::string> fromTheTop = {"docs/" + name, name, "media/" + name};
    ASSERT_TRUE(runEventLoopUntil([&] { return sortedNames() == fromTheTop; }, 20000))
        << ::testing::PrintToString(sortedNames());
    viewModel->setSearchText("");
    // Seen from docs/, the hit there is named without a folder, and those at the root and in
    // media/ lie outside the search.
    viewModel->navigateToPrefix("docs/");
    viewModel->setSearchText(name);
    ASSERT_TRUE(runEventLoopUntil([&] { return shownNames() == std::vector<std::string>{name}; }, 20000))
        << ::testing::PrintToString(shownNames());
}

TEST_F(FileListServerTest, ABucketWhoseListingFailsSaysWhyNotThatItIsEmpty) {
    auto& list = makeView();
    DataSource gone = serverConnection("gone", credentialsFor(server()));
    gone.credentials.endpoint = "http://127.0.0.1:9"; // nothing listens there
    makeCurrent(*viewModel, gone);
    viewModel->selectBucket(S3BucketSummary{"unreachable", std::nullopt});
    ASSERT_TRUE(runEventLoopUntil([&] { return viewModel->listingFailure().has_value(); }, 30000));
    // Rendering is part of the condition, because the label changes only when the list is rendered
    // after the failure.
    ASSERT_TRUE(runEventLoopUntil([&] {
        list.render();
        return list.emptyStateLabel()->isVisible();
    }));
    const QString text = list.emptyStateLabel()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Failed to load files\n"))) << text.toStdString();
    // Something must follow the heading line, namely the reason for the failure.
    EXPECT_GT(text.size(), QStringLiteral("Failed to load files\n").size());
    EXPECT_NE(text, QStringLiteral("Bucket is empty"));
    // The failure's toast is the bucket's own, so that the bucket's next listing can take it away.
    std::optional<NotificationItem> toast;
    for (const NotificationItem& item : viewModel->notificationManager()->notifications())
        if (item.title == QStringLiteral("Failed to load files"))
            toast = item;
    ASSERT_TRUE(toast.has_value());
    // A missing message is turned into an empty string, so both cases fail the check.
    EXPECT_FALSE(toast->message.value_or(QString()).isEmpty());
}

} // namespace
} // namespace ferrowyn::test
