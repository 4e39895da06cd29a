// The indexing sheet headless: what it shows, Escape asks first, keep and cancel record their events.
#include "app/browser/views/LargeBucketIndexingSheet.h"

#include "ListingTestSupport.h"
#include "app/shell/WidgetPrompter.h"
#include "support/ScriptedPrompter.h"

#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::listing;
using namespace std::chrono_literals;

// Runs the sheet on a view model whose indexing state is started by hand, so the tests supply
// progress through reportIndexed and time through clockOffset.
class LargeBucketIndexingSheetTest : public GuiTest, public ListingFixture {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita")); // as the application sets it
        S3ViewModel& vm = makeViewModel();
        // Start time and sheet read the same fixture clock, so the elapsed text follows
        // clockOffset.
        vm.largeBuckets().startIndexing(std::string(), now());
        sheet = std::make_unique<LargeBucketIndexingSheet>(
            vm,
            [this] {
                // The sheet does the asking; this callback does the cancelling, and it runs only
                // when the user confirms.
                ++cancels;
                viewModel->recordEvent("bucket.large_indexing_cancel");
                viewModel->cancelLargeBucketIndexing();
            },
            nullptr, [this] { return now(); });
        // Pins digit grouping and unit names, which would otherwise vary with the machine's
        // locale.
        sheet->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        sheet->show();
    }
    void TearDown() override {
        // The sheet's callbacks capture this fixture, so it goes before the base class tears down.
        sheet.reset();
        GuiTest::TearDown();
    }

    std::unique_ptr<LargeBucketIndexingSheet> sheet;
    int cancels = 0;
};

TEST_F(LargeBucketIndexingSheetTest, ShowsTheCountTheSizeOnlyFromOneByteAndTheElapsedMinutes) {
    EXPECT_EQ(sheet->countText(), "0");
    EXPECT_EQ(sheet->sizeText(), "");
    EXPECT_EQ(sheet->elapsedText(), "00:00");

    viewModel->largeBuckets().reportIndexed(1234567, 1);
    EXPECT_EQ(sheet->countText(), "1,234,567");
    EXPECT_EQ(sheet->sizeText(), "1 byte");

    // 3725 s is 62 * 60 + 5: minutes run on past 59 instead of turning into hours.
    clockOffset = 3725s;
    viewModel->largeBuckets().reportIndexed(1234567, 0);
    EXPECT_EQ(sheet->elapsedText(), "62:05");
    EXPECT_EQ(sheet->sizeText(), "");
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);

    struct Case {
        std::chrono::seconds elapsed;
        const char* text;
    };
    // A negative time, as after a clock set back, shows as zero.
    for (const Case c : {Case{0s, "00:00"}, Case{65s, "01:05"}, Case{3725s, "62:05"}, Case{-5s, "00:00"}})
        EXPECT_EQ(LargeBucketIndexingSheet::formatElapsed(c.elapsed), QString::fromLatin1(c.text));
}

TEST_F(LargeBucketIndexingSheetTest, EscapeAsksAndKeepIndexingLeavesTheRunAlone) {
    auto prompter = ScriptedPrompter::installOn(*viewModel);
    bool askedWhileShown = false;
    // Runs while the question is open, the one moment at which the warning state and the events
    // recorded so far can be observed.
    prompter->onAlert = [&](const Alert& alert) {
        askedWhileShown = sheet->showingCancelWarning() && sheet->isVisible();
        EXPECT_EQ(eventNames(), std::vector<std::string>{"bucket.large_indexing_cancel_prompt"});
        // The keep button is the escape button.
        std::unique_ptr<QMessageBox> box(WidgetPrompter::makeAlertBox(alert, nullptr));
        EXPECT_EQ(box->escapeButton()->property("text").toString(), QStringLiteral("Keep indexing"));
        // Return keeps indexing too: the destructive choice is never the default.
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Keep indexing"));
        // An answer is a position in alert.buttons; looking it up by text keeps it right if the
        // order changes.
        return AlertAnswer{int(alert.buttons.indexOf(QStringLiteral("Keep indexing")))};
    };
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    runEventLoopUntil([&] { return !sheet->showingCancelWarning(); });
    // Stops the test here if nothing was asked, since alerts[0] is read next.
    ASSERT_EQ(prompter->alerts.size(), 1u);
    EXPECT_TRUE(askedWhileShown);
    EXPECT_EQ(prompter->alerts[0].title, "Cancel indexing");
    EXPECT_EQ(prompter->alerts[0].buttons, (QStringList{"Cancel indexing", "Keep indexing"}));
    EXPECT_EQ(prompter->alerts[0].destructiveButton, 0);
    EXPECT_FALSE(sheet->showingCancelWarning());
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"bucket.large_indexing_cancel_prompt",
                                                      "bucket.large_indexing_cancel_keep"}));
    EXPECT_TRUE(viewModel->largeBuckets().isIndexing());
    // Keeping never reaches the cancel callback, so the run and the sheet both stay.
    EXPECT_EQ(cancels, 0);
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(LargeBucketIndexingSheetTest, CancelIndexingCancelsAndTheSheetCloses) {
    auto prompter = ScriptedPrompter::installOn(*viewModel);
    bool askedWhileShown = false;
    prompter->onAlert = [&](const Alert& alert) {
        askedWhileShown = sheet->showingCancelWarning();
        return AlertAnswer{int(alert.buttons.indexOf(QStringLiteral("Cancel indexing")))};
    };
    // The button leads to the same question as Escape; nothing is cancelled before the answer.
    sheet->cancelButton()->click();
    runEventLoopUntil([&] { return !sheet->isVisible(); });
    ASSERT_EQ(prompter->alerts.size(), 1u);
    EXPECT_TRUE(askedWhileShown);

    EXPECT_EQ(cancels, 1);
    // The run ends because the fixture's callback calls cancelLargeBucketIndexing.
    EXPECT_FALSE(viewModel->largeBuckets().isIndexing());
    EXPECT_FALSE(sheet->isVisible());
    // The second event comes from that callback, the first from asking.
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"bucket.large_indexing_cancel_prompt",
                                                      "bucket.large_indexing_cancel"}));
}

// The sheet as a desktop shows it: with FERROWYN_SCREENSHOT_DIR set (scripts/screenshot-indexing-sheet
// runs this under Xvfb) the picture is kept for a look.
TEST_F(LargeBucketIndexingSheetTest, RendersItsHeaderStatisticsAndButton) {
    // 12 * 60 + 34 seconds, shown as 12:34.
    clockOffset = 754s;
    // Sizes use decimal units: divided by 10^9 this is 3.46, while 2^30 would give 3.22.
    viewModel->largeBuckets().reportIndexed(48250, 3'456'789'012);
    sheet->adjustSize();
    runEventLoop(50); // the layout takes the new texts' sizes
    const QImage picture = sheet->grab().toImage();
    // The grabbed picture is measured in device pixels: a sheet 420 wide gives 840 at a ratio of
    // 2.
    EXPECT_EQ(picture.width(), 420 * picture.devicePixelRatio());
    EXPECT_EQ(sheet->countText(), "48,250");
    EXPECT_EQ(sheet->sizeText(), "3.46 GB");
    EXPECT_EQ(sheet->elapsedText(), "12:34");
    if (const char* folder = std::getenv("FERROWYN_SCREENSHOT_DIR")) {
        // The folder must already exist, because saving an image does not create it.
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(folder) + "/indexing-sheet.png"));
    }
}
