/*
 * Drives the connection diagnostics window through real clicks and key presses, and checks what
 * the list, the detail column, the clipboard and the written files then hold. Helpers build
 * attempts relative to a fixed "now", and a test puts them into the log manager, whose changes the
 * open window follows without being reopened. Hooks set in open() collect the recorded events and
 * answer the save dialog at once, so results can be checked straight after a click. The manager
 * reads its defaults and the window refers to the manager, so they are built in that order and
 * taken down in reverse.
 */
#include "app/diagnostics/views/ConnectionLogView.h"
#include "app/diagnostics/ConnectionAttempt.h"
#include "app/diagnostics/ConnectionLogManager.h"
#include "app/services/NotificationManager.h"
#include "app/services/UserDefaults.h"
#include "services/GuiTestApplication.h"
#include "support/Process.h"
#include "support/TempHome.h"

#include <QClipboard>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace ferrowyn;
using namespace std::chrono_literals;
using Date = std::chrono::system_clock::time_point;
using Status = ConnectionLogEntry::LogStatus;
using Filter = ConnectionLogView::StatusFilter;

namespace {

// Saturday 2026-03-14 15:00:00 UTC: "now" for every window here.
const Date now(std::chrono::seconds(1773500400));

// Pins locale, time zone, clock and version texts so that the results do not depend on the
// machine. The window gets this function as its provider, and the tests pass the same context to
// the text functions, which is why copied and exported texts can be compared for full equality.
ConnectionDiagnosticsText::Context fixedContext() {
    ConnectionDiagnosticsText::Context context;
    context.locale = QLocale(QStringLiteral("en_US"));
    context.timeZone = QTimeZone(QByteArray("UTC"));
    context.now = now;
    context.appVersion = QStringLiteral("0.1.0");
    context.buildNumber = QStringLiteral("unknown");
    return context;
}

// The headers are listed out of alphabetical order on purpose of use: the detail test expects them
// sorted. The duration 0.1239 is in seconds and sits just below 124 ms, so it tells cutting from
// rounding.
ConnectionLogRequest request(std::string operation, std::string method, std::string path,
                             std::optional<int> status, std::optional<std::string> code = std::nullopt,
                             std::optional<std::string> message = std::nullopt) {
    ConnectionLogRequest r;
    r.id = core::Uuid::random();
    r.timestamp = now - 1h;
    r.operation = std::move(operation);
    r.method = std::move(method);
    r.path = std::move(path);
    r.requestHeaders = {{"x-amz-date", "Masked"}, {"Host", "127.0.0.1"}, {"Authorization", "Masked"}};
    r.responseStatusCode = status;
    r.errorCode = std::move(code);
    r.errorMessage = std::move(message);
    r.duration = 0.1239;
    return r;
}

ConnectionAttempt attempt(std::string name, Date when, std::optional<bool> success,
                          std::vector<ConnectionLogRequest> requests = {},
                          std::vector<std::string> steps = {}) {
    ConnectionAttempt a;
    a.id = core::Uuid::random();
    a.timestamp = when;
    a.connectionName = std::move(name);
    a.provider = "MinIO";
    a.endpoint = "http://127.0.0.1:9000";
    a.region = "us-east-1";
    a.isSuccessful = success;
    a.logs.push_back({core::Uuid::random(), when, "Connection attempt started", Status::info, {}});
    // Steps follow the opening entry and are moved out of the by-value parameter. Their text
    // reaches the log entries alone, not the requests, so a search that finds it must have looked
    // through the log.
    for (std::string& step : steps)
        a.logs.push_back({core::Uuid::random(), when, std::move(step), Status::info, "only in the log"});
    a.requests = std::move(requests);
    return a;
}

// Each test gets a new fixture object, hence an empty event list and its own log. A test fills the
// log first and then calls open(); the lookup helpers below go through the view and need it to
// exist.
class ConnectionLogViewTest : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The counter gives every test its own settings file. With a shared file, attempts stored
        // by one test would be loaded by the manager of the next.
        defaults = std::make_unique<UserDefaults>(
            QString::fromStdString(test::TempHome::current()->configHome() + "/Ferrowyn/view-" +
                                   std::to_string(counter++) + ".conf"));
        log = std::make_unique<ConnectionLogManager>(*defaults);
        folder = test::makeTemporaryDirectory("ferrowyn-diagnostics-view");
    }

    void TearDown() override {
        // The view goes first because it was built on *log, and the log goes before the defaults
        // it was built on. All three are gone before the base class takes down its part.
        view.reset();
        log.reset();
        defaults.reset();
        test::removeTree(folder);
        GuiTest::TearDown();
    }

    // May be called again within a test: the new window is built before the assignment destroys
    // the former one, so references and child pointers taken from the earlier window are invalid
    // afterwards. The hooks are in place before the window is shown.
    ConnectionLogView& open(std::optional<QString> name = std::nullopt) {
        view = std::make_unique<ConnectionLogView>(*log, &notifications, std::move(name));
        view->setContextProvider(fixedContext);
        // Event names pile up until a test clears them, while only the properties of the latest
        // event are kept. Properties must therefore be checked before the next action that records
        // something.
        view->setEventRecorder([this](std::string_view event, const AnalyticsProperties& properties) {
            events.emplace_back(event);
            lastProperties = properties;
        });
        view->setSaveLocationChooser(
            [this](QWidget*, const QString& proposed, std::function<void(const QString&)> done) {
                // Calls done before returning, so an export has run to its end when the mouse
                // click returns. This means saveTarget has to be set before the click.
                proposedNames.push_back(proposed);
                done(saveTarget);
            });
        view->show();
        return *view;
    }

    // Searches the whole tree under the view by object name and type, and returns null if nothing
    // matches. Hidden widgets are found too, so a null result shows that a widget is absent, not
    // merely invisible.
    template <typename W> W* child(const char* name) const {
        return view->findChild<W*>(QString::fromLatin1(name));
    }

    QListWidget* list() const { return child<QListWidget>("connectionLogsAttemptList"); }

    // The list as shown: group titles and row names, in order; a selected row is marked "*".
    std::vector<std::string> shownRows() const {
        std::vector<std::string> rows;
        for (int i = 0; i < list()->count(); ++i) {
            QListWidgetItem* item = list()->item(i);
            // Group titles and attempts share one list widget. The first user role is 1 for an
            // attempt, the next holds its id, and the one after that the text to show.
            const bool isRow = item->data(Qt::UserRole).toInt() == 1;
            std::string text = item->data(Qt::UserRole + 2).toString().toStdString();
            if (isRow && item->isSelected())
                text += "*";
            // The two leading blanks keep an attempt apart from a group title of the same text: a
            // selected "Work" is returned as "  Work*", a title as plain "Today".
            rows.push_back(isRow ? "  " + text : text);
        }
        return rows;
    }

    // Only a row that is currently listed can be clicked; an attempt hidden by a filter or search
    // makes the test fail here. The function returns right after the click, so item pointers are
    // not used once the click has been handled.
    void clickRow(const core::Uuid& id) {
        for (int i = 0; i < list()->count(); ++i) {
            QListWidgetItem* item = list()->item(i);
            if (item->data(Qt::UserRole + 1).toString().toStdString() == id.toString()) {
                // Scrolling has to come before the rectangle is read: the rectangle is relative to
                // the viewport, and a row outside it could not receive the click.
                list()->scrollToItem(item);
                QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                                  list()->visualItemRect(item).center());
                return;
            }
        }
        ADD_FAILURE() << "no row for " << id.toString();
    }

    // Relies on the list being a direct page of the stacked widget. The list can be found even
    // when another page is in front, so this also works for the empty pages.
    QString listPage() const {
        auto* stack = qobject_cast<QStackedWidget*>(list()->parentWidget());
        return stack->currentWidget()->objectName();
    }

    // Reports which sections exist, in the fixed order of the names below and not in their order
    // on screen. Without an attempt panel the result is empty.
    std::vector<QString> sectionTitles() const {
        std::vector<QString> titles;
        QWidget* panel = child<QWidget>("connectionLogsAttemptPanel");
        if (!panel)
            return titles;
        for (const char* name :
             {"connectionLogsSuggestedFix", "connectionLogsChecks", "connectionLogsRecentFailures",
              "connectionLogsProviderProfile", "connectionLogsRawDetails"}) {
            // The first 14 characters are the shared prefix "connectionLogs", so
            // "connectionLogsChecks" becomes "Checks".
            if (panel->findChild<QWidget*>(QString::fromLatin1(name)))
                titles.push_back(QString::fromLatin1(name).mid(14));
        }
        return titles;
    }

    // Static because the fixture object is new for each test; an ordinary member would start at 0
    // again and give every test the same file name.
    static inline int counter = 0;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ConnectionLogManager> log;
    // The view is given a pointer to this object. It is declared before the view, so it would
    // outlive it even if the view were left to the destructor.
    NotificationManager notifications;
    std::unique_ptr<ConnectionLogView> view;
    std::vector<std::string> events;
    AnalyticsProperties lastProperties;
    std::vector<QString> proposedNames;
    QString saveTarget;
    std::string folder;
};

} // namespace

