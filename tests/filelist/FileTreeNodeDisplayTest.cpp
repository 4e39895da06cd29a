/*
 * Builds small object trees with treeOf and checks what the user would see of them. The first
 * tests call the display functions directly: which children a folder shows, and its size and date
 * texts. The later ones pass the same kind of tree to a FileTableModel with setNodes and read
 * cells back by row and column, so row numbers there depend on the builder's order, folders before
 * files. Texts, flags, roles and drag data are compared with exact values.
 */
#include "app/browser/FileTreeNodeDisplay.h"
#include "app/filelist/FileTableColumns.h"
#include "app/filelist/FileTableModel.h"
#include "filelist/FileListTestSupport.h"

#include <QAbstractItemModelTester>
#include <QMimeData>

namespace ferrowyn::test {
namespace {

// Keys run from f0.txt to f(count - 1).txt, so no two are equal and the folder gets exactly count
// children.
std::vector<S3ObjectSummary> folderWith(const std::string& folder, int count) {
    std::vector<S3ObjectSummary> listing;
    for (int i = 0; i < count; ++i)
        listing.push_back(file(folder + "f" + std::to_string(i) + ".txt", 10));
    return listing;
}

TEST(FileTreeNodeDisplayTest, AThousandEntriesShowAndOneMoreShowsThePlaceholder) {
    // Each pair is a number of files and the rows expected for it. The limit is inclusive: 1000
    // files give 1000 rows, while 1001 give one placeholder and not the first 1000 files.
    for (const auto& [count, rows] : std::vector<std::pair<int, std::size_t>>{{1000, 1000}, {1001, 1}}) {
        const auto roots = treeOf(folderWith("photos/", count));
        ASSERT_EQ(roots.size(), 1u);
        const auto children = displayChildren(roots[0]);
        ASSERT_TRUE(children.has_value());
        EXPECT_EQ(children->size(), rows) << count;
        if (rows == 1) {
            const FileTreeNode& placeholder = children->front();
            EXPECT_EQ(placeholder.key(), "photos/placeholder");
            EXPECT_TRUE(placeholder.isPlaceholder());
            EXPECT_EQ(placeholder.placeholderMessage(), std::string(tooManyFilesMessage));
            EXPECT_FALSE(displayChildren(placeholder).has_value()); // never expandable
            EXPECT_EQ(sizeText(placeholder), QString());
        }
    }
}

TEST(FileTreeNodeDisplayTest, SizesAndDates) {
    const auto roots = treeOf({file("a/x.bin", 1500), file("a/b/y.bin", 2500, at(2000)),
                               file("a/old.bin", 1, at(1000)), file("c.bin", 3), file("empty/")});
    // Builder order: folders first.
    ASSERT_EQ(roots.size(), 3u);
    const FileTreeNode& a = roots[0];
    // The walk goes through subfolders: 1500 for x.bin, 2500 for b/y.bin and 1 for old.bin make
    // 4001.
    EXPECT_EQ(totalSize(a), 4001);
    EXPECT_EQ(sizeText(roots[2]), QStringLiteral("3 bytes"));
    // The newest date lies one level down, in a/b/y.bin, so looking at direct children alone would
    // give at(1000).
    EXPECT_EQ(latestModified(a), at(2000));
    EXPECT_EQ(latestModified(roots[1]), distantPast()); // empty/ has no date anywhere
    EXPECT_EQ(dateText(distantPast()), QString::fromUtf8(emDash));
    // A folder whose cached size is 0 shows the zero count, not its walked total.
    FileTreeNode::Data data = a.data();
    // The children stay in the copied data, so a walk would still find 4001 bytes. That tells a
    // cached 0 from no cached size.
    data.cachedFolderSize = 0;
    EXPECT_EQ(sizeText(FileTreeNode(data)), byteCountText(0));
    // A marker with its own date keeps it even when a child is newer.
    data.summary.lastModified = at(10);
    EXPECT_EQ(latestModified(FileTreeNode(data)), at(10));
}

TEST(FileTreeNodeDisplayTest, NodesWithTheSameKeyButOtherChildrenDiffer) {
    const auto one = treeOf({file("a/x")})[0];
    const auto two = treeOf({file("a/x"), file("a/y")})[0];
    EXPECT_EQ(one.key(), two.key());
    EXPECT_NE(one, two);
}

class FileTableModelTest : public FileTableTest {};

TEST_F(FileTableModelTest, CellsOfEachColumn) {
    FileTableModel model;
    // The tester is attached before setNodes, so it also watches the model being filled. In Fatal
    // mode a broken model rule ends the run at once.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto listing = folderWith("big/", 1001);
    for (auto entry : {file("notes/README", 5), file("backup.TAR.GZ", 1200000),
                       file("docs/2024/report.pdf", 7), file("marker/")})
        listing.push_back(entry);
    model.setNodes(treeOf(listing));
    // Top level: big/, docs/, marker/, notes/, then the file.
    EXPECT_EQ(rowNames(model), (std::vector<std::string>{"big", "docs", "marker", "notes", "backup.TAR.GZ"}));
    // siblingAtColumn keeps the row's parent, so the same helper reads top-level rows and rows
    // inside a folder.
    const auto cell = [&](const QModelIndex& row, int column) {
        return row.siblingAtColumn(column).data().toString();
    };
    const QModelIndex backup = model.index(4, 0);
    // Just the part after the last dot counts, so TAR is left out.
    EXPECT_EQ(cell(backup, extensionColumn), QStringLiteral("GZ"));
    // Units are steps of 1000, not 1024: 1200000 bytes are 1.2 MB.
    EXPECT_EQ(cell(backup, sizeColumn), QStringLiteral("1.2 MB"));
    EXPECT_EQ(cell(backup, modifiedColumn), QString::fromUtf8(emDash));
    const QModelIndex notes = model.index(3, 0);
    const QModelIndex readme = model.index(0, 0, notes);
    EXPECT_EQ(cell(readme, extensionColumn), QString::fromUtf8(emDash));
    EXPECT_EQ(cell(notes, extensionColumn), QString::fromUtf8(emDash));
    EXPECT_EQ(readme.data(FileTableModel::SymbolNameRole).toString().toStdString(),
              file("notes/README").iconName());
    // The placeholder of the folder with 1001 entries.
    const QModelIndex big = model.index(0, 0);
    ASSERT_EQ(model.rowCount(big), 1);
    const QModelIndex placeholder = model.index(0, 0, big);
    EXPECT_EQ(placeholder.data().toString(), QString::fromUtf8(tooManyFilesMessage));
    EXPECT_FALSE(model.flags(placeholder).testFlag(Qt::ItemIsSelectable));
    EXPECT_FALSE(model.hasChildren(placeholder));
    // A placeholder's cells are empty, unlike a file without an extension or date, which shows a
    // dash.
    for (int column : {sizeColumn, extensionColumn, modifiedColumn, classColumn})
        EXPECT_TRUE(cell(placeholder, column).isEmpty()) << column;
    EXPECT_EQ(placeholder.data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("fileRow_") + QString::fromUtf8(tooManyFilesMessage));
    EXPECT_EQ(placeholder.data(FileTableModel::SymbolNameRole).toString(), QStringLiteral("info.circle"));
    // A key of slashes only has an empty name; a/b/ shows b.
    EXPECT_EQ(model.index(0, 0, model.index(1, 0)).data().toString(), QStringLiteral("2024"));
}

TEST_F(FileTableModelTest, FolderSizeComesFromTheViewModelCacheFirst) {
    FileTableModel model;
    model.setNodes(treeOf({file("a/x", 100)}));
    EXPECT_EQ(model.index(0, sizeColumn).data().toString(), QStringLiteral("100 bytes"));
    // The lookup gets the folder's key with its trailing slash. The new size must show without
    // another setNodes call.
    model.setFolderSizeLookup([](const std::string& key) -> std::optional<std::int64_t> {
        return key == "a/" ? std::optional<std::int64_t>(5000) : std::nullopt;
    });
    EXPECT_EQ(model.index(0, sizeColumn).data().toString(), QStringLiteral("5 KB"));
}

TEST_F(FileTableModelTest, AFileUpdatedInPlaceShowsItsNewTexts) {
    FileTableModel model;
    const auto cells = [&](int row) {
        std::vector<std::string> texts;
        for (int column : {sizeColumn, extensionColumn, modifiedColumn})
            texts.push_back(model.index(row, column).data().toString().toStdString());
        return texts;
    };
    model.setNodes(treeOf({file("a.txt", 100, at(1700000000)), file("b.txt", 5)}));
    const auto before = cells(0);
    // Reading the texts before the update matters: a text the model kept from this first read
    // would show up as stale below.
    ASSERT_EQ(cells(0), before); // the texts read twice are the same
    // The same keys with other sizes and dates keep their rows and show the new values.
    EXPECT_FALSE(model.setNodes(treeOf({file("a.txt", 2000000, at(1800000000)), file("b.txt", 5)})));
    const auto after = cells(0);
    EXPECT_EQ(after[0], "2 MB");
    EXPECT_EQ(after[1], "TXT");
    // The expected text comes from dateText, so the check is about which date is shown and not
    // about its format.
    EXPECT_EQ(after[2], dateText(at(1800000000)).toStdString());
    EXPECT_NE(after[2], before[2]);
    EXPECT_EQ(cells(1), (std::vector<std::string>{"5 bytes", "TXT", std::string(emDash)}));
}

TEST_F(FileTableModelTest, DraggedRowsCarryTheirKeys) {
    FileTableModel model;
    model.setNodes(treeOf({file("a/x"), file("b")}));
    std::unique_ptr<QMimeData> data(
        model.mimeData({model.index(0, 0), model.index(1, 0), model.index(1, 2)}));
    EXPECT_EQ(data->data(QString::fromUtf8(FileTableModel::nodeMimeType)), QByteArray("a/\nb"));
}

} // namespace
} // namespace ferrowyn::test
