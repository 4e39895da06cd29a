/*
 * Fills a bucket, lists it through the view model and checks what the table shows for it. Keys
 * become a tree, filteredObjects hands its nodes over, and updateTable turns them into rows. The
 * steps build on each other: the descending sort set in the middle is still in force when the
 * folders are expanded.
 */
#include "app/filelist/FileTableColumns.h"
#include "app/filelist/FileTableView.h"
#include "browser/OperationsTestSupport.h"
#include "filelist/FileListTestSupport.h"

namespace ferrowyn::test {
namespace {

// The file table over the real view model, fed from a bucket of the local S3 server.
class FileTableServerTest : public ops::OperationsTest {};

TEST_F(FileTableServerTest, ABucketWithFoldersAndFifteenHundredFilesShowsSortsAndExpands) {
    const std::string bucket = makeBucket("table");
    auto keys = numberedKeys("", 1500);
    for (const auto& key : numberedKeys("photos/2024/", 3))
        keys.push_back(key);
    keys.push_back("docs/readme.md");
    fill(bucket, keys);
    open(bucket, listingOf(bucket));
    viewModel->rebuildFileTree();
    run(viewModel->waitForTree());

    FileTableView table(viewModel.get(), *defaults);
    table.resize(900, 600);
    table.updateTable(viewModel->filteredObjects(""), {});
    auto* model = table.fileModel();
    // 1500 files at the root plus the folders docs and photos; the readme and the three photos lie
    // inside folders and add no root rows.
    ASSERT_EQ(model->rowCount(), 1502);
    EXPECT_EQ(rowNames(*model).front(), "docs");
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("photos"));
    EXPECT_EQ(model->index(2, 0).data().toString(), QStringLiteral("f00000.txt"));
    EXPECT_FALSE(model->index(2, modifiedColumn).data().toString().isEmpty());

    table.handleSortChange(nameColumn, Qt::DescendingOrder);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("photos"));
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("f01499.txt"));

    table.expand(model->indexForKey("photos/"));
    table.expand(model->indexForKey("photos/2024/"));
    table.updateTable(viewModel->filteredObjects(""), {"photos/2024/f00001.txt"});
    const QModelIndex year = model->indexForKey("photos/2024/");
    EXPECT_TRUE(table.isExpanded(year));
    // The children come out as 2, 1, 0 because the second updateTable keeps the descending sort.
    EXPECT_EQ(rowNames(*model, year), (std::vector<std::string>{"f00002.txt", "f00001.txt", "f00000.txt"}));
    ASSERT_EQ(table.selectedObjects().size(), 1u);
    EXPECT_EQ(table.selectedObjects()[0].key, "photos/2024/f00001.txt");
}

} // namespace
} // namespace ferrowyn::test