TEST_F(ConnectionLogViewTest, OpenedForAConnectionItSelectsItsNewestFailedAttempt) {
    // Two rules are tested together: "Test: Work" counts as a match for "Work", and a failed match
    // from 20 minutes ago wins over a successful one from 10 minutes ago. "Home" is newer than
    // both and failed, but its name does not match.
    const ConnectionAttempt newestOk = attempt("Work", now - 10min, true);
    const ConnectionAttempt olderFailed = attempt("Test: Work", now - 20min, false);
    const ConnectionAttempt other = attempt("Home", now - 5min, false);
    log->setAttempts({other, newestOk, olderFailed});

    open(QStringLiteral("Work"));
    EXPECT_EQ(view->selectedAttemptID(), olderFailed.id);
    // Both Work attempts read the same here because the "Test: " marker is dropped from the row
    // name. The star on the last one shows that the older, failed attempt is selected.
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"Today", "  Home", "  Work", "  Work*"}));

    struct Case {
        std::optional<QString> name;
        std::vector<ConnectionAttempt> attempts;
        std::optional<core::Uuid> expected;
    };
    const ConnectionAttempt running = attempt("Work", now - 1min, std::nullopt);
    // The lists run from newest to oldest, as they do in the log. A missing name and an empty one
    // both give no preference, and a running attempt does not count as failed: it loses to the
    // older failure in the fourth case.
    const std::vector<Case> cases{
        {std::nullopt, {other, newestOk}, std::nullopt},
        {QString(), {other, newestOk}, std::nullopt},
        {QStringLiteral("Work"), {running, newestOk}, running.id}, // nothing failed: the newest match
        {QStringLiteral("Work"), {running, newestOk, olderFailed}, olderFailed.id},
        {QStringLiteral("work"), {newestOk}, std::nullopt}, // names compare exactly
        {QStringLiteral("Nobody"), {other}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionLogView::preferredAttempt(c.attempts, c.name), c.expected);

    // Without a name the newest attempt is selected; with an empty log nothing is.
    open();
    // preferredAttempt gives no result without a name, as the table above shows, so falling back
    // to the newest attempt is done by the window itself.
    EXPECT_EQ(view->selectedAttemptID(), other.id);
    // Empties the log under the open window. The checks that follow need no event loop turn, so
    // list, selection and buttons must have been updated by the time setAttempts returns.
    log->setAttempts({});
    EXPECT_FALSE(view->selectedAttemptID());
    EXPECT_EQ(listPage(), "connectionLogsEmptyLog");
    EXPECT_NE(child<QWidget>("connectionLogsNoSelection"), nullptr);
    EXPECT_TRUE(child<QWidget>("connectionLogsNoSelection")->isVisible());
    EXPECT_FALSE(child<QPushButton>("connectionLogsExportAllButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("connectionLogsClearAllButton")->isEnabled());
}

TEST_F(ConnectionLogViewTest, FiltersSearchAndDayGroupsShapeTheListButNotTheSelection) {
    // Counted from Saturday 15:00, the four attempts fall on four different days: 30 minutes back
    // is Saturday 14:30, 26 hours back is Friday 13:00, 50 hours back is Thursday 13:00, and 30
    // hours ahead is Sunday 21:00.
    const ConnectionAttempt denied =
        attempt("Archive", now - 30min, false,
                {request("List buckets", "GET", "/", 403, "AccessDenied", "Access Denied")});
    const ConnectionAttempt ok = attempt("Photos", now - 26h, true);
    const ConnectionAttempt running =
        attempt("Backups", now - 50h, std::nullopt, {}, {"Resolving dns-only-here"});
    const ConnectionAttempt keys =
        attempt("Keys", now + 30h, false, {request("List buckets", "GET", "/", 401)});
    log->setAttempts({keys, denied, ok, running});
    open();
    const core::Uuid selected = *view->selectedAttemptID();
    EXPECT_EQ(selected, keys.id);
    // An attempt dated in the future is neither today nor yesterday and lands under "Earlier". It
    // is first in the log and so selected, although its row is near the bottom; within the group
    // the order of the log is kept.
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"Today", "  Archive", "Yesterday", "  Photos", "Earlier",
                                                     "  Keys*", "  Backups"}));

    QTest::mouseClick(child<QPushButton>("connectionLogsFilterFailed"), Qt::LeftButton);
    EXPECT_EQ(view->statusFilter(), Filter::failed);
    EXPECT_EQ(events.back(), "connection_logs.filter");
    EXPECT_EQ(lastProperties.at("filter"), AnalyticsValue("Failed"));
    // The running "Backups" attempt is missing here and from the Success list below: an attempt
    // without a result is shown under All only.
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"Today", "  Archive", "Earlier", "  Keys*"}));
    QTest::mouseClick(child<QPushButton>("connectionLogsFilterSuccess"), Qt::LeftButton);
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"Yesterday", "  Photos"}));
    EXPECT_EQ(view->selectedAttemptID(), selected); // hidden, still shown in the detail column
    EXPECT_NE(child<QWidget>("connectionLogsAttemptPanel"), nullptr);
    QTest::mouseClick(child<QPushButton>("connectionLogsFilterAll"), Qt::LeftButton);

    // One event per keystroke; the query is trimmed and lower-cased.
    events.clear();
    QLineEdit* search = child<QLineEdit>("connectionLogsSearchField");
    QTest::keyClicks(search, "ACCESSDENIED");
    EXPECT_EQ(events.size(), 12u);
    EXPECT_EQ(lastProperties.at("length"), AnalyticsValue(12));
    // The match comes from the error code "AccessDenied" once case is ignored. The message "Access
    // Denied" has a blank in it and would not contain the query.
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"Today", "  Archive"}));
    // The event describes the text as typed, length 3 and not empty, while the search uses the
    // trimmed text, which is empty and matches everything: 3 group titles and 4 attempts make the
    // 7 rows.
    view->setSearchText(QStringLiteral("   "));
    EXPECT_EQ(lastProperties.at("is_empty"), AnalyticsValue(false));
    EXPECT_EQ(lastProperties.at("length"), AnalyticsValue(3));
    EXPECT_EQ(shownRows().size(), 7u);
    // The request of "Keys" has status 401 but neither a code nor a message, so these words can
    // only come from the diagnosis worked out for the attempt.
    view->setSearchText(QStringLiteral("invalid cred")); // the diagnosis title only
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"Earlier", "  Keys*"}));
    view->setSearchText(QStringLiteral("dns-only-here")); // a step of the log only
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"Earlier", "  Backups"}));
    // All four attempts have this region, so searching it by mistake would list them all. The page
    // shown is the one for no matches, not the one for an empty log.
    view->setSearchText(QStringLiteral("us-east-1")); // the region is not searched
    EXPECT_EQ(listPage(), "connectionLogsNoMatches");
    EXPECT_EQ(view->selectedAttemptID(), selected);
    view->setSearchText(QString());

    // The search was emptied just before, which brings the row back for the click. Comparing the
    // whole event list also proves that selecting a row records one event and no more.
    events.clear();
    clickRow(ok.id);
    EXPECT_EQ(view->selectedAttemptID(), ok.id);
    EXPECT_EQ(events, std::vector<std::string>{"connection_logs.select_attempt"});

    // A running attempt: grey dot, the pending diagnosis and its fix.
    clickRow(running.id);
    // Widgets passed to deleteLater stay children of the window until the deletion is processed.
    // Flushing first keeps the lookups by name from meeting a header that is already on its way
    // out.
    test::flushDeferredDeletes();
    QWidget* header = child<QWidget>("connectionLogsAttemptHeader");
    ASSERT_NE(header, nullptr);
    QStringList dots;
    // Only widgets that carry the attemptState property are collected. The comparison with a
    // one-element list therefore checks the number of dots as well as the state.
    for (QWidget* widget : header->findChildren<QWidget*>()) {
        if (widget->property("attemptState").isValid())
            dots << widget->property("attemptState").toString();
    }
    EXPECT_EQ(dots, QStringList{"running"});
    EXPECT_EQ(child<QLabel>("connectionLogsAttemptTitle")->text(), "Pending");
    EXPECT_NE(child<QWidget>("connectionLogsSuggestedFix"), nullptr);

    const auto context = fixedContext();
    EXPECT_EQ(ConnectionLogView::rowTimeLabel(now - 30min, context), "14:30");
    EXPECT_EQ(ConnectionLogView::rowTimeLabel(now - 26h, context), "Yesterday");
    // 30 hours ahead is 21:00 on March 15. Only a time on the current day is shown as a clock
    // time; this one gets its date, as does the one 50 hours back.
    EXPECT_EQ(ConnectionLogView::rowTimeLabel(now + 30h, context), "Mar 15");
    EXPECT_EQ(ConnectionLogView::rowTimeLabel(now - 50h, context), "Mar 12");
    // The marker is removed wherever it stands in the name, not just at the front.
    EXPECT_EQ(ConnectionLogView::rowName(attempt("My Test: Box", now, true)), "My Box");
}

