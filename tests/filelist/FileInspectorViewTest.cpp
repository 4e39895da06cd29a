/*
 * Checks what the file inspector shows for the current selection: the open bucket when nothing is
 * selected, the details of one object, or totals for several. The tests change the selection in a
 * view model that holds a small fixed listing, then read mode, title, subtitle and rows back from
 * the view. The first three tests refresh the view by hand; the last one leaves that to the event
 * loop and so covers the view's own updates.
 */
#include "app/inspector/FileInspectorView.h"
#include "app/filelist/FileTreeNodeDisplay.h"
#include "filelist/FileListTestSupport.h"

namespace ferrowyn::test {
namespace {

using Rows = QList<QPair<QString, QString>>;

class FileInspectorViewTest : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        makeViewModel();
        viewModel->selectedBucket = S3BucketSummary{"holiday", std::nullopt};
        // The three root files add up to 1000 + 2000 + 30 = 3030 bytes, the sum the
        // multi-selection test expects. The 400 bytes of photos/d.txt lie inside a folder and must
        // not enter that sum. Only a.txt is given a date.
        viewModel->objects = std::vector<S3ObjectSummary>{
            file("a.txt", 1000, at(1700000000)), file("b.jpg", 2000), file("c", 30), object("photos/", 0),
            file("photos/d.txt", 400),           object("docs/", 0)};
        inspector = std::make_unique<FileInspectorView>(*viewModel);
    }
    // The inspector was built on *viewModel, so it is destroyed before the base class takes the
    // fixture down.
    void TearDown() override {
        inspector.reset();
        ViewModelTest::TearDown();
    }
    // Selects and refreshes in one call, so a test can read the rows at once without running the
    // event loop. An empty set clears the selection.
    void select(std::set<std::string> keys) {
        viewModel->selectObjectInTree(keys);
        inspector->refresh();
    }
    std::unique_ptr<FileInspectorView> inspector;
};

TEST_F(FileInspectorViewTest, NothingSelectedShowsTheOpenBucket) {
    inspector->refresh();
    EXPECT_EQ(inspector->mode(), QStringLiteral("bucket"));
    EXPECT_EQ(inspector->titleText(), QStringLiteral("holiday"));
    EXPECT_EQ(inspector->subtitleText(), QStringLiteral("Select a file to see its preview and details"));
    for (const auto& [label, value] : inspector->rows())
        EXPECT_NE(label, QStringLiteral("Folder")) << "no folder row at the root";

    // Below the root the mode stays "bucket", but a Folder row appears with the prefix, trailing
    // slash included.
    viewModel->navigateToPrefix("photos/");
    select({});
    EXPECT_EQ(inspector->mode(), QStringLiteral("bucket"));
    EXPECT_TRUE(inspector->rows().contains({QStringLiteral("Folder"), QStringLiteral("photos/")}));

    viewModel->selectedBucket = std::nullopt;
    select({});
    EXPECT_EQ(inspector->titleText(), QStringLiteral("No bucket"));
}

TEST_F(FileInspectorViewTest, OneFileShowsItsDetails) {
    select({"a.txt"});
    EXPECT_EQ(inspector->mode(), QStringLiteral("object"));
    EXPECT_EQ(inspector->titleText(), QStringLiteral("a.txt"));
    EXPECT_EQ(inspector->subtitleText(), QStringLiteral("TXT file \u00B7 ") + byteCountText(1000));
    const Rows rows = inspector->rows();
    // Fatal on purpose of the indexing below: rows[0] to rows[4] may only be read once the count
    // is known to be five.
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0], (QPair<QString, QString>{QStringLiteral("Kind"), QStringLiteral("TXT file")}));
    EXPECT_EQ(rows[1].first, QStringLiteral("Size"));
    EXPECT_TRUE(rows[1].second.contains(QStringLiteral("1,000 bytes"))) << rows[1].second.toStdString();
    EXPECT_EQ(rows[2], (QPair<QString, QString>{QStringLiteral("Modified"), dateText(at(1700000000))}));
    EXPECT_EQ(rows[3], (QPair<QString, QString>{QStringLiteral("Bucket"), QStringLiteral("holiday")}));
    EXPECT_EQ(rows[4], (QPair<QString, QString>{QStringLiteral("Path"), QStringLiteral("a.txt")}));

    // A name without an extension is a document; no date, no row.
    select({"c"});
    EXPECT_EQ(inspector->rows().first().second, QStringLiteral("Document"));
    for (const auto& [label, value] : inspector->rows())
        EXPECT_NE(label, QStringLiteral("Modified"));
}

TEST_F(FileInspectorViewTest, SeveralSelectedShowTheirCountsAndSize) {
    // Three files and two folders, no folder size cached: the size is the files' sum.
    select({"a.txt", "b.jpg", "c", "photos/", "docs/"});
    EXPECT_EQ(inspector->mode(), QStringLiteral("selection"));
    EXPECT_EQ(inspector->titleText(), QStringLiteral("5 items selected"));
    EXPECT_EQ(inspector->subtitleText(), byteCountText(3030));
    const Rows rows = inspector->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], (QPair<QString, QString>{QStringLiteral("Files"), QStringLiteral("3")}));
    EXPECT_EQ(rows[1], (QPair<QString, QString>{QStringLiteral("Folders"), QStringLiteral("2")}));
    EXPECT_TRUE(rows[2].second.contains(QStringLiteral("3,030 bytes"))) << rows[2].second.toStdString();

    // A selected key outside the listing counts as a file and adds nothing.
    select({"a.txt", "elsewhere.bin"});
    EXPECT_EQ(inspector->rows()[0].second, QStringLiteral("2"));
    EXPECT_TRUE(inspector->rows()[2].second.contains(QStringLiteral("1,000 bytes")));
}

TEST_F(FileInspectorViewTest, FollowsTheSelectionWithoutBeingAsked) {
    // Goes to the view model directly, because select() would refresh the inspector itself and
    // hide a missing update.
    viewModel->selectObjectInTree({"b.jpg"});
    ASSERT_TRUE(runEventLoopUntil([&] { return inspector->titleText() == QStringLiteral("b.jpg"); }));
    viewModel->selectObjectInTree({});
    ASSERT_TRUE(runEventLoopUntil([&] { return inspector->mode() == QStringLiteral("bucket"); }));
}

} // namespace
} // namespace ferrowyn::test
