// A message box is as wide as its title needs: the title bar cuts a long title but never widens the box.

#include "app/browser/S3ViewModel.h"
#include "app/shell/WidgetPrompter.h"
#include "app/widgets/DesktopStyles.h"
#include "services/GuiTestApplication.h"

#include <QFontMetrics>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <memory>

namespace ferrowyn::test {
namespace {

class AlertWidthTest : public GuiTest {};

TEST_F(AlertWidthTest, TheReplacePromptIsAsWideAsItsTitle) {
    fitAlertsToTheirTitles();
    const QString title =
        QStringLiteral("Replace \u201cquarterly-report-final-version-2026 \u65e5\u672c.txt\u201d?");
    std::unique_ptr<QMessageBox> prompt(WidgetPrompter::makeAlertBox(
        S3ViewModel::editAlert(
            title, QStringLiteral("A file with this name already exists here. Replacing it overwrites its contents."),
            {QStringLiteral("Replace"), QStringLiteral("Cancel")}),
        nullptr));
    prompt->show();
    runEventLoopUntil([&] { return prompt->isVisible(); });
    runEventLoop(50);
    EXPECT_GE(prompt->width(), QFontMetrics(prompt->font()).horizontalAdvance(title) + 100)
        << prompt->width();

    // A short title leaves the box its own size.
    std::unique_ptr<QMessageBox> small(WidgetPrompter::makeAlertBox(
        S3ViewModel::editAlert(QStringLiteral("Discard?"), QStringLiteral("Changes are lost."),
                               {QStringLiteral("Discard"), QStringLiteral("Cancel")}),
        nullptr));
    small->show();
    runEventLoopUntil([&] { return small->isVisible(); });
    EXPECT_LT(small->width(), prompt->width());
}

} // namespace
} // namespace ferrowyn::test
