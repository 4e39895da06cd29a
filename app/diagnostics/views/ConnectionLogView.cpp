/*
 * Shows the logged connection attempts in a dialog, with a searchable, filterable, day-grouped
 * list on the left and the selected attempt's details on the right. The selection is held as ids
 * and looked up again in log_ when it is needed, since the log can change while the dialog is
 * open. A change in the log repairs the selection first, then redraws the list, the footer and the
 * detail pane; a new search or filter redraws the list alone. User actions record an analytics
 * event and then act, while copying and exporting share one text builder, and both exports go
 * through one save routine.
 */
#include "app/diagnostics/views/ConnectionLogView.h"

#include "app/diagnostics/ConnectionAttempt.h"
#include "app/diagnostics/ConnectionErrorResolution.h"
#include "app/diagnostics/ConnectionLogManager.h"
#include "app/diagnostics/views/ConnectionLogViewStyle.h"
#include "app/services/FilePickerFolder.h"
#include "app/services/NotificationManager.h"
#include "app/services/ProductAnalytics.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>
#include <cstdint>

namespace ferrowyn {

using namespace diagnosticsstyle;

namespace {

// Data that rebuildList stores on each list item and AttemptRowDelegate reads back. A group title
// sets just kindRole and nameRole, so code must check kindRole before it trusts any of the other
// roles.
enum ItemRole {
    kindRole = Qt::UserRole, // 0: group title, 1: attempt row
    idRole,
    nameRole,
    subtitleRole,
    timeRole,
    stateRole,
};

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// Builds the lower-case text that a search query is matched against. The fields are joined with
// single spaces in a fixed order, so a query can run across neighbours: method "GET" and path
// "/users" are found by "get /users". An absent error code, message or detail adds an empty
// string.
QString searchTextOf(const ConnectionAttempt& attempt) {
    QStringList parts;
    parts << fromStd(attempt.connectionName) << fromStd(ConnectionErrorResolution::resolve(attempt).title);
    QStringList requests;
    for (const ConnectionLogRequest& request : attempt.requests) {
        requests << QStringList{fromStd(request.method), fromStd(request.path), fromStd(request.operation),
                                fromStd(request.errorCode.value_or("")),
                                fromStd(request.errorMessage.value_or(""))}
                        .join(QLatin1Char(' '));
    }
    parts << requests.join(QLatin1Char(' '));
    QStringList entries;
    for (const ConnectionLogEntry& entry : attempt.logs)
        entries << fromStd(entry.step) + QLatin1Char(' ') + fromStd(entry.details.value_or(""));
    parts << entries.join(QLatin1Char(' '));
    return parts.join(QLatin1Char(' ')).toLower();
}

// Calendar date of a moment in the context's time zone. Day groups therefore change at that zone's
// midnight: 23:30 UTC on 1 May is already 2 May in a UTC+2 zone.
QDate localDate(std::chrono::system_clock::time_point time,
                const ConnectionDiagnosticsText::Context& context) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, context.timeZone).date();
}

