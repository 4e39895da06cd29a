#include "app/services/views/NotificationView.h"
#include "GuiTestApplication.h"
#include "app/services/views/NotificationContainer.h"
#include "app/services/NotificationManager.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

using ferrowyn::NotificationContainer;
using ferrowyn::NotificationItem;
using ferrowyn::NotificationManager;
using ferrowyn::NotificationType;
using ferrowyn::NotificationView;
using ferrowyn::test::flushDeferredDeletes;
using ferrowyn::test::runEventLoopUntil;

namespace {

NotificationItem makeItem(const QString& id, NotificationType type, const QString& title = "Title",
                          std::optional<QString> message = std::nullopt) {
    NotificationItem item;
    item.id = id;
    item.type = type;
    item.title = title;
    item.message = std::move(message);
    item.timestamp = std::chrono::system_clock::now();
    return item;
}

class NotificationViewTest : public ferrowyn::test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        NotificationView::setAnimationsEnabled(false);
        host = std::make_unique<QWidget>();
        host->resize(900, 600);
        content = new QWidget(host.get());
        content->setGeometry(host->rect());
        container = new NotificationContainer(&manager, host.get());
        host->show();
    }

    void TearDown() override {
        NotificationView::setEventRecorder({});
        NotificationView::setAnimationsEnabled(false);
        host.reset();
        GuiTest::TearDown();
    }

    QStringList buttonNames(const QString& id) const {
        QStringList names;
        if (NotificationView* card = container->cardFor(id)) {
            for (QAbstractButton* button : card->findChildren<QAbstractButton*>())
                names << button->objectName();
        }
        return names;
    }

    QAbstractButton* button(const QString& id, const QString& name) const {
        NotificationView* card = container->cardFor(id);
        return card ? card->findChild<QAbstractButton*>(name) : nullptr;
    }

    QStringList cardIds() const {
        QStringList ids;
        for (NotificationView* card : container->cards())
            ids << card->notification().id;
        return ids;
    }

    // The card (or part of one) that takes a click at this point of the window, if any.
    NotificationView* cardAt(QPoint point) const {
        for (QWidget* widget = host->childAt(point); widget; widget = widget->parentWidget()) {
            if (auto* card = qobject_cast<NotificationView*>(widget))
                return card;
        }
        return nullptr;
    }

    NotificationManager manager;
    std::unique_ptr<QWidget> host;
    QWidget* content = nullptr;
    NotificationContainer* container = nullptr;
};

