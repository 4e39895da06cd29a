// The Shared Links history tab on a real settings record: what it shows for no links, for links and
// for a search; opening, copying and removing links; clearing the history; each change stored.

#include "app/services/AppSettingsManager.h"
#include "app/services/UserDefaults.h"
#include "app/sharing/views/SharedLinksSettingsView.h"
#include "browser/ViewModelTestSupport.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

PresignedURLRecord link(const std::string& key, const std::string& url, std::chrono::seconds sinceCreation,
                        double duration = 3600) {
    PresignedURLRecord r;
    r.id = core::Uuid::random();
    r.url = url;
    r.key = key;
    r.fileName = key.substr(key.rfind('/') + 1);
    r.bucketName = "bucket";
    r.connectionName = "Local";
    r.createdAt = std::chrono::system_clock::now() - sinceCreation;
    r.duration = duration;
    r.expirationDate = r.createdAt + std::chrono::seconds(static_cast<long long>(duration));
    return r;
}

class SharedLinksHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(guiApplication(), nullptr);
        path = uniqueConfigPath("history");
        defaults = std::make_unique<UserDefaults>(path);
        settings = std::make_unique<AppSettingsManager>(*defaults);
        // The links the tab opens come here in place of the browser.
        receiver = std::make_unique<QTextBrowser>();
        QObject::connect(receiver.get(), &QTextBrowser::anchorClicked, [this](const QUrl& url) { opened << url; });
        QDesktopServices::setUrlHandler(QStringLiteral("https"), receiver.get(), "anchorClicked");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        view.reset();
        flushDeferredDeletes();
    }
    void store(std::vector<PresignedURLRecord> links) {
        AppSettings s = settings->settings();
        s.sharedLinks = std::move(links);
        settings->setSettings(std::move(s));
        settings->save();
    }
    void show() {
        view = std::make_unique<SharedLinksSettingsView>(
            *settings, [this](std::string_view name, const AnalyticsProperties& properties) {
                events.push_back({std::string(name), properties});
            });
        view->resize(560, 480);
        view->show();
    }
    template <typename T> T* part(const char* name) { return view->findChild<T*>(QString::fromLatin1(name)); }
    QString boxPage() {
        for (auto* stack : view->findChildren<QStackedWidget*>())
            return stack->currentWidget()->objectName();
        return {};
    }
    std::vector<std::string> rowKeys() {
        std::vector<std::string> keys;
        for (SharedLinkRow* row : view->rows())
            keys.push_back(*row->link().key);
        return keys;
    }
    // What a fresh read of the defaults file holds.
    std::vector<std::string> storedKeys() {
        UserDefaults reread(path);
        AppSettingsManager again(reread);
        std::vector<std::string> keys;
        for (const auto& r : again.settings().sharedLinks)
            keys.push_back(*r.key);
        return keys;
    }
    QToolButton* button(SharedLinkRow* row, const char* name) {
        return row->findChild<QToolButton*>(QString::fromLatin1(name));
    }

    QString path;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppSettingsManager> settings;
    std::unique_ptr<SharedLinksSettingsView> view;
    std::vector<RecordedEvent> events;
    std::unique_ptr<QTextBrowser> receiver;
    QList<QUrl> opened;
};

} // namespace

TEST_F(SharedLinksHistoryTest, AnEmptyHistorySaysSo) {
    show();
    EXPECT_FALSE(part<QPushButton>("clearSharedLinksHistoryButton")->isVisible());
    EXPECT_FALSE(part<QWidget>("sharedLinksNote")->isVisible());
    EXPECT_FALSE(part<QLineEdit>("searchSharedLinksField")->isVisible());
    EXPECT_EQ(boxPage(), QStringLiteral("sharedLinksEmpty"));
    EXPECT_TRUE(view->rows().isEmpty());
}