// Paints the day-group titles and the attempt rows of the list.
class AttemptRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Heights must agree with the margins paint() uses, or text gets clipped: 14 above and 6 below
    // a group title, 9 above and below an attempt row, and a 2 pixel gap between the row's two
    // text lines.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QFont base = option.font;
        if (index.data(kindRole).toInt() == 0)
            return {option.rect.width(), 14 + QFontMetrics(captionFont(base)).height() + 6};
        const int text =
            QFontMetrics(subheadlineFont(base)).height() + 2 + QFontMetrics(captionFont(base)).height();
        return {option.rect.width(), 9 + text + 9};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The view passes the same painter to one row after another, so font, pen, brush and
        // render hints have to be restored on both ways out of this method.
        painter->save();
        const QFont base = option.font;
        const QPalette& palette = option.palette;
        const QRect rect = option.rect;
        // Titles are drawn without a selection background and return early, because the roles read
        // further down are not set on them.
        if (index.data(kindRole).toInt() == 0) {
            painter->setFont(captionFont(base));
            painter->setPen(secondaryColor(palette));
            painter->drawText(rect.adjusted(14, 14, -14, -6), Qt::AlignLeft | Qt::AlignVCenter,
                              index.data(nameRole).toString());
            painter->restore();
            return;
        }
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        if (selected)
            painter->fillRect(rect, palette.color(QPalette::Highlight));
        const QColor primary =
            selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
        // On a highlighted row the secondary text takes the highlight's text colour too, as the
        // usual secondary colour is chosen for the normal background.
        const QColor secondary = selected ? primary : secondaryColor(palette);

        const QRect content = rect.adjusted(14, 9, -14, -9);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        // stateRole holds the AttemptState as an int, written by rebuildList, so the cast back
        // gives the same enumerator.
        painter->setBrush(attemptStateColor(static_cast<AttemptState>(index.data(stateRole).toInt())));
        painter->drawEllipse(QRectF(content.left(), content.center().y() - 3.5, 8, 8));

        const QFont timeFont = caption2Font(base);
        const QString time = index.data(timeRole).toString();
        // The time is measured first and keeps its full width; the name and subtitle get what is
        // left and are shortened with an ellipsis.
        const int timeWidth = QFontMetrics(timeFont).horizontalAdvance(time);
        painter->setFont(timeFont);
        painter->setPen(secondary);
        painter->drawText(QRect(content.right() - timeWidth, content.top(), timeWidth, content.height()),
                          Qt::AlignRight | Qt::AlignVCenter, time);

        // Skips the 8 pixel status dot and a 10 pixel gap. For a row 280 wide starting at 0,
        // content runs from 14 to 265; with a time 30 wide, the text starts at 32 and gets 265 -
        // 30 - 10 - 32 = 193 pixels. The floor of 0 keeps a very narrow row from producing a
        // negative width.
        const int textLeft = content.left() + 8 + 10;
        const int textWidth = std::max(0, content.right() - timeWidth - 10 - textLeft);
        const QFont nameFont = subheadlineFont(base);
        const QFontMetrics nameMetrics(nameFont);
        painter->setFont(nameFont);
        painter->setPen(primary);
        painter->drawText(QRect(textLeft, content.top(), textWidth, nameMetrics.height()), Qt::AlignLeft,
                          nameMetrics.elidedText(index.data(nameRole).toString(), Qt::ElideRight, textWidth));
        const QFont subtitleFont = captionFont(base);
        const QFontMetrics subtitleMetrics(subtitleFont);
        painter->setFont(subtitleFont);
        painter->setPen(secondary);
        painter->drawText(
            QRect(textLeft, content.top() + nameMetrics.height() + 2, textWidth, subtitleMetrics.height()),
            Qt::AlignLeft,
            subtitleMetrics.elidedText(index.data(subtitleRole).toString(), Qt::ElideRight, textWidth));
        painter->restore();
    }
};

// Builds a message page centred vertically by a stretch above and below its labels. The widget is
// returned without a parent, so the caller must hand it to an owner, as buildSidebar does by
// adding it to listStack_.
QWidget* emptyState(const QString& title, const QString& subtitle, const QString& name) {
    auto* widget = new QWidget;
    widget->setObjectName(name);
    auto* layout = new QVBoxLayout(widget);
    layout->setSpacing(8);
    layout->addStretch();
    auto* titleLabel = new QLabel(title);
    titleLabel->setFont(headlineFont(widget->font()));
    auto* subtitleLabel = new QLabel(subtitle);
    subtitleLabel->setFont(captionFont(widget->font()));
    for (QLabel* label : {titleLabel, subtitleLabel}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        setSecondary(label);
        layout->addWidget(label);
    }
    layout->addStretch();
    return widget;
}

// One pixel horizontal line, returned without a parent; the layout it is added to gives it one.
QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return line;
}

} // namespace

// These strings serve as button captions, as the endings of the buttons' object names and as the
// value in the filter analytics event, so changing one changes all three.
QString ConnectionLogView::rawValue(StatusFilter filter) {
    switch (filter) {
    case StatusFilter::all:
        return QStringLiteral("All");
    case StatusFilter::failed:
        return QStringLiteral("Failed");
    case StatusFilter::success:
        return QStringLiteral("Success");
    }
    // Reached just for a value outside the enum, which a cast from an integer could produce.
    return QStringLiteral("All");
}