TEST_F(NotificationViewTest, EachKindGetsItsButtons) {
    struct Case {
        const char* name;
        std::function<void(NotificationItem&)> setUp;
        QStringList buttons;
        QStringList titles;
    };
    const QString finder = "notification_finder_a", copy = "notification_copy_a",
                  cancel = "notification_cancel_a", dismiss = "notification_dismiss_a",
                  info = "notification_info_a";
    const auto kind = [](NotificationType type) {
        return [type](NotificationItem& item) { item.type = type; };
    };
    const Case cases[] = {
        {"success with a file",
         [](NotificationItem& item) {
             item.type = NotificationType::success;
             item.finderURL = QUrl::fromLocalFile("/tmp/a.txt");
         },
         {finder, dismiss},
         {"Show in folder", "Dismiss"}},
        {"success", kind(NotificationType::success), {dismiss}, {"Dismiss"}},
        {"warning", kind(NotificationType::warning), {dismiss}, {"Dismiss"}},
        {"info", kind(NotificationType::info), {dismiss}, {"Dismiss"}},
        {"error", kind(NotificationType::error), {copy, dismiss}, {"Copy error message", "Dismiss"}},
        {"error with a file: no reveal",
         [](NotificationItem& item) {
             item.type = NotificationType::error;
             item.finderURL = QUrl::fromLocalFile("/tmp/a.txt");
         },
         {copy, dismiss},
         {"Copy error message", "Dismiss"}},
        {"progress", kind(NotificationType::progress), {dismiss}, {"Dismiss"}},
        {"progress with cancel",
         [](NotificationItem& item) {
             item.type = NotificationType::progress;
             item.onCancel = [] {};
             item.showInfoIcon = true;
         },
         {cancel},
         {"Cancel operation"}},
        {"progress with details",
         [](NotificationItem& item) {
             item.type = NotificationType::progress;
             item.showInfoIcon = true;
         },
         {info},
         {"View upload details"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NotificationItem item = makeItem("a", NotificationType::info);
        c.setUp(item);
        manager.show(item);
        EXPECT_EQ(buttonNames("a"), c.buttons);
        QStringList titles;
        for (const QString& name : c.buttons) {
            QAbstractButton* b = button("a", name);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->toolTip(), b->accessibleName());
            titles << b->toolTip();
        }
        EXPECT_EQ(titles, c.titles);
    }
}

TEST_F(NotificationViewTest, ButtonsRecordTheirEventBeforeTheyAct) {
    QStringList events;
    QStringList actions;
    NotificationView::setEventRecorder([&](const QString& name) { events << name; });

    NotificationItem cancellable = makeItem("c", NotificationType::progress);
    cancellable.onCancel = [&] { actions << "cancel after " + events.last(); };
    NotificationItem detailed = makeItem("i", NotificationType::progress);
    detailed.showInfoIcon = true;
    detailed.onInfoClick = [&] { actions << "info after " + events.last(); };
    manager.show(cancellable);
    manager.show(detailed);
    manager.error("Gone soon", std::nullopt, "d");

    button("c", "notification_cancel_c")->click();
    button("i", "notification_info_i")->click();
    button("d", "notification_dismiss_d")->click();

    EXPECT_EQ(events, (QStringList{"notification.cancel", "notification.info", "notification.dismiss"}));
    EXPECT_EQ(actions, (QStringList{"cancel after notification.cancel", "info after notification.info"}));
    // Cancel and details leave the toast to its operation; Dismiss removes it.
    EXPECT_EQ(cardIds(), (QStringList{"c", "i"}));
    EXPECT_EQ(manager.notifications().size(), 2);
}

TEST_F(NotificationViewTest, CopyLeavesOnlyTheDisplayTextOnTheClipboard) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto previous = std::make_unique<QMimeData>();
    previous->setHtml("<b>older</b>");
    previous->setText("older");
    clipboard->setMimeData(previous.release());

    QString clipboardWhenRecorded;
    NotificationView::setEventRecorder([&](const QString&) { clipboardWhenRecorded = clipboard->text(); });
    manager.error("Upload failed", QString("Access Denied"), "e");
    button("e", "notification_copy_e")->click();

    EXPECT_EQ(clipboardWhenRecorded, "older");
    EXPECT_EQ(clipboard->text(), "Upload failed: Access Denied");
    EXPECT_FALSE(clipboard->mimeData()->hasHtml());
}

TEST_F(NotificationViewTest, ShowInFinderOpensTheFolderThatHoldsTheFile) {
    // QDesktopServices hands URLs to a named slot or signal; a text browser's anchorClicked signal serves
    // as that receiver so that no real file manager starts.
    QTextBrowser receiver;
    QList<QUrl> opened;
    QObject::connect(&receiver, &QTextBrowser::anchorClicked, [&](const QUrl& url) { opened << url; });
    QDesktopServices::setUrlHandler("file", &receiver, "anchorClicked");
    QDesktopServices::setUrlHandler("https", &receiver, "anchorClicked");

    manager.success("Downloaded", std::nullopt, QUrl::fromLocalFile("/tmp/reports/q3 final.pdf"), "f");
    button("f", "notification_finder_f")->click();
    // Only a local file is ever revealed.
    manager.success("Shared", std::nullopt, QUrl("https://example.com/q3.pdf"), "f");
    button("f", "notification_finder_f")->click();

    QDesktopServices::unsetUrlHandler("file");
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile("/tmp/reports")});
}

TEST_F(NotificationViewTest, TheProgressBarIsClampedAndOnlyThereWithAValue) {
    const std::pair<std::optional<double>, int> cases[] = {
        {1.7, 1000}, {-0.2, 0}, {0.25, 250}, {1.0, 1000}, {std::nan(""), 0}, {std::nullopt, -1},
    };
    for (const auto& [progress, expected] : cases) {
        SCOPED_TRACE(progress ? *progress : -99);
        manager.progress("Uploading", std::nullopt, progress, false, {}, {}, "p");
        auto* bar = container->cardFor("p")->findChild<QProgressBar*>("notification_progress_p");
        if (expected < 0) {
            EXPECT_EQ(bar, nullptr);
            continue;
        }
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->value() * 1000 / bar->maximum(), expected);
    }
    // Other kinds never show a bar, even with a value.
    NotificationItem item = makeItem("p", NotificationType::success);
    item.progress = 0.5;
    manager.show(item);
    EXPECT_EQ(container->cardFor("p")->findChild<QProgressBar*>(), nullptr);
}

