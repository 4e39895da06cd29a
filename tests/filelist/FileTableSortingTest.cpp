/*
 * Checks how the table orders its rows and how its header manages columns. Outside paging the
 * table's model sorts the rows itself; in database paging a sort change in the header goes to the
 * view model instead. Column choices and the Name width are stored in the user defaults, from
 * which a rebuilt table restores its hidden columns. State that the table takes over while it is
 * built, such as paging and its sort, is set before makeTable.
 */
#include "app/filelist/FileTableColumns.h"
#include "app/filelist/FileTableHeaderView.h"
#include "app/services/UserDefaults.h"
#include "filelist/FileListTestSupport.h"

#include <QMenu>

namespace ferrowyn::test {
namespace {

using SortKey = FileTableModel::SortKey;

class FileTableSortingTest : public FileTableTest {};

TEST_F(FileTableSortingTest, EachColumnSortsStablyAndFoldersAreNotKeptApart) {
    // Keys with a slash give the folders a and b. The values are chosen so that each sort key
    // yields a different order, with beta and zeta.TXT tied at size 30 to show stability.
    const std::vector<S3ObjectSummary> listing{file("b/x", 50, at(300)),
                                               file("a/y", 10, at(100)),
                                               file("zeta.TXT", 30, at(200), "GLACIER"),
                                               file("Alpha.md", 20, at(400), "STANDARD_IA"),
                                               file("beta", 30, at(50), "WEIRD"),
                                               file("c.txt", 1, at(10))};
    FileTableModel model;
    model.setFolderSizeLookup([](const std::string& key) -> std::optional<std::int64_t> {
        // Only b/ has a known size. Its 25 puts it between Alpha.md with 20 and beta with 30.
        return key == "b/" ? std::optional<std::int64_t>(25) : std::nullopt;
    });
    model.setNodes(treeOf(listing));
    // With no sort descriptor set, the rows keep the order of the tree builder: folders first,
    // then files by name.
    EXPECT_EQ(rowNames(model), (std::vector<std::string>{"a", "b", "Alpha.md", "beta", "c.txt", "zeta.TXT"}));
    struct Case {
        SortKey key;
        bool ascending;
        std::vector<std::string> rows;
    };
    // Descending is not the ascending list reversed: beta stays ahead of zeta.TXT in both size
    // sorts because the tie keeps its earlier order. By modified time a folder stands where its
    // only file would, a at 100 and b at 300. By extension the names without one, a, b and beta,
    // come first.
    const std::vector<Case> cases{
        {SortKey::name, true, {"a", "Alpha.md", "b", "beta", "c.txt", "zeta.TXT"}},
        {SortKey::name, false, {"zeta.TXT", "c.txt", "beta", "b", "Alpha.md", "a"}},
        // a/ is not in the size cache: 0, first. Equal sizes keep the builder's order.
        {SortKey::sizeSortValue, true, {"a", "c.txt", "Alpha.md", "b", "beta", "zeta.TXT"}},
        {SortKey::sizeSortValue, false, {"beta", "zeta.TXT", "b", "Alpha.md", "c.txt", "a"}},
        {SortKey::fileExtension, true, {"a", "b", "beta", "Alpha.md", "c.txt", "zeta.TXT"}},
        {SortKey::modifiedSortValue, true, {"c.txt", "beta", "a", "zeta.TXT", "b", "Alpha.md"}},
        // Folders first, then the provider's class order, then classes it does not know.
        {SortKey::storageClassSortValue, true, {"a", "b", "c.txt", "Alpha.md", "zeta.TXT", "beta"}},
    };
    for (const auto& c : cases) {
        model.setCurrentSortDescriptor(FileTableModel::SortDescriptor{c.key, c.ascending});
        EXPECT_EQ(rowNames(model), c.rows) << static_cast<int>(c.key) << c.ascending;
    }
    // Children are sorted too, once per folder.
    model.setNodes(treeOf({file("d/b"), file("d/A"), file("d/c/")}));
    model.setCurrentSortDescriptor(FileTableModel::SortDescriptor{SortKey::name, false});
    EXPECT_EQ(rowNames(model, model.index(0, 0)), (std::vector<std::string>{"c", "b", "A"}));
}

TEST_F(FileTableSortingTest, DatabasePagingHandsTheSortToTheViewModel) {
    // Paging and its sort are set before makeTable, since the checks below are about what the
    // header takes over while it is built.
    viewModel->largeBuckets().startPaging();
    viewModel->setSortTypeForTesting(SortType::modified);
    viewModel->setSortOrderForTesting(SortOrder::descending);
    auto& view = makeTable();
    // Built in paging mode: the header shows the view model's sort.
    EXPECT_EQ(view.header()->sortIndicatorSection(), static_cast<int>(modifiedColumn));
    EXPECT_EQ(view.header()->sortIndicatorOrder(), Qt::DescendingOrder);
    ASSERT_TRUE(view.fileModel()->currentSortDescriptor());
    EXPECT_EQ(view.fileModel()->currentSortDescriptor()->key, SortKey::modifiedSortValue);
    events.clear();
    view.handleSortChange(sizeColumn, Qt::AscendingOrder);
    ASSERT_EQ(eventNames(), std::vector<std::string>{"file_list.sort_column"});
    EXPECT_EQ(events[0].properties.at("column"), AnalyticsValue(std::string("sizeSortValue")));
    EXPECT_EQ(events[0].properties.at("ascending"), AnalyticsValue(true));
    EXPECT_EQ(viewModel->sortType(), SortType::size);
    EXPECT_EQ(viewModel->sortOrder(), SortOrder::ascending);
    // The class column cannot be sorted from the database.
    events.clear();
    view.handleSortChange(classColumn, Qt::AscendingOrder);
    EXPECT_TRUE(events.empty());
}

TEST_F(FileTableSortingTest, InTableSortingRecordsNothing) {
    auto& view = makeTable();
    show({file("b"), file("a")});
    view.handleSortChange(nameColumn, Qt::DescendingOrder);
    EXPECT_EQ(rowNames(*view.fileModel()), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(events.empty());
    // The view model keeps its name sort: outside paging the order is the table model's own
    // affair.
    EXPECT_EQ(viewModel->sortType(), SortType::name);
}

TEST(ColumnVisibilityTest, Rules) {
    struct Case {
        std::set<std::string> hidden, shown;
        std::string column;
        bool isHidden;
    };
    // The first set lists columns the user hid, the second those the user showed. Hidden wins when
    // a column is in both. Class needs an entry in the shown set to appear, name ignores the
    // hidden set, and an unknown name such as gone has no effect on extension.
    const std::vector<Case> cases{
        {{}, {}, "size", false},
        {{}, {}, "class", true},
        {{}, {"class"}, "class", false},
        {{"class"}, {"class"}, "class", true},
        {{"name"}, {}, "name", false},
        {{"size"}, {}, "size", true},
        {{"gone"}, {"gone"}, "extension", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ((ColumnVisibility{c.hidden, c.shown}.isHidden(c.column)), c.isHidden) << c.column;
    // The flag overrules the sets: with false Class is hidden although it is in the shown set,
    // with true the set decides.
    EXPECT_TRUE((ColumnVisibility{{}, {"class"}}.isClassHidden(false)));
    EXPECT_FALSE((ColumnVisibility{{}, {"class"}}.isClassHidden(true)));
}

TEST_F(FileTableSortingTest, HeaderMenuWritesBothKeysAndSurvivesARebuild) {
    DataSource aws = connection("aws");
    aws.credentials.endpoint = std::nullopt; // Amazon S3: storage classes
    viewModel->setCurrentDataSourceForTesting(aws);
    auto& view = makeTable();
    auto* header = static_cast<FileTableHeaderView*>(view.header());
    // buildMenu hands ownership to the caller, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(header->buildMenu());
    ASSERT_EQ(menu->actions().size(), 5);
    QAction* name = menu->actions()[0];
    EXPECT_EQ(name->text(), QStringLiteral("Name"));
    EXPECT_TRUE(name->isChecked());
    EXPECT_FALSE(name->isEnabled());
    EXPECT_FALSE(menu->actions()[4]->isChecked()); // Class hidden by default
    menu->actions()[4]->trigger();                 // show Class
    // Reads the defaults anew on each call, so it sees what the last toggle stored.
    const auto list = [&](const char* key) { return defaults->value(QString::fromUtf8(key)).toStringList(); };
    EXPECT_EQ(list(shownColumnsKey), QStringList{"class"});
    EXPECT_EQ(list(hiddenColumnsKey), QStringList{});
    EXPECT_EQ(events.back().name, "file_list.toggle_column");
    EXPECT_EQ(events.back().properties.at("visible"), AnalyticsValue(true));
    header->toggleColumnVisibility("size");
    header->toggleColumnVisibility("extension");
    header->toggleColumnVisibility("name"); // never hides
    EXPECT_EQ(list(hiddenColumnsKey), (QStringList{"size", "extension"}));
    EXPECT_FALSE(view.isColumnHidden(nameColumn));
    // A table built again shows the stored state.
    menu.reset();
    // Destroys the table, so only the defaults can carry the state over. The references view and
    // header dangle from here on.
    table.reset();
    auto& rebuilt = makeTable();
    EXPECT_TRUE(rebuilt.isColumnHidden(sizeColumn));
    EXPECT_TRUE(rebuilt.isColumnHidden(extensionColumn));
    EXPECT_FALSE(rebuilt.isColumnHidden(classColumn));
    // A provider without storage classes: Class hidden and not offered.
    DataSource supabase = connection("supabase");
    supabase.credentials.endpoint = "https://abc.supabase.co/storage/v1/s3";
    viewModel->setCurrentDataSourceForTesting(supabase);
    rebuilt.updateTable({}, {});
    EXPECT_TRUE(rebuilt.isColumnHidden(classColumn));
    std::unique_ptr<QMenu> short_(static_cast<FileTableHeaderView*>(rebuilt.header())->buildMenu());
    EXPECT_EQ(short_->actions().size(), 4);
    // Toggling another column now writes Class as hidden.
    static_cast<FileTableHeaderView*>(rebuilt.header())->toggleColumnVisibility("size");
    // The stored list held size and extension. Toggling size shows it again and leaves extension,
    // while Class, hidden because of the provider, is now stored as hidden and loses its entry in
    // the shown list.
    EXPECT_EQ(list(hiddenColumnsKey), (QStringList{"extension", "class"}));
    EXPECT_EQ(list(shownColumnsKey), QStringList{});
}

TEST_F(FileTableSortingTest, HeaderMenuFollowsTheColumnOrder) {
    auto& view = makeTable();
    // moveSection works on visual positions, so the logical column numbers are mapped first.
    view.header()->moveSection(view.header()->visualIndex(modifiedColumn),
                               view.header()->visualIndex(sizeColumn));
    std::unique_ptr<QMenu> menu(static_cast<FileTableHeaderView*>(view.header())->buildMenu());
    QStringList titles;
    for (auto* action : menu->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Name", "Modified", "Size", "Extension", "Class"}));
}

// A narrow table narrows Name (never below its minimum) so the last column is not cut off; a wide one
// gives Name back the width the user chose, and only that width is stored.
TEST_F(FileTableSortingTest, NameGivesWayWhenTheTableIsNarrow) {
    auto& view = makeTable();
    view.setColumnHidden(classColumn, true);
    auto* header = static_cast<FileTableHeaderView*>(view.header());
    header->resizeSection(nameColumn, 320); // the user's choice
    const auto sectionsWidth = [&] {
        int width = 0;
        for (int column = 0; column < columnCount; ++column)
            if (!header->isSectionHidden(column))
                width += header->sectionSize(column);
        return width;
    };
    view.show();
    // The order matters: 1200 comes after two narrow widths to show that Name grows back to 320,
    // and 300 comes last as the case where Name must go below its usual minimum.
    for (const int width : {600, 560, 1200, 300}) {
        view.resize(width, 400);
        // Lets the resize reach the header before the widths are read.
        QCoreApplication::processEvents();
        const int available = view.viewport()->width();
        const int name = header->sectionSize(nameColumn);
        if (width == 1200) {
            EXPECT_EQ(name, 320);
        } else if (width == 300) {
            // Narrower than the window's narrowest leaves: Name goes below its usual minimum, to its
            // narrowest, so that the other columns still show (they give way to their minimums first).
            EXPECT_EQ(name, 100);
            EXPECT_EQ(header->sectionSize(sizeColumn), columnInfo(sizeColumn).minimumWidth);
            EXPECT_EQ(header->sectionSize(extensionColumn), columnInfo(extensionColumn).minimumWidth);
        } else {
            EXPECT_LT(name, 320) << width;
            EXPECT_LE(sectionsWidth(), available) << width;
            EXPECT_GE(header->sectionSize(modifiedColumn), columnInfo(modifiedColumn).initialWidth) << width;
        }
    }
    view.resize(560, 400);
    QCoreApplication::processEvents();
    const QStringList stored = defaults->value(QString::fromUtf8(columnCustomizationKey)).toStringList();
    ASSERT_EQ(stored.size(), 2);
    // The second entry is a comma separated list that starts with the width of Name. It still
    // holds the 320 chosen at the start, although Name was narrower in between and is narrower
    // again now.
    EXPECT_EQ(stored[1].split(',').first(), QStringLiteral("320"));
}

} // namespace
} // namespace ferrowyn::test