// Keeps references to the log and the notification manager without owning them, so the log must
// outlive the dialog. No attempt is picked here; that waits for the first showEvent or a change in
// the log.
ConnectionLogView::ConnectionLogView(ConnectionLogManager& log, NotificationManager* notifications,
                                     std::optional<QString> initialConnectionName, QWidget* parent)
    : QDialog(parent), log_(log), notifications_(notifications),
      initialConnectionName_(std::move(initialConnectionName)) {
    setObjectName(QStringLiteral("connectionLogView"));
    setWindowTitle(QStringLiteral("Connection diagnostics"));
    setMinimumSize(920, 600);
    resize(1040, 680);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(1);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background: palette(mid); }"));
    layout->addWidget(splitter);

    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("connectionLogsSidebar"));
    sidebar->setMinimumWidth(260);
    sidebar->setMaximumWidth(340);
    // Must run before rebuildList and updateFooter below, which use the list, the stack and the
    // footer buttons it creates.
    buildSidebar(sidebar);
    splitter->addWidget(sidebar);

    detailStack_ = new QStackedWidget;
    placeholder_ = noSelectionPlaceholder();
    detailStack_->addWidget(placeholder_);
    splitter->addWidget(detailStack_);
    // With stretch 0 against 1, extra width goes to the detail pane when the window grows. The
    // starting sizes 280 and 760 add up to the initial window width of 1040.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({280, 760});

    connect(&log_, &ConnectionLogManager::attemptsChanged, this, &ConnectionLogView::onAttemptsChanged);
    // A change in request failures redraws the detail pane alone and leaves the list and the
    // selection as they are.
    connect(&log_, &ConnectionLogManager::requestFailuresChanged, this, &ConnectionLogView::rebuildDetail);

    rebuildList();
    updateFooter();
    rebuildDetail();
}

ConnectionLogView::~ConnectionLogView() = default;

// Fills the sidebar from top to bottom: a header with title, notice, search and filter, then the
// list, then the footer. It creates the widgets that the rebuild methods and setters rely on.
void ConnectionLogView::buildSidebar(QWidget* sidebar) {
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(14, 14, 14, 14);
    headerLayout->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Connection diagnostics"));
    title->setFont(headlineFont(font()));
    headerLayout->addWidget(title);

    // A stored list that could not be read was kept aside by the store; say so where the log is read.
    auto* unreadable = new QLabel(QStringLiteral("Some saved diagnostics could not be read. They were kept "
                                                 "unchanged, and new attempts are saved as usual."));
    unreadable->setObjectName(QStringLiteral("connectionLogsUnreadableNotice"));
    unreadable->setWordWrap(true);
    unreadable->setFont(captionFont(font()));
    setSecondary(unreadable);
    const auto updateUnreadable = [this, unreadable] {
        unreadable->setVisible(!log_.unreadableLogs().empty());
    };
    headerLayout->addWidget(unreadable);
    // Called after the label has joined the header layout, because making a widget visible while
    // it has no parent would open it as a window of its own.
    updateUnreadable();
    // The label is the context object, so the connection ends when the label is destroyed and the
    // lambda cannot touch a dead widget.
    connect(&log_, &ConnectionLogManager::unreadableLogFound, unreadable, updateUnreadable);

    searchField_ = new QLineEdit;
    searchField_->setObjectName(QStringLiteral("connectionLogsSearchField"));
    searchField_->setPlaceholderText(QStringLiteral("Search"));
    searchField_->setClearButtonEnabled(true);
    connect(searchField_, &QLineEdit::textChanged, this, &ConnectionLogView::setSearchText);
    headerLayout->addWidget(searchField_);

    auto* segments = new QWidget;
    segments->setObjectName(QStringLiteral("connectionLogsStatusFilter"));
    auto* segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    filterGroup_ = new QButtonGroup(this);
    filterGroup_->setExclusive(true);
    for (StatusFilter filter : {StatusFilter::all, StatusFilter::failed, StatusFilter::success}) {
        auto* button = new QPushButton(rawValue(filter));
        button->setObjectName(QStringLiteral("connectionLogsFilter") + rawValue(filter));
        button->setCheckable(true);
        button->setChecked(filter == statusFilter_);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The button id is the enum's integer value. The click handler casts it back, and
        // setStatusFilter uses the same number to find the button.
        filterGroup_->addButton(button, static_cast<int>(filter));
        segmentLayout->addWidget(button);
    }
    // idClicked reports clicks and not setChecked calls, so setStatusFilter can check a button
    // itself without being called again.
    connect(filterGroup_, &QButtonGroup::idClicked, this,
            [this](int id) { setStatusFilter(static_cast<StatusFilter>(id)); });
    headerLayout->addWidget(segments);
    column->addWidget(header);
    column->addWidget(divider());

    listStack_ = new QStackedWidget;
    emptyLog_ = emptyState(QStringLiteral("No connection diagnostics"),
                           QStringLiteral("Connection attempts will appear here"),
                           QStringLiteral("connectionLogsEmptyLog"));
    emptyMatches_ =
        emptyState(QStringLiteral("No matching diagnostics"), QStringLiteral("Try another search or filter"),
                   QStringLiteral("connectionLogsNoMatches"));
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("connectionLogsAttemptList"));
    list_->setFrameShape(QFrame::NoFrame);
    // The view does not take ownership of a delegate, so the list is made its parent to have it
    // deleted along with the list.
    list_->setItemDelegate(new AttemptRowDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Titles and attempt rows differ in height, so the view has to ask for each item's size.
    list_->setUniformItemSizes(false);
    list_->viewport()->setAutoFillBackground(false);
    list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; padding-bottom: 8px; }"));
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // The current item can become null, and a group title carries no id to select.
        if (!item || item->data(kindRole).toInt() != 1)
            return;
        if (auto id = core::Uuid::parse(item->data(idRole).toString().toStdString()))
            selectAttempt(*id);
    });
    // Exactly one of these three pages shows at a time; rebuildList picks which after it has
    // filled the list.
    listStack_->addWidget(list_);
    listStack_->addWidget(emptyLog_);
    listStack_->addWidget(emptyMatches_);
    // The stretch gives the list all spare height, which keeps the header at the top and the
    // footer at the bottom.
    column->addWidget(listStack_, 1);
    column->addWidget(divider());

    auto* footer = new QWidget;
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(14, 12, 14, 12);
    footerLayout->setSpacing(12);
    exportAllButton_ = new QPushButton(QStringLiteral("Export all"));
    exportAllButton_->setObjectName(QStringLiteral("connectionLogsExportAllButton"));
    clearAllButton_ = new QPushButton(QStringLiteral("Clear all"));
    clearAllButton_->setObjectName(QStringLiteral("connectionLogsClearAllButton"));
    for (QPushButton* button : {exportAllButton_, clearAllButton_}) {
        button->setFlat(true);
        button->setFont(captionFont(font()));
        button->setCursor(Qt::PointingHandCursor);
    }
    QPalette red = clearAllButton_->palette();
    // Disabled, it greys out like any other button.
    red.setColor(QPalette::Active, QPalette::ButtonText, failureColor());
    red.setColor(QPalette::Inactive, QPalette::ButtonText, failureColor());
    clearAllButton_->setPalette(red);
    connect(exportAllButton_, &QPushButton::clicked, this, &ConnectionLogView::exportAll);
    connect(clearAllButton_, &QPushButton::clicked, this, &ConnectionLogView::promptClearAll);
    footerLayout->addWidget(exportAllButton_);
    footerLayout->addStretch();
    footerLayout->addWidget(clearAllButton_);
    column->addWidget(footer);
}