TEST_F(NotificationViewTest, MessagesAreCutAtTheirKindsLineLimit) {
    QString longText;
    for (int i = 0; i < 120; ++i)
        longText += QString("word%1 ").arg(i);
    struct Case {
        NotificationType type;
        QString message;
        int lines; // -1: no message line
        bool cut;
    };
    const Case cases[] = {
        {NotificationType::error, longText, 4, true},
        {NotificationType::warning, longText, 2, true},
        {NotificationType::success, longText, 2, true},
        {NotificationType::error, QString(300, QChar('x')), 4, true}, // one long word breaks anywhere
        {NotificationType::error, "short", 1, false},
        {NotificationType::error, "", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.left(20).toStdString() + " " + std::to_string(static_cast<int>(c.type)));
        manager.show(makeItem("m", c.type, "Title", c.message));
        NotificationView* card = container->cardFor("m");
        auto* title = card->findChild<QLabel*>("notification_m");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->accessibleName(), "Title: " + c.message);
        auto* message = card->findChild<QLabel*>("notificationMessage");
        if (c.lines < 0) {
            EXPECT_EQ(message, nullptr);
            continue;
        }
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text().split('\n').size(), c.lines);
        EXPECT_EQ(message->text().endsWith(QChar(0x2026)), c.cut);
        EXPECT_LE(message->sizeHint().width(), NotificationView::cardWidth);
    }
    NotificationItem longTitle = makeItem("m", NotificationType::info, longText);
    manager.show(longTitle);
    EXPECT_EQ(container->cardFor("m")->findChild<QLabel*>("notification_m")->text().split('\n').size(), 2);
}

TEST_F(NotificationViewTest, AtMostFourCardsWithTheNewestNearestTheCorner) {
    for (const QString id : {"1", "2", "3", "4", "5"})
        manager.error("Toast " + id, std::nullopt, id);
    flushDeferredDeletes();
    EXPECT_EQ(cardIds(), (QStringList{"2", "3", "4", "5"}));
    EXPECT_EQ(container->findChildren<NotificationView*>().size(), 4);

    const QList<NotificationView*> cards = container->cards();
    const QRect newest = cards.back()->geometry();
    EXPECT_EQ(newest.right() + 1, host->width() - NotificationContainer::inset);
    EXPECT_EQ(newest.bottom() + 1, host->height() - NotificationContainer::inset);
    for (qsizetype i = 1; i < cards.size(); ++i) {
        EXPECT_EQ(cards[i]->geometry().top() - cards[i - 1]->geometry().bottom() - 1,
                  NotificationContainer::spacing);
        EXPECT_EQ(cards[i]->width(), NotificationView::cardWidth);
    }

    // A host that grows keeps the column in its corner.
    host->resize(1000, 700);
    EXPECT_TRUE(runEventLoopUntil([&] {
        return cards.back()->geometry().bottomRight() + QPoint(1, 1) ==
               QPoint(1000 - NotificationContainer::inset, 700 - NotificationContainer::inset);
    }));
}

TEST_F(NotificationViewTest, AReplacedToastChangesItsCardInPlace) {
    manager.progress("Copying", std::nullopt, 0.2, false, {}, {}, "job");
    manager.error("Other", std::nullopt, "other");
    NotificationView* card = container->cardFor("job");
    manager.success("Copied", QString("12 files"), std::nullopt, "job");
    EXPECT_EQ(container->cardFor("job"), card);
    EXPECT_EQ(cardIds(), (QStringList{"job", "other"}));
    flushDeferredDeletes();
    EXPECT_EQ(card->findChild<QLabel*>("notification_job")->text(), "Copied");
    EXPECT_EQ(card->findChild<QProgressBar*>(), nullptr);
    EXPECT_EQ(buttonNames("job"), QStringList{"notification_dismiss_job"});
}