TEST_F(ConnectionLogViewTest, TheDetailShowsItsSectionsAndTheCapturedRequests) {
    const ConnectionLogRequest first = request("List buckets", "GET", "/", 200);
    // The first request succeeded and this one ended in 404, so the title "Bucket not found" below
    // has to come from the request that failed, not from the first in the list.
    const ConnectionLogRequest second =
        request("Validate bucket", "HEAD", "/photos", 404, std::nullopt, "Not Found");
    const ConnectionAttempt failed = attempt("Archive", now - 1h, false, {first, second});
    const ConnectionAttempt ok = attempt("Photos", now - 2h, true);
    log->setAttempts({failed, ok});
    std::vector<S3RequestFailureRecord> failures;
    // 25 records, five more than the 20 rows expected below, so the limit on recent failures is
    // reached. Their key joins the endpoint and region of the attempts built here.
    for (int i = 0; i < 25; ++i) {
        failures.push_back({core::Uuid::random(),
                            now - std::chrono::minutes(i),
                            "http://127.0.0.1:9000|us-east-1",
                            "listBuckets",
                            "SlowDown",
                            503,
                            "REQ",
                            {},
                            {}});
    }
    log->setRequestFailures(failures);
    open();

    EXPECT_EQ(sectionTitles(), (std::vector<QString>{"SuggestedFix", "Checks", "RecentFailures",
                                                     "ProviderProfile", "RawDetails"}));
    EXPECT_EQ(child<QLabel>("connectionLogsAttemptTitle")->text(), "Bucket not found");
    EXPECT_EQ(view->findChildren<QWidget*>("connectionLogsFailureRow").size(), 20);
    const auto checks = child<QWidget>("connectionLogsChecks")->findChildren<QLabel*>();
    EXPECT_EQ(child<QWidget>("connectionLogsCheckBucket")->property("checkState"), "failed");
    std::vector<QString> symbols;
    for (QLabel* label : checks) {
        if (label->property("symbolName").isValid())
            symbols.push_back(label->property("symbolName").toString());
    }
    // Labels without a symbolName are skipped, which leaves one symbol per check. A single cross
    // between two plain circles shows that the one failure does not mark its neighbours.
    EXPECT_EQ(symbols, (std::vector<QString>{"circle", "xmark.circle.fill", "circle"}));
    EXPECT_EQ(child<QPushButton>("connectionLogsCopyDiagnosticsButton")->property("symbolName"),
              "doc.on.doc");

    // The first request is selected; a click on the second selects it and shows its cards.
    EXPECT_EQ(view->selectedRequestID(), first.id);
    auto rows = view->findChildren<QWidget*>("connectionLogsRequestRow");
    ASSERT_EQ(rows.size(), 2);
    events.clear();
    // The row pointers are used for this click and not after it. The flush that follows lets
    // replaced widgets go, so the response card looked up next is the one of the second request.
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, rows[1]->rect().center());
    test::flushDeferredDeletes();
    EXPECT_EQ(events, std::vector<std::string>{"connection_logs.select_request"});
    EXPECT_EQ(view->selectedRequestID(), second.id);
    QWidget* response = child<QWidget>("connectionLogsCardResponse");
    ASSERT_NE(response, nullptr);
    QStringList texts;
    for (QLabel* label : response->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("Not Found"));
    EXPECT_TRUE(texts.contains("Not captured")); // no response headers
    EXPECT_TRUE(texts.contains("404"));
    QStringList headers;
    for (QWidget* row :
         child<QWidget>("connectionLogsCardRequest")->findChildren<QWidget*>("connectionLogsHeaderRow"))
        headers << row->property("headerName").toString();
    // Sorted by name, unlike the order in which request() lists them; capitals come before small
    // letters, which puts "x-amz-date" last.
    EXPECT_EQ(headers, (QStringList{"Authorization", "Host", "x-amz-date"}));

    // Closing "Raw details" keeps it closed for the next attempt; a successful one has no fix section.
    child<QToolButton>("connectionLogsRawDetailsToggle")->click();
    test::flushDeferredDeletes();
    EXPECT_FALSE(view->rawDetailsExpanded());
    EXPECT_EQ(events.back(), "connection_logs.toggle_raw_details");
    clickRow(ok.id);
    test::flushDeferredDeletes();
    // A lookup finds hidden widgets as well, so null means that the content of the closed section
    // does not exist for the new attempt. The section itself is still listed below.
    EXPECT_EQ(child<QWidget>("connectionLogsRawDetailsContent"), nullptr);
    EXPECT_EQ(sectionTitles(),
              (std::vector<QString>{"Checks", "RecentFailures", "ProviderProfile", "RawDetails"}));
    child<QToolButton>("connectionLogsRawDetailsToggle")->click();
    test::flushDeferredDeletes();
    QStringList raw;
    for (QLabel* label : child<QWidget>("connectionLogsRawDetailsContent")->findChildren<QLabel*>())
        raw << label->text();
    // This attempt was built without requests. The content must then hold exactly one label, the
    // placeholder, and no cards.
    EXPECT_EQ(raw, QStringList{"No request captured for this attempt"});

    EXPECT_EQ(ConnectionLogView::statusText(std::nullopt), "-");
    // 0.1239 s is 123.9 ms; the fraction is cut off, since rounding would give 124.
    EXPECT_EQ(ConnectionLogView::durationText(0.1239), "123 ms");
    EXPECT_EQ(ConnectionLogView::durationText(std::nullopt), "-");
}