// Once set, the recorder receives the events instead of trackEvent; an empty function switches
// back to trackEvent.
void ConnectionLogView::setEventRecorder(EventRecorder recorder) {
    recorder_ = std::move(recorder);
}

void ConnectionLogView::setSaveLocationChooser(SaveLocationChooser chooser) {
    chooser_ = std::move(chooser);
}

// Rebuilds both panes at once, because the day groups and time labels depend on the context's
// clock, time zone and locale.
void ConnectionLogView::setContextProvider(ContextProvider provider) {
    contextProvider_ = std::move(provider);
    rebuildList();
    rebuildDetail();
}

// Asked for afresh on each call, so "now" moves on between rebuilds and an attempt can pass from
// Today to Yesterday while the dialog stays open.
ConnectionDiagnosticsText::Context ConnectionLogView::context() const {
    return contextProvider_ ? contextProvider_() : ConnectionDiagnosticsText::Context::current();
}

void ConnectionLogView::record(std::string_view name, const AnalyticsProperties& properties) {
    if (recorder_)
        recorder_(name, properties);
    else
        trackEvent(name, properties);
}

// Finds the selected id in the log again on each call and returns null if it is no longer there.
// The pointer leads into the log's own list, so don't keep it across anything that may change the
// log.
const ConnectionAttempt* ConnectionLogView::selectedAttempt() const {
    if (!selectedAttemptID_)
        return nullptr;
    for (const ConnectionAttempt& attempt : log_.attempts()) {
        if (attempt.id == *selectedAttemptID_)
            return &attempt;
    }
    return nullptr;
}

// Falls back to the first request when no request is selected or the selected id belongs to
// another attempt. Null therefore means that the attempt has no requests at all.
const ConnectionLogRequest* ConnectionLogView::selectedRequest(const ConnectionAttempt& attempt) const {
    if (attempt.requests.empty())
        return nullptr;
    if (selectedRequestID_) {
        for (const ConnectionLogRequest& request : attempt.requests) {
            if (request.id == *selectedRequestID_)
                return &request;
        }
    }
    return &attempt.requests.front();
}