TEST_F(NotificationViewTest, OnlyTheCardShapesTakeClicks) {
    manager.error("Upper", std::nullopt, "up");
    manager.error("Lower", std::nullopt, "low");
    const QRect upper = container->cardFor("up")->geometry();
    const QRect lower = container->cardFor("low")->geometry();

    EXPECT_EQ(cardAt(upper.center()), container->cardFor("up"));
    EXPECT_EQ(cardAt(lower.center()), container->cardFor("low"));
    const QPoint outside[] = {
        upper.topLeft(),                                // outside the rounded corner
        lower.bottomRight(),                            // likewise
        QPoint(lower.center().x(), upper.bottom() + 4), // the gap between two cards
        QPoint(lower.center().x(), lower.bottom() + 6), // in the shadow below the last card
        QPoint(20, 20),                                 // far away
    };
    for (const QPoint& point : outside) {
        SCOPED_TRACE(point.x() * 10000 + point.y());
        EXPECT_EQ(host->childAt(point), content);
    }

    manager.dismiss("up");
    manager.dismiss("low");
    EXPECT_TRUE(container->isHidden());
    EXPECT_EQ(host->childAt(lower.center()), content);
}

TEST_F(NotificationViewTest, CardsStayAboveContentAddedLater) {
    manager.error("On top", std::nullopt, "top");
    auto* later = new QWidget(host.get());
    later->setGeometry(host->rect());
    later->show();
    const QPoint centre = container->cardFor("top")->geometry().center();
    EXPECT_TRUE(runEventLoopUntil([&] { return cardAt(centre) != nullptr; }));
}

TEST_F(NotificationViewTest, ATimedToastTakesItsCardAlong) {
    manager.success("Saved", std::nullopt, std::nullopt, "s", 0.05);
    ASSERT_NE(container->cardFor("s"), nullptr);
    ASSERT_TRUE(runEventLoopUntil([&] { return container->cards().isEmpty(); }));
    EXPECT_TRUE(container->isHidden());
}

TEST_F(NotificationViewTest, AnimatedChangesSettle) {
    NotificationView::setAnimationsEnabled(true);
    manager.error("First", std::nullopt, "1");
    manager.progress("Second", std::nullopt, 0.5, false, {}, {}, "2");
    const auto settled = [&] {
        for (NotificationView* card : container->cards()) {
            if (card->cardOpacity() < 1 || card->graphicsEffect())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(runEventLoopUntil(settled));
    EXPECT_EQ(container->cards().back()->geometry().bottom() + 1,
              host->height() - NotificationContainer::inset);

    manager.dismiss("2");
    EXPECT_EQ(cardIds(), QStringList{"1"});
    ASSERT_TRUE(runEventLoopUntil([&] {
        flushDeferredDeletes();
        return container->findChildren<NotificationView*>().size() == 1;
    }));
    // The remaining card slides down into the corner.
    ASSERT_TRUE(runEventLoopUntil([&] {
        return container->cards().back()->geometry().bottom() + 1 ==
               host->height() - NotificationContainer::inset;
    }));
}

} // namespace

// Renders a column of the four kinds the way a desktop shows it. The cards must stand out from the
// window behind them; with FERROWYN_SCREENSHOT_DIR set (scripts/screenshot-toasts runs this under
// Xvfb) the picture is kept for a look.
TEST_F(NotificationViewTest, TheToastColumnRendersItsCards) {
    manager.success("Upload complete", QStringLiteral("holiday-photos.zip was uploaded to media-archive."),
                    QUrl::fromLocalFile("/tmp/holiday-photos.zip"), "done");
    manager.warning("Some files were skipped", QStringLiteral("3 files already exist in the destination."),
                    "skipped");
    manager.error("Couldn't delete the folder", QStringLiteral("Access denied. Check your permissions."),
                  "failed");
    manager.progress("Downloading reports", QStringLiteral("12 of 40 files"), 0.3, false, {}, {}, "job");
    flushDeferredDeletes();
    ASSERT_EQ(container->cards().size(), 4);

    const QImage picture = host->grab().toImage();
    const QColor background = picture.pixelColor(5, 5);
    for (NotificationView* card : container->cards()) {
        const QPoint centre = card->geometry().center();
        EXPECT_NE(picture.pixelColor(centre.x(), card->geometry().top() + 8), background)
            << card->notification().title.toStdString();
    }
    if (const char* folder = std::getenv("FERROWYN_SCREENSHOT_DIR")) {
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(folder) + "/toasts.png"));
    }
}