TEST_F(ConnectionLogViewTest, CopyAndExportHandOutTheTextsAndAFailedExportSaysSo) {
    const ConnectionAttempt failed =
        attempt("Archive", now - 1h, false, {request("List buckets", "GET", "/", 403, "AccessDenied")});
    log->setAttempts({failed});
    open();

    // Puts other text on the clipboard first, so a button that copies nothing cannot pass on what
    // was left there.
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
    QTest::mouseClick(child<QPushButton>("connectionLogsCopyDiagnosticsButton"), Qt::LeftButton);
    EXPECT_EQ(events.back(), "connection_logs.copy_attempt");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              ConnectionDiagnosticsText::diagnosticsText(failed, *log, fixedContext()));

    saveTarget = QString::fromStdString(folder + "/one.txt");
    QTest::mouseClick(child<QPushButton>("connectionLogsExportAttemptButton"), Qt::LeftButton);
    EXPECT_EQ(events.back(), "connection_logs.export_attempt");
    // The proposed name holds the first eight characters of the attempt id, the part before its
    // first hyphen.
    EXPECT_EQ(proposedNames.back(), QStringLiteral("connection-diagnostic-%1.txt")
                                        .arg(QString::fromStdString(failed.id.toString().substr(0, 8))));
    QFile one(saveTarget);
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    EXPECT_EQ(one.readAll().toStdString(),
              ConnectionDiagnosticsText::diagnosticsText(failed, *log, fixedContext()));

    saveTarget = QString::fromStdString(folder + "/all.txt");
    QTest::mouseClick(child<QPushButton>("connectionLogsExportAllButton"), Qt::LeftButton);
    EXPECT_EQ(events.back(), "connection_logs.export_all");
    EXPECT_EQ(proposedNames.back(), "ferrowyn-connection-diagnostics.txt");
    QFile all(saveTarget);
    ASSERT_TRUE(all.open(QIODevice::ReadOnly));
    EXPECT_EQ(all.readAll().toStdString(), ConnectionDiagnosticsText::report(*log, fixedContext()));
    // Checked after two successful exports: success stays silent, so the toast counted below can
    // only belong to the failed one.
    EXPECT_TRUE(notifications.notifications().isEmpty());

    // A folder that does not exist: nothing is written, and a toast says so.
    saveTarget = QString::fromStdString(folder + "/missing/all.txt");
    QTest::mouseClick(child<QPushButton>("connectionLogsExportAllButton"), Qt::LeftButton);
    // Stops the test unless there is exactly one toast, because front() on an empty list is not
    // allowed.
    ASSERT_EQ(notifications.notifications().size(), 1);
    EXPECT_EQ(notifications.notifications().front().title, "Export failed");
    EXPECT_FALSE(QFile::exists(saveTarget));
}