// Picks the attempt to open for a given connection: the first failed one in log order, otherwise
// the first match of any outcome. Test attempts count as well, so for "Staging" a successful
// "Staging" followed by a failed "Test: Staging" gives the second. Without a name, or with no
// match, the result is empty.
std::optional<core::Uuid> ConnectionLogView::preferredAttempt(const std::vector<ConnectionAttempt>& attempts,
                                                              const std::optional<QString>& connectionName) {
    if (!connectionName || connectionName->isEmpty())
        return std::nullopt;
    const std::string name = connectionName->toStdString();
    const std::string testName = "Test: " + name;
    std::optional<core::Uuid> firstMatch;
    for (const ConnectionAttempt& attempt : attempts) {
        if (attempt.connectionName != name && attempt.connectionName != testName)
            continue;
        if (attempt.isSuccessful == false)
            return attempt.id;
        if (!firstMatch)
            firstMatch = attempt.id;
    }
    return firstMatch;
}

// Leaves a selection that still exists untouched. Otherwise it prefers the initial connection's
// attempt, then the first in the log. With an empty log it stores no id, which also drops a stale
// one.
void ConnectionLogView::ensureAttemptSelection() {
    if (selectedAttempt())
        return;
    std::optional<core::Uuid> chosen = preferredAttempt(log_.attempts(), initialConnectionName_);
    if (!chosen && !log_.attempts().empty())
        chosen = log_.attempts().front().id;
    setSelectedAttemptID(chosen);
}

// Keeps the stored request id if the selected attempt still contains it, else moves to that
// attempt's first request, or to none if it has no requests.
void ConnectionLogView::ensureRequestSelection() {
    const ConnectionAttempt* attempt = selectedAttempt();
    if (!attempt) {
        selectedRequestID_.reset();
        return;
    }
    if (selectedRequestID_) {
        for (const ConnectionLogRequest& request : attempt->requests) {
            if (request.id == *selectedRequestID_)
                return;
        }
    }
    if (attempt->requests.empty())
        selectedRequestID_.reset();
    else
        selectedRequestID_ = attempt->requests.front().id;
}

// The order matters, since the request is checked against the attempt chosen just before. The
// second call is needed even when the attempt stays the same, because its requests may have
// changed.
void ConnectionLogView::refreshSelection() {
    ensureAttemptSelection();
    ensureRequestSelection();
}

// Common path for user and automatic selection, and it records no event itself. The list and
// detail pane are refreshed even when the id is unchanged.
void ConnectionLogView::setSelectedAttemptID(std::optional<core::Uuid> id) {
    const bool changed = id != selectedAttemptID_;
    selectedAttemptID_ = std::move(id);
    // The id is already stored at this point, so the request is chosen from the new attempt and
    // not from the old one.
    if (changed)
        ensureRequestSelection();
    syncListSelection();
    rebuildDetail();
}

// Highlights the row of the selected attempt. If the search or filter hides that attempt, no row
// is highlighted, but the id is kept and the highlight returns when the row does.
void ConnectionLogView::syncListSelection() {
    // Without this, setCurrentItem would emit currentItemChanged and run selectAttempt, which
    // would count a programmatic change as a user's choice.
    const QSignalBlocker blocker(list_);
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        if (selectedAttemptID_ && item->data(kindRole).toInt() == 1 &&
            item->data(idRole).toString() == fromStd(selectedAttemptID_->toString())) {
            list_->setCurrentItem(item);
            return;
        }
    }
    list_->setCurrentItem(nullptr);
    list_->clearSelection();
}

// The query must already be trimmed and in lower case, as filteredAttempts passes it, because
// searchTextOf returns lower-case text. The status is tested first, so the search text is not
// built for attempts the filter rejects.
bool ConnectionLogView::attemptMatches(const ConnectionAttempt& attempt, StatusFilter filter,
                                       const QString& query) {
    switch (filter) {
    case StatusFilter::all:
        break;
    case StatusFilter::failed:
        // The comparison is spelled out so that an attempt with no result yet, which equals
        // neither false nor true, appears under All and under neither of the other filters.
        if (attempt.isSuccessful != false)
            return false;
        break;
    case StatusFilter::success:
        if (attempt.isSuccessful != true)
            return false;
        break;
    }
    if (query.isEmpty())
        return true;
    return searchTextOf(attempt).contains(query);
}

