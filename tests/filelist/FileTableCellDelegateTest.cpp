/*
 * Checks that the file table's delegate, which keeps laid-out texts between paints, is
 * indistinguishable from the style's own drawing. Each test applies the same change to both views,
 * grabs their viewports and compares the images pixel by pixel. Alongside that, keptTextCount()
 * shows whether a paint reused its texts or added new ones.
 */
#include "app/filelist/FileTableCellDelegate.h"
#include "services/GuiTestApplication.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace ferrowyn::test {
namespace {

// The cells of one table, drawn by the style's own delegate and by the file table's, in two views of
// the same rows side by side: the two must show the same pixels at every width.
class FileTableCellDelegateTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        model = std::make_unique<QStandardItemModel>(0, 2);
        // The rows mix what makes text layout hard: a name too long for most widths, Japanese,
        // accents and emoji, right-to-left Arabic, and an empty second cell.
        const std::vector<std::pair<QString, QString>> rows{
            {QStringLiteral("IMG_10000.jpg"), QStringLiteral("2 KB")},
            {QStringLiteral("a-rather-long-name-of-a-report-for-the-whole-year-2026-final.pdf"),
             QStringLiteral("Dec 20, 2026 at 1:05 AM")},
            {QString::fromUtf8("写真/東京タワーの夜景とその周りの街並み.jpeg"), QStringLiteral("—")},
            {QString::fromUtf8("éàü ünïcödé ☃ snow 🎉 party.txt"), QStringLiteral("1,000 bytes")},
            {QString::fromUtf8("مستند عربي طويل جدا.docx"), QStringLiteral("DOCX")},
            {QStringLiteral("x"), QString()},
        };
        const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
        for (const auto& [name, value] : rows) {
            auto* first = new QStandardItem(icon, name);
            auto* second = new QStandardItem(value);
            model->appendRow({first, second});
        }
        // Iterating over the addresses of the two members lets the loop create the views and store
        // them. Both get identical settings, since a difference in any of them could show up in
        // the pixels.
        for (QTreeView** view : {&standard, &cached}) {
            *view = new QTreeView;
            (*view)->setModel(model.get());
            (*view)->setAlternatingRowColors(true);
            (*view)->setUniformRowHeights(true);
            (*view)->setSelectionBehavior(QAbstractItemView::SelectRows);
            (*view)->resize(700, 240);
            (*view)->show();
        }
        // Only the cached view gets this delegate; the other keeps the one a tree view starts with
        // and serves as the reference.
        delegate = new FileTableCellDelegate(cached);
        cached->setItemDelegate(delegate);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(standard));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(cached));
    }
    void TearDown() override {
        // The views go before the model they display.
        delete standard;
        delete cached;
        model.reset();
        GuiTest::TearDown();
    }
    void setNameWidth(int width) {
        for (QTreeView* view : {standard, cached})
            view->header()->resizeSection(0, width);
    }
    // Grabs the viewport alone, so the header and the frame stay out of the comparison.
    static QImage shown(QTreeView* view) { return view->viewport()->grab().toImage(); }

    std::unique_ptr<QStandardItemModel> model;
    QTreeView* standard = nullptr;
    QTreeView* cached = nullptr;
    FileTableCellDelegate* delegate = nullptr;
};

TEST_F(FileTableCellDelegateTest, CellsLookAsTheStyleDrawsThemAtEveryWidth) {
    // The comparison presupposes that the delegate claims to match this style's text drawing, so
    // the test stops here if it does not.
    ASSERT_TRUE(FileTableCellDelegate::drawsTextLike(cached->style()));
    // Every width elides the long names at another place; the selection, the current row and a
    // table without focus each change the text's colour.
    const std::vector<std::tuple<int, bool, bool>> cases{
        {600, false, false}, {420, false, false}, {260, true, false}, {161, true, true},
        {97, false, true},   {40, false, false},  {420, true, true}};
    // Starts as a null image, so the first case passes the check for a changed picture. After
    // that, neighbouring cases always differ in width; 420 occurs twice, but far apart.
    QImage previous;
    for (const auto& [width, selected, inactive] : cases) {
        setNameWidth(width);
        for (QTreeView* view : {standard, cached}) {
            // Drops both the selection and the current row, so that nothing carries over from the
            // case before.
            view->selectionModel()->clear();
            if (selected) {
                // NoUpdate moves only the current index; the selection is made separately and
                // covers the whole row, here the one with the long name.
                view->selectionModel()->setCurrentIndex(model->index(1, 0), QItemSelectionModel::NoUpdate);
                view->selectionModel()->select(model->index(1, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
            view->setEnabled(!inactive);
        }
        const QImage expected = shown(standard);
        const QImage drawn = shown(cached);
        EXPECT_EQ(drawn, expected) << "width " << width << (selected ? ", selected" : "")
                                   << (inactive ? ", disabled" : "");
        // The width changes what the cells show: the cached texts follow it.
        EXPECT_NE(drawn, previous) << "width " << width;
        previous = drawn;
    }
    // Equal pixels alone could also come from drawing that keeps nothing, so this makes sure that
    // texts really were kept.
    EXPECT_GT(delegate->keptTextCount(), 0u);
}

TEST_F(FileTableCellDelegateTest, ANewTextOrFontIsLaidOutAfresh) {
    setNameWidth(160);
    ASSERT_EQ(shown(cached), shown(standard));
    // The first paint has filled the store, and this count is the baseline for the checks below.
    const std::size_t kept = delegate->keptTextCount();
    // Painting the same cells again lays nothing out anew.
    ASSERT_EQ(shown(cached), shown(standard));
    EXPECT_EQ(delegate->keptTextCount(), kept);

    // Both views share the model, so one change reaches both. The new text adds one entry while
    // the old one stays, hence kept + 1.
    model->item(0, 0)->setText(QStringLiteral("IMG_10001-renamed-to-something-longer.jpg"));
    EXPECT_EQ(shown(cached), shown(standard));
    EXPECT_EQ(delegate->keptTextCount(), kept + 1);

    // The larger font is derived once and set on both views, so their pictures remain comparable.
    QFont larger = cached->font();
    larger.setPointSizeF(larger.pointSizeF() * 1.5);
    for (QTreeView* view : {standard, cached})
        view->setFont(larger);
    EXPECT_EQ(shown(cached), shown(standard));
    // Laying out the visible texts again in the new font and keeping the old layouts as well would
    // push the count beyond this bound.
    EXPECT_LE(delegate->keptTextCount(), kept + 1);
}

} // namespace
} // namespace ferrowyn::test
