// What the window shows at its default size (1,100 × 700) and at its narrowest (905 px): every column
// of the table in view without a sideways scroll bar, one-token values on one line with the whole value
// in their tool tip, the versions bar's scopes whole and its summary elided in the middle.

#include "app/filelist/FileTableColumns.h"
#include "app/inspector/InspectorBlocks.h"
#include "app/widgets/ElidedLabel.h"
#include "e2e/ConnectedBucketWalkTest.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QToolButton>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

class WindowFitWalkTest : public ConnectedBucketWalkTest {
protected:
    void expectTableFits(const char* size) {
        SCOPED_TRACE(size);
        runEventLoop(200);
        QHeaderView* header = table()->header();
        EXPECT_FALSE(table()->horizontalScrollBar()->isVisible());
        const int viewport = table()->viewport()->width();
        for (int column : {nameColumn, sizeColumn, modifiedColumn}) {
            if (header->isSectionHidden(column))
                continue;
            const int left = header->sectionViewportPosition(column);
            EXPECT_GE(left, 0) << column;
            EXPECT_LE(left + header->sectionSize(column), viewport) << column << " of " << viewport;
        }
    }
    InspectorValueText* inspectorValue(const QString& label) {
        for (auto* value : run.window->findChildren<InspectorValueText*>())
            if (value->accessibleName() == label && value->isVisible())
                return value;
        return nullptr;
    }
};

TEST_F(WindowFitWalkTest, TheDefaultAndTheNarrowestWindowShowEveryColumnAndLongValuesOnOneLine) {
    const std::string bucket = S3TestServer::uniqueBucketName("fit");
    addBucket(bucket, true);
    put(bucket, "notes.md", "first");
    put(bucket, "notes.md", "second");
    put(bucket, "reports/q1.txt", "q1");
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    connectAndOpen(QStringLiteral("Fit"), server_->endpoint(), bucket, "notes.md");
    click(table(), tableRow("notes.md"));

    for (const int width : {1100, 905}) {
        run.window->resize(width, 700);
        const std::string size = std::to_string(width) + " px";
        expectTableFits(size.c_str());
        EXPECT_EQ(run.window->width(), width) << "the window's minimum is wider";
        picture(width == 1100 ? "fit-1100" : "fit-905");
        // The ETag, once read, on one line: whole, or elided with the whole value in its tool tip.
        InspectorValueText* eTag = nullptr;
        ASSERT_TRUE(runEventLoopUntil(
            [&] { return (eTag = inspectorValue(QStringLiteral("ETag"))) != nullptr; }, 20000));
        runEventLoop(100);
        EXPECT_LE(eTag->height(), 2 * eTag->fontMetrics().height()) << size;
        EXPECT_EQ(eTag->text().size(), 32) << size; // the whole MD5, whatever is shown
        if (eTag->isElided()) {
            EXPECT_EQ(eTag->toolTip(), eTag->text()) << size;
        }
    }

    // The versions bar: the scopes keep their words, the summary gives way, elided with a tool tip.
    run.window->resize(905, 700);
    auto* toggle = run.window->findChild<QToolButton*>(QStringLiteral("showVersionsToggle"));
    ASSERT_TRUE(runEventLoopUntil([&] { return toggle && toggle->isVisible(); }, 20000));
    QTest::mouseClick(toggle, Qt::LeftButton);
    auto* summary = run.window->findChild<ElidedLabel*>(QStringLiteral("versionsSummary"));
    ASSERT_NE(summary, nullptr);
    ASSERT_TRUE(
        runEventLoopUntil([&] { return summary->isVisible() && !summary->fullText().isEmpty(); }, 20000));
    runEventLoop(100);
    for (const char* name : {"versionsScopeAll", "versionsScopeDeleted"}) {
        auto* scope = run.window->findChild<QToolButton*>(QString::fromLatin1(name));
        ASSERT_NE(scope, nullptr) << name;
        EXPECT_GE(scope->width(), scope->sizeHint().width()) << name;
    }
    EXPECT_EQ(summary->toolTip(), summary->isElided() ? summary->fullText() : QString());
    // The versions list shows every column too.
    auto* versions = run.window->findChild<QTreeView*>(QStringLiteral("versionsTable"));
    ASSERT_NE(versions, nullptr);
    ASSERT_TRUE(
        runEventLoopUntil([&] { return versions->isVisible() && versions->model()->rowCount() > 0; }, 20000));
    runEventLoop(100);
    EXPECT_FALSE(versions->horizontalScrollBar()->isVisible());
    const QHeaderView* columns = versions->header();
    for (int column = 0; column < columns->count(); ++column)
        EXPECT_LE(columns->sectionViewportPosition(column) + columns->sectionSize(column),
                  versions->viewport()->width())
            << column;
    picture("fit-905-versions");
}

} // namespace