std::vector<core::Uuid> ConnectionLogView::filteredAttempts() const {
    // Spaces around the query are ignored for matching, so a search made up of spaces lists the
    // same rows as an empty one.
    const QString query = searchText_.trimmed().toLower();
    std::vector<core::Uuid> result;
    for (const ConnectionAttempt& attempt : log_.attempts()) {
        if (attemptMatches(attempt, statusFilter_, query))
            result.push_back(attempt.id);
    }
    return result;
}

// Compares calendar dates and not elapsed hours: an attempt from 23:50 viewed at 00:10 is already
// Yesterday.
QString ConnectionLogView::dayGroupTitle(std::chrono::system_clock::time_point time,
                                         const ConnectionDiagnosticsText::Context& context) {
    const QDate today = localDate(context.now, context);
    const QDate day = localDate(time, context);
    if (day == today)
        return QStringLiteral("Today");
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    return QStringLiteral("Earlier");
}

// Gives a time such as "14:05" for today, the word Yesterday for the day before and a short date
// such as "May 3" for the rest. The date is in the context's time zone, the month name in its
// locale.
QString ConnectionLogView::rowTimeLabel(std::chrono::system_clock::time_point time,
                                        const ConnectionDiagnosticsText::Context& context) {
    const QDate today = localDate(context.now, context);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, context.timeZone);
    if (local.date() == today)
        return context.locale.toString(local, QStringLiteral("HH:mm"));
    if (local.date() == today.addDays(-1))
        return QStringLiteral("Yesterday");
    return context.locale.toString(local, QStringLiteral("MMM d"));
}

// Sorts the filtered attempts into the three day groups, keeping log order within each, and
// removes groups left empty so that no title stands alone in the list.
std::vector<ConnectionLogView::DayGroup> ConnectionLogView::groupedAttempts() const {
    const ConnectionDiagnosticsText::Context now = context();
    // These titles must match what dayGroupTitle returns, letter for letter; an attempt whose
    // title equals none of them would not be listed.
    std::vector<DayGroup> groups{
        {QStringLiteral("Today"), {}}, {QStringLiteral("Yesterday"), {}}, {QStringLiteral("Earlier"), {}}};
    const std::vector<core::Uuid> filtered = filteredAttempts();
    for (const ConnectionAttempt& attempt : log_.attempts()) {
        if (std::find(filtered.begin(), filtered.end(), attempt.id) == filtered.end())
            continue;
        const QString title = dayGroupTitle(attempt.timestamp, now);
        for (DayGroup& group : groups) {
            if (group.title == title)
                group.attempts.push_back(attempt.id);
        }
    }
    std::erase_if(groups, [](const DayGroup& group) { return group.attempts.empty(); });
    return groups;
}

// Drops the test marker from the display name, so "Test: Staging" is listed as "Staging". The
// stored name keeps it, and searches still find it.
QString ConnectionLogView::rowName(const ConnectionAttempt& attempt) {
    return fromStd(attempt.connectionName).remove(QStringLiteral("Test: "));
}

QString ConnectionLogView::statusText(std::optional<int> statusCode) {
    return statusCode ? QString::number(*statusCode) : QStringLiteral("-");
}

QString ConnectionLogView::durationText(std::optional<double> seconds) {
    if (!seconds)
        return QStringLiteral("-");
    return fromStd(ConnectionDiagnosticsText::milliseconds(*seconds));
}

// Single source of the text for both copying and exporting an attempt, so the two have the same
// content and layout.
std::string ConnectionLogView::diagnosticsText(const ConnectionAttempt& attempt) const {
    return ConnectionDiagnosticsText::diagnosticsText(attempt, log_, context());
}

// Uses the first eight characters of the id to tell files apart: an id starting with "1a2b3c4d"
// gives "connection-diagnostic-1a2b3c4d.txt".
QString ConnectionLogView::attemptFileName(const ConnectionAttempt& attempt) {
    return QStringLiteral("connection-diagnostic-") + fromStd(attempt.id.toString().substr(0, 8)) +
           QStringLiteral(".txt");
}

