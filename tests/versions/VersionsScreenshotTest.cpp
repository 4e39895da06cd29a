// Pictures of the versions mode for a look at them (scripts/screenshot-versions): a folder of files and
// versions, the context menu, the deleted-files scope, the empty and the error state. Without
// FERROWYN_SCREENSHOT_DIR the same views are built and checked for what a person would see as wrong.

#include "VersionsTestSupport.h"

#include "app/widgets/ShellIcons.h"
#include "app/versions/views/VersionsListView.h"
#include "app/versions/views/VersionsOutlineView.h"

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace ferrowyn::test::versions {
namespace {

class VersionsScreenshotTest : public VersionsTest {
protected:
    void SetUp() override {
        VersionsTest::SetUp();
        ShellIcons::installFallbackTheme();
        list = std::make_unique<VersionsListView>(*viewModel);
        list->resize(760, 420);
        list->show();
    }
    void TearDown() override {
        list.reset();
        VersionsTest::TearDown();
    }
    void save(QWidget& widget, const QString& name) {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(10);
        }
        const QString folder = qEnvironmentVariable("FERROWYN_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        EXPECT_TRUE(widget.grab().save(folder + QStringLiteral("/versions-") + name + QStringLiteral(".png")));
    }
    // Every visible name cell shows an icon, and no column cuts its header.
    void checkRows() {
        VersionsOutlineView* outline = list->outline();
        const QAbstractItemModel* model = outline->model();
        for (int row = 0; row < model->rowCount(); ++row)
            EXPECT_FALSE(model->index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull()) << row;
        for (int column = 0; column < model->columnCount(); ++column) {
            const QString title = model->headerData(column, Qt::Horizontal).toString();
            EXPECT_GE(outline->header()->sectionSize(column), outline->fontMetrics().horizontalAdvance(title) + 8)
                << title.toStdString();
        }
    }
    // The list keeps the width it was given and its header reaches the right edge, in every state.
    void checkWidth() {
        VersionsOutlineView* outline = list->outline();
        EXPECT_EQ(list->width(), 760);
        EXPECT_GE(outline->header()->length(), outline->viewport()->width());
        EXPECT_EQ(outline->header()->width(), outline->viewport()->width());
    }
    bool loaded() {
        return !viewModel->versions().isLoading() && viewModel->versions().loadedPageCount() >= 1;
    }

    std::unique_ptr<VersionsListView> list;
};

TEST_F(VersionsScreenshotTest, EachState) {
    const std::string bucket = makeVersionedBucket("shots");
    viewModel->toggleVersionsMode();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_EQ(list->findChild<QLabel*>("versionsStatusMessage")->text(), "No files here");
    save(*list, "empty");
    checkWidth();

    put(bucket, "photos/2024/a.jpg", "a");
    put(bucket, "reports/q1.pdf", "q");
    put(bucket, "budget.xlsx", std::string(120000, 'b'));
    put(bucket, "budget.xlsx", std::string(118000, 'b'));
    put(bucket, "budget.xlsx", std::string(121500, 'b'));
    put(bucket, "notes.md", "first draft");
    put(bucket, "notes.md", "second draft");
    put(bucket, "old-plan.txt", "plan");
    remove(bucket, "old-plan.txt");
    put(bucket, "readme.txt", "hello");
    viewModel->loadVersions(false);
    ASSERT_TRUE(waitUntil([&] { return loaded() && list->outline()->model()->rowCount() == 6; }));
    VersionsOutlineView* outline = list->outline();
    outline->expand(outline->outlineModel()->groupIndex("budget.xlsx"));
    outline->expand(outline->outlineModel()->groupIndex("old-plan.txt"));
    checkRows();
    save(*list, "folder");
    checkWidth();

    // The context menu of an older version.
    const QModelIndex older = outline->model()->index(0, 0, outline->outlineModel()->groupIndex("budget.xlsx"));
    outline->buildMenu(older);
    QMenu* menu = outline->contextMenu();
    menu->popup(outline->viewport()->mapToGlobal(outline->visualRect(older).center()));
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) {
            EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        }
    save(*menu, "context-menu");
    menu->close();

    list->findChild<QToolButton*>("versionsScopeDeleted")->click();
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& [folder, state] : viewModel->versions().folderDeletedStates())
            if (state == VersionBrowserModel::FolderDeletedState::checking)
                return false;
        return true;
    }));
    save(*list, "deleted-files");
    checkWidth();

    // The error state: a bucket that is gone.
    list->findChild<QToolButton*>("versionsScopeAll")->click();
    viewModel->versions().load(viewModel->versioningStore(), bucket + "-gone", "", false);
    ASSERT_TRUE(waitUntil([&] { return viewModel->versions().errorMessage().has_value(); }));
    EXPECT_FALSE(list->findChild<QLabel*>("versionsStatusMessage")->text().isEmpty());
    save(*list, "error");
    checkWidth();
}

} // namespace
} // namespace ferrowyn::test::versions