TEST_F(SharedLinksHistoryTest, RowsSearchOpenCopyAndExpiry) {
    store({link("photos/new.jpg", "https://s3.example/new?X-Amz-Signature=1", std::chrono::seconds(10)),
           link("docs/Old Report.pdf", "https://s3.example/old?X-Amz-Signature=2", std::chrono::hours(3))});
    show();
    // The expired link loses its signed query as soon as the history looks at it, which rebuilds the
    // rows: each row is found again wherever it is used below.
    const auto row = [&](int i) -> SharedLinkRow* {
        const auto rows = view->rows();
        return i < rows.size() ? rows[i] : nullptr;
    };
    ASSERT_TRUE(runEventLoopUntil([&] { return row(1) && row(1)->link().url == "https://s3.example/old"; }));
    EXPECT_TRUE(part<QPushButton>("clearSharedLinksHistoryButton")->isVisible());
    EXPECT_TRUE(part<QWidget>("sharedLinksNote")->isVisible());
    EXPECT_EQ(rowKeys(), (std::vector<std::string>{"photos/new.jpg", "docs/Old Report.pdf"}));
    EXPECT_EQ(view->findChildren<QFrame*>(QStringLiteral("sharedLinkDivider")).size(), 1);

    // The old link has expired and says so; the new one says when it expires.
    const auto expiry = [](SharedLinkRow* shown) {
        return shown->findChild<QLabel*>(QStringLiteral("sharedLinkExpiry"))->text();
    };
    EXPECT_TRUE(expiry(row(0)).startsWith(QStringLiteral("Expires: "))) << expiry(row(0)).toStdString();
    EXPECT_EQ(expiry(row(1)), QStringLiteral("Expired (1 hour)"));
    EXPECT_EQ(row(1)->findChild<QLabel*>(QStringLiteral("sharedLinkLocation"))->text(),
              QStringLiteral("Local / bucket / docs/Old Report.pdf"));

    // A click on the link opens it, signed as it was made.
    QLabel* url = row(0)->findChild<QLabel*>(QStringLiteral("sharedLinkURL"));
    QTest::mouseClick(url, Qt::LeftButton, {}, QPoint(5, url->height() / 2));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded), QStringLiteral("https://s3.example/new?X-Amz-Signature=1"));
    EXPECT_EQ(events.back().name, "share_link.open_history_item");

    // Copy: the link on the clipboard, a checkmark, then the copy symbol again. An expired row gives the
    // object's address alone: its signature is no longer kept.
    for (const auto& [i, copied] : std::vector<std::pair<int, QString>>{
             {0, QStringLiteral("https://s3.example/new?X-Amz-Signature=1")},
             {1, QStringLiteral("https://s3.example/old")}}) {
        SCOPED_TRACE(i);
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(button(row(i), "copySharedLinkButton"), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), copied);
        EXPECT_TRUE(row(i)->isCopied());
        EXPECT_EQ(events.back().name, "share_link.copy_history_item");
        EXPECT_TRUE(runEventLoopUntil([&] { return !row(i)->isCopied(); }, 5000));
    }

    // Search: capitals find lower case; nothing found says so and keeps the search.
    auto* search = part<QLineEdit>("searchSharedLinksField");
    QTest::keyClicks(search, QStringLiteral("REPORT"));
    EXPECT_EQ(rowKeys(), (std::vector<std::string>{"docs/Old Report.pdf"}));
    EXPECT_TRUE(view->findChildren<QFrame*>(QStringLiteral("sharedLinkDivider")).isEmpty());
    EXPECT_EQ(events.back().name, "share_link.search_history");
    EXPECT_EQ(events.back().properties, (AnalyticsProperties{{"query_length", std::int64_t{6}}}));
    QTest::keyClicks(search, QStringLiteral("zzz"));
    EXPECT_EQ(boxPage(), QStringLiteral("sharedLinksNoResults"));
    EXPECT_TRUE(part<QPushButton>("clearSharedLinksHistoryButton")->isVisible());
    EXPECT_TRUE(search->isVisible());
    search->clear();
    EXPECT_EQ(rowKeys().size(), 2u);
}

TEST_F(SharedLinksHistoryTest, RemovingAndClearingAreStored) {
    PresignedURLRecord first = link("a.txt", "https://s3.example/same", std::chrono::seconds(1));
    PresignedURLRecord second = link("b.txt", "https://s3.example/same", std::chrono::seconds(2));
    PresignedURLRecord third = link("c.txt", "https://s3.example/c", std::chrono::seconds(3));
    store({first, second, third});
    show();

    // Deleting removes only that record, even beside another with the same link.
    QTest::mouseClick(button(view->rows()[1], "deleteSharedLinkButton"), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return view->rows().size() == 2; }));
    EXPECT_EQ(rowKeys(), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(events.back().name, "share_link.delete_history_item");
    EXPECT_EQ(storedKeys(), (std::vector<std::string>{"a.txt", "c.txt"}));

    // A link made meanwhile appears at the top.
    std::vector<PresignedURLRecord> links = settings->settings().sharedLinks;
    links.insert(links.begin(), link("new.txt", "https://s3.example/new", std::chrono::seconds(0)));
    store(links);
    EXPECT_EQ(rowKeys(), (std::vector<std::string>{"new.txt", "a.txt", "c.txt"}));

    QTest::mouseClick(part<QPushButton>("clearSharedLinksHistoryButton"), Qt::LeftButton);
    EXPECT_EQ(events.back().name, "share_link.clear_history");
    EXPECT_EQ(boxPage(), QStringLiteral("sharedLinksEmpty"));
    EXPECT_TRUE(storedKeys().empty());
}