void ConnectionLogView::rebuildList() {
    if (!list_)
        return;
    // Clearing and refilling moves the current item, which would otherwise reach selectAttempt.
    // The second blocker in syncListSelection restores the state it found, so signals stay blocked
    // until this method ends.
    const QSignalBlocker blocker(list_);
    list_->clear();
    const ConnectionDiagnosticsText::Context now = context();
    for (const DayGroup& group : groupedAttempts()) {
        auto* title = new QListWidgetItem(list_);
        // With no flags set, a title can be neither selected nor reached with the keyboard.
        title->setFlags(Qt::NoItemFlags);
        title->setData(kindRole, 0);
        title->setData(nameRole, group.title);
        for (const core::Uuid& id : group.attempts) {
            const auto it =
                std::find_if(log_.attempts().begin(), log_.attempts().end(),
                             [&id](const ConnectionAttempt& attempt) { return attempt.id == id; });
            if (it == log_.attempts().end())
                continue;
            auto* row = new QListWidgetItem(list_);
            row->setData(kindRole, 1);
            row->setData(idRole, fromStd(id.toString()));
            row->setData(nameRole, rowName(*it));
            row->setData(subtitleRole, fromStd(ConnectionErrorResolution::resolve(*it).title));
            row->setData(timeRole, rowTimeLabel(it->timestamp, now));
            row->setData(stateRole, static_cast<int>(attemptState(it->isSuccessful)));
            row->setText(rowName(*it)); // for accessibility and keyboard search
        }
    }
    // Needed because clear() removed the highlighted row along with the others; the selected id
    // decides which new row gets the highlight.
    syncListSelection();
    // The log is tested before the row count, since an empty log also gives no rows but calls for
    // a different message. Empty groups have no title, so a count of 0 means that nothing matched.
    if (log_.attempts().empty())
        listStack_->setCurrentWidget(emptyLog_);
    else if (list_->count() == 0)
        listStack_->setCurrentWidget(emptyMatches_);
    else
        listStack_->setCurrentWidget(list_);
}

// Depends on the whole log and not on the visible rows, so both buttons stay enabled when a search
// hides everything.
void ConnectionLogView::updateFooter() {
    const bool any = !log_.attempts().empty();
    exportAllButton_->setEnabled(any);
    clearAllButton_->setEnabled(any);
}

// The selection is repaired first, so that the list highlights and the detail pane shows an
// attempt that still exists.
void ConnectionLogView::onAttemptsChanged() {
    refreshSelection();
    rebuildList();
    updateFooter();
    rebuildDetail();
}

// Chooses the first selection when the dialog is first shown. Later shows return early and keep
// what the user had selected. The list is rebuilt here as well, which brings its time labels up to
// date with the moment of showing.
void ConnectionLogView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (shownOnce_)
        return;
    shownOnce_ = true;
    ensureAttemptSelection();
    ensureRequestSelection();
    rebuildList();
    rebuildDetail();
}

// Works for typing and for calls from code. A call with new text only updates the field, whose
// textChanged signal calls this method again; by then the field and the text agree, so the event
// is recorded once.
void ConnectionLogView::setSearchText(const QString& text) {
    if (searchField_ && searchField_->text() != text) {
        searchField_->setText(text); // comes back here through textChanged
        return;
    }
    if (text == searchText_)
        return;
    // The event carries the length and not the text itself. Length is counted in code points, so
    // an emoji that takes two UTF-16 units counts as 1.
    record("connection_logs.search",
           {{"is_empty", text.isEmpty()}, {"length", static_cast<std::int64_t>(text.toUcs4().size())}});
    searchText_ = text;
    rebuildList();
}

// Setting the current filter again does nothing, so clicking the active button records no event
// and causes no rebuild.
void ConnectionLogView::setStatusFilter(StatusFilter filter) {
    if (filter == statusFilter_)
        return;
    record("connection_logs.filter", {{"filter", rawValue(filter).toStdString()}});
    statusFilter_ = filter;
    if (auto* button = filterGroup_->button(static_cast<int>(filter)))
        button->setChecked(true);
    rebuildList();
}

void ConnectionLogView::setRawDetailsExpanded(bool expanded) {
    if (expanded == rawDetailsExpanded_)
        return;
    record("connection_logs.toggle_raw_details", {{"expanded", expanded}});
    rawDetailsExpanded_ = expanded;
    rebuildDetail();
}

// Entry point for a user's choice: it records the event, then follows the common path. Automatic
// selection calls setSelectedAttemptID directly and so stays out of the analytics.
void ConnectionLogView::selectAttempt(const core::Uuid& id) {
    record("connection_logs.select_attempt");
    setSelectedAttemptID(id);
}

// Stores the id without checking it against the attempt; selectedRequest falls back to the first
// request if it does not belong there.
void ConnectionLogView::selectRequest(const core::Uuid& id) {
    record("connection_logs.select_request");
    selectedRequestID_ = id;
    rebuildDetail();
}