TEST_F(ConnectionLogViewTest, ClearAllAsksFirstThenEmptiesTheLog) {
    log->setAttempts({attempt("Archive", now - 1h, false), attempt("Photos", now - 2h, true)});
    log->setRequestFailures(
        {{core::Uuid::random(), now, "aws|us-east-1", "listBuckets", {}, {}, {}, {}, {}}});
    open();

    // Runs one round: open the alert, check it, press the named button. The click on Clear all
    // must return while the alert is still open, so the alert may not block. ASSERT_NE leaves only
    // this lambda, not the test around it.
    const auto answer = [this](const QString& button) {
        QTest::mouseClick(child<QPushButton>("connectionLogsClearAllButton"), Qt::LeftButton);
        EXPECT_TRUE(view->showingClearAlert());
        auto* alert = child<QMessageBox>("connectionLogsClearAlert");
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(),
                  "Are you sure you want to clear all connection diagnostics? This action cannot be undone.");
        // If no button has exactly this text, nothing is pressed and the check after the loop
        // fails because the alert is still up.
        for (QAbstractButton* b : alert->buttons()) {
            if (b->text() == button)
                b->click();
        }
        EXPECT_FALSE(view->showingClearAlert());
        // Lets the closed alert be deleted, so that the second round finds its own alert under the
        // same object name.
        test::flushDeferredDeletes();
    };

    // Cancel comes first while the log still has both attempts; the other way round, an unchanged
    // log would prove nothing.
    answer(QStringLiteral("Cancel"));
    EXPECT_EQ(events,
              (std::vector<std::string>{"connection_logs.clear_prompt", "connection_logs.clear_cancel"}));
    EXPECT_EQ(log->attempts().size(), 2u);

    answer(QStringLiteral("Clear"));
    EXPECT_EQ(events.back(), "connection_logs.clear_confirm");
    EXPECT_TRUE(log->attempts().empty());
    EXPECT_TRUE(log->requestFailures().empty());
    EXPECT_FALSE(view->selectedAttemptID());
    EXPECT_FALSE(view->selectedRequestID());
    EXPECT_EQ(listPage(), "connectionLogsEmptyLog");
    EXPECT_TRUE(child<QWidget>("connectionLogsNoSelection")->isVisible());
    EXPECT_FALSE(child<QPushButton>("connectionLogsExportAllButton")->isEnabled());

    // An attempt recorded while the window is open appears and is selected.
    log->setClock([] { return now; });
    const core::Uuid id = log->startAttempt("Live", "MinIO", "http://127.0.0.1:9000", "us-east-1");
    log->finishAttempt(id, true);
    EXPECT_EQ(view->selectedAttemptID(), id);
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"Today", "  Live*"}));
}