// Asks for a path and writes the text there. The writing step owns its copy of the text, because
// the path arrives later, after this method has returned.
void ConnectionLogView::saveText(const QString& proposedName, std::string text) {
    // A chooser may call back after the dialog has been destroyed. The file is still written in
    // that case, and just the error notice is left out.
    QPointer<ConnectionLogView> self(this);
    auto write = [self, text = std::move(text)](const QString& path) {
        // An empty path means that the user cancelled.
        if (path.isEmpty())
            return;
        // QSaveFile writes to a temporary file and replaces the target on commit, so a failed
        // export leaves an existing file as it was.
        QSaveFile file(path);
        const QByteArray bytes = QByteArray::fromStdString(text);
        // A short write counts as a failure too, as does the -1 that write returns on an error. If
        // the file does not open, nothing is written.
        bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        // The error text is taken before cancelWriting so that it describes the original problem,
        // and taken again after commit, which can fail on its own.
        QString problem = file.errorString();
        if (written) {
            written = file.commit();
            problem = file.errorString();
        } else {
            file.cancelWriting();
        }
        if (!written && self && self->notifications_) {
            self->notifications_->error(
                QStringLiteral("Export failed"),
                QStringLiteral("The diagnostics could not be saved to %1: %2").arg(path, problem));
        }
    };
    if (chooser_) {
        chooser_(this, proposedName, std::move(write));
        return;
    }
    auto* dialog = new QFileDialog(this, QStringLiteral("Export diagnostics"), FilePickerFolder::start());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(QStringLiteral("Plain text (*.txt)"));
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->selectFile(proposedName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // fileSelected is emitted when the user accepts, so cancelling writes nothing. The folder is
    // remembered before the write and so is kept even if the write fails.
    connect(dialog, &QFileDialog::fileSelected, this, [write = std::move(write)](const QString& path) {
        FilePickerFolder::remember(path);
        write(path);
    });
    // Returns at once instead of waiting for the user, which is why the dialog lives on the heap
    // and deletes itself on close.
    dialog->open();
}

// Passes the whole log to the report; the current search and filter are not applied.
void ConnectionLogView::exportAll() {
    record("connection_logs.export_all");
    saveText(QString::fromLatin1(exportAllFileName), ConnectionDiagnosticsText::report(log_, context()));
}

// Opens the question and returns at once; the answer arrives in the buttonClicked handler, and
// nothing is cleared before that.
void ConnectionLogView::promptClearAll() {
    record("connection_logs.clear_prompt");
    showingClearAlert_ = true;
    clearAlert_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Clear all logs"),
                                  QStringLiteral("Are you sure you want to clear all connection diagnostics? "
                                                 "This action cannot be undone."),
                                  QMessageBox::NoButton, this);
    clearAlert_->setObjectName(QStringLiteral("connectionLogsClearAlert"));
    QPushButton* clear = clearAlert_->addButton(QStringLiteral("Clear"), QMessageBox::DestructiveRole);
    QPushButton* cancel = clearAlert_->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the Escape button, so neither Enter on the freshly opened box
    // nor Escape clears the log.
    clearAlert_->setDefaultButton(cancel);
    clearAlert_->setEscapeButton(cancel);
    clearAlert_->setAttribute(Qt::WA_DeleteOnClose);
    connect(clearAlert_, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton* button) {
        showingClearAlert_ = false;
        // The box deletes itself on close, so the pointer is dropped here, before it could dangle.
        clearAlert_ = nullptr;
        if (button == clear)
            confirmClearAll();
        else
            cancelClearAll();
    });
    clearAlert_->open();
}

// Does the clearing without asking; promptClearAll calls it after the user agrees. Both ids are
// dropped before the rebuild, so the panes are drawn with no selection.
void ConnectionLogView::confirmClearAll() {
    record("connection_logs.clear_confirm");
    log_.clearAll();
    selectedAttemptID_.reset();
    selectedRequestID_.reset();
    rebuildList();
    updateFooter();
    rebuildDetail();
}

void ConnectionLogView::cancelClearAll() {
    record("connection_logs.clear_cancel");
}

void ConnectionLogView::copyAttemptDiagnostics(const ConnectionAttempt& attempt) {
    record("connection_logs.copy_attempt");
    // The text is complete before the clipboard is cleared, so the old content is not given up
    // until its replacement is ready.
    const QString text = fromStd(diagnosticsText(attempt));
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void ConnectionLogView::exportAttempt(const ConnectionAttempt& attempt) {
    record("connection_logs.export_attempt");
    saveText(attemptFileName(attempt), diagnosticsText(attempt));
}

} // namespace ferrowyn