TEST_F(ConnectionLogViewTest, AnUnreadableStoredLogIsReportedInTheWindow) {
    open();
    // Tests the label's own hidden flag, which does not depend on whether the window around it is
    // on screen.
    EXPECT_TRUE(child<QLabel>("connectionLogsUnreadableNotice")->isHidden());

    // The JSON breaks off inside the first object and cannot be parsed. The stored text is read
    // when a manager is built, so a new manager is needed to see it.
    defaults->setText(QString::fromLatin1(ConnectionLogManager::attemptsKey), QStringLiteral("[{\"id\": 1"));
    // The view refers to the current manager and has to go before that manager is replaced.
    view.reset();
    log = std::make_unique<ConnectionLogManager>(*defaults);
    open();
    EXPECT_FALSE(child<QLabel>("connectionLogsUnreadableNotice")->isHidden());
    EXPECT_EQ(listPage(), "connectionLogsEmptyLog");
}

// With FERROWYN_SCREENSHOT_DIR set (scripts/screenshot-diagnostics runs this under Xvfb) the window
// with a failed and a successful attempt is saved for a look.
TEST_F(ConnectionLogViewTest, TheWindowRendersForAScreenshot) {
    // "hicolor" is the bare fallback theme, so without a real theme the icons could be missing
    // from the picture. A theme that is already set is left alone.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    ConnectionLogRequest denied = request("List buckets", "GET", "/", 403, "AccessDenied",
                                          "Access denied. Check that your credentials may list buckets.");
    denied.responseBody = "<?xml version=\"1.0\"?>\n<Error>\n  <Code>AccessDenied</Code>\n  <Message>Access "
                          "Denied</Message>\n  <RequestId>17C2A8E4F5B1D3A9</RequestId>\n</Error>";
    const ConnectionAttempt failed = attempt("Test: Media archive", now - 12min, false,
                                             {denied, request("Validate bucket", "HEAD", "/photos", 200)});
    const ConnectionAttempt ok =
        attempt("Personal", now - 26h, true, {request("List buckets", "GET", "/", 200)});
    const ConnectionAttempt running = attempt("Backups", now - 3min, std::nullopt);
    log->setAttempts({running, failed, ok});
    // One record has code, status, request id and server, the other just a message, so the picture
    // shows both a full and a sparse failure row.
    log->setRequestFailures({{core::Uuid::random(),
                              now - 14min,
                              "http://127.0.0.1:9000|us-east-1",
                              "listObjects",
                              "SlowDown",
                              503,
                              "4F2A9C1B7E",
                              "MinIO",
                              {}},
                             {core::Uuid::random(),
                              now - 40min,
                              "http://127.0.0.1:9000|us-east-1",
                              "headBucket",
                              {},
                              {},
                              {},
                              {},
                              "The network connection was lost."}});
    open(QStringLiteral("Media archive"));
    view->resize(1100, 760);
    // The window has to be on screen before it is grabbed. This part runs without the variable as
    // well, so rendering is tested in ordinary runs too.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    EXPECT_EQ(view->selectedAttemptID(), failed.id);
    const QImage picture = view->grab().toImage();
    EXPECT_FALSE(picture.isNull());
    if (const char* out = std::getenv("FERROWYN_SCREENSHOT_DIR")) {
        // Saving does not create folders: if the variable names one that does not exist, the test
        // fails here.
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(out) + "/diagnostics.png"));
        auto* body = child<QWidget>("connectionLogsAttemptBody");
        ASSERT_NE(body, nullptr);
        // The lower part of the panel, scrolled into view.
        auto* scroll = qobject_cast<QAbstractScrollArea*>(body);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        EXPECT_TRUE(
            view->grab().toImage().save(QString::fromLocal8Bit(out) + "/diagnostics-raw-details.png"));
        // Empties the log for a third picture. The flush removes replaced widgets before the
        // window is grabbed again.
        log->setAttempts({});
        test::flushDeferredDeletes();
        EXPECT_TRUE(view->grab().toImage().save(QString::fromLocal8Bit(out) + "/diagnostics-empty.png"));
    }
}
