/*
 * Shows the history of shared links as a searchable list whose rows can open, copy or delete a
 * link. The settings manager holds the records. Clearing and deleting write a changed list through
 * setLinks, and the manager's settingsChanged signal leads back to refresh, which rebuilds the
 * rows. A row never touches the settings: it reports a deletion through its callback, and the view
 * carries it out from the event loop, after the row's click has ended. The shown_ copy lets
 * refresh skip changes that do not concern the links.
 */
#include "app/sharing/views/SharedLinksSettingsView.h"

#include "app/browser/FileTreeNodeDisplay.h"

#include "app/services/AppSettingsManager.h"
#include "app/services/ProductAnalytics.h"
#include "app/sharing/Clipboard.h"
#include "app/sharing/views/SharingStyle.h"
#include "app/widgets/DesktopStyles.h"
#include "app/widgets/SymbolThemeIcon.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ferrowyn {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Replaces an empty tracker with the application's own, so that track_ can be called everywhere
// without a check; calling an empty std::function would throw.
SharedLinkRow::EventTracker orDefault(SharedLinkRow::EventTracker track) {
    if (track)
        return track;
    return [](std::string_view name, const AnalyticsProperties& properties) { trackEvent(name, properties); };
}

// Written as the file list writes dates.
QString formatted(std::chrono::system_clock::time_point time) {
    return dateText(time);
}

// Counts characters as a reader sees them, not UTF-16 units: an "e" followed by a combining accent
// is one here but two in QString::size(). Each step of the finder ends one character, and -1 marks
// the end of the text.
int characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QToolButton* iconButton(const char* objectName, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(14, 14));
    return button;
}

} // namespace

// ---- SharedLinkRow ----

QString SharedLinkRow::locationText(const PresignedURLRecord& link) {
    // Absent parts are left out together with their separator. Connection "Work", bucket "photos"
    // and key "a/b.png" give "Work / photos / a/b.png"; without a connection it is "photos /
    // a/b.png". The last part is always there, since the file name stands in for a missing key.
    QStringList parts;
    if (link.connectionName)
        parts << qs(*link.connectionName);
    if (link.bucketName)
        parts << qs(*link.bucketName);
    parts << qs(link.key ? *link.key : link.fileName);
    return parts.join(QStringLiteral(" / "));
}

QString SharedLinkRow::durationText(double seconds) {
    // Records made here always hold a finite lifetime of at most seven days; a hand-edited one may not.
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.0e18)
        return QStringLiteral("unknown duration");
    // The guard above has to come first: converting NaN, infinity or a value beyond the 64-bit
    // range to an integer is undefined. The bound 9.0e18 lies just under the largest such integer,
    // about 9.22e18.
    const auto s = static_cast<std::int64_t>(std::trunc(seconds));
    std::int64_t n = s / 86400;
    const char* word = "day";
    // The largest unit that fits is used and the rest is dropped: 5400 s is below 86400, so 5400 /
    // 3600 gives "1 hour", and 172800 s gives "2 days".
    if (s < 3600) {
        n = s / 60;
        word = "minute";
    } else if (s < 86400) {
        n = s / 3600;
        word = "hour";
    }
    // Only exactly one is singular, so 30 s reads "0 minutes".
    return QString::number(n) + QLatin1Char(' ') + QString::fromLatin1(word) +
           (n == 1 ? QString() : QStringLiteral("s"));
}

QString SharedLinkRow::expiryText(const PresignedURLRecord& link, std::chrono::system_clock::time_point now) {
    const QString duration = durationText(link.duration);
    // The comparison is strict: a link whose expiry equals now is still shown as running. The
    // constructor colours the row by the same test, so the two have to change together.
    if (link.expirationDate < now)
        return QStringLiteral("Expired (") + duration + QLatin1Char(')');
    return QStringLiteral("Expires: ") + formatted(link.expirationDate) + QStringLiteral(" (") + duration +
           QLatin1Char(')');
}

// The row is built once from its own copy of the record and has no way to take a new one. Its
// expiry text and colour are those of the moment of construction and stay so until the view builds
// new rows.
SharedLinkRow::SharedLinkRow(PresignedURLRecord link, std::function<void()> onDelete, EventTracker track,
                             QWidget* parent)
    : QWidget(parent), link_(std::move(link)), onDelete_(std::move(onDelete)), track_(orDefault(track)) {
    setObjectName(QStringLiteral("sharedLinkRow_") + qs(link_.id.toString()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    const QString location = locationText(link_);
    auto* locationLabel = new ElidedText(location, this);
    locationLabel->setObjectName(QStringLiteral("sharedLinkLocation"));
    QFont captionFont = locationLabel->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    locationLabel->setFont(captionFont);
    locationLabel->setForegroundRole(QPalette::PlaceholderText);
    text->addWidget(locationLabel);

    auto* url = new ElidedText(qs(link_.url), this);
    url->setObjectName(QStringLiteral("sharedLinkURL"));
    url->setCursor(Qt::PointingHandCursor);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(captionFont.pointSizeF());
    mono.setUnderline(true);
    url->setFont(mono);
    QPalette blue = url->palette();
    blue.setColor(QPalette::WindowText, QColor(10, 132, 255));
    url->setPalette(blue);
    url->setForegroundRole(QPalette::WindowText);
    connect(url, &ElidedText::clicked, this, &SharedLinkRow::openLink);
    text->addWidget(url);

    auto* expiry = new QHBoxLayout;
    expiry->setSpacing(6);
    // The time is taken once, so that the wording and the red colour cannot disagree for a link
    // that expires while the row is being built.
    const auto now = std::chrono::system_clock::now();
    QLabel* expires = sharingCaption(expiryText(link_, now), this);
    expires->setObjectName(QStringLiteral("sharedLinkExpiry"));
    if (link_.expirationDate < now) {
        QPalette palette = expires->palette();
        palette.setColor(QPalette::WindowText, QColor(255, 59, 48));
        expires->setPalette(palette);
        expires->setForegroundRole(QPalette::WindowText);
        // Exposes the expired state as a property, so it can be read without comparing colours.
        expires->setProperty("expired", true);
    }
    expiry->addWidget(expires);
    expiry->addWidget(sharingCaption(QStringLiteral("\u00B7"), this));
    QLabel* created = sharingCaption(formatted(link_.createdAt), this);
    created->setObjectName(QStringLiteral("sharedLinkCreated"));
    expiry->addWidget(created);
    expiry->addStretch(1);
    text->addLayout(expiry);
    row->addLayout(text, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    copyButton_ = iconButton("copySharedLinkButton", QStringLiteral("Copy URL"), this);
    copyButton_->setIcon(symbolIcon(QStringLiteral("doc.on.doc")));
    connect(copyButton_, &QToolButton::clicked, this, &SharedLinkRow::copyLink);
    QToolButton* remove = iconButton("deleteSharedLinkButton", QStringLiteral("Delete from history"), this);
    remove->setIcon(symbolIcon(QStringLiteral("trash")));
    connect(remove, &QToolButton::clicked, this, [this] {
        // The event is recorded first, while the row certainly still exists. The callback is then
        // run from a local copy, which stays alive even if the row and its onDelete_ are destroyed
        // during the call.
        track_("share_link.delete_history_item", {});
        // The callback removes this row: nothing of it is used afterwards.
        if (auto callback = onDelete_)
            callback();
    });
    buttons->addWidget(copyButton_);
    buttons->addWidget(remove);
    row->addLayout(buttons);
    row->setAlignment(buttons, Qt::AlignTop);
}

void SharedLinkRow::openLink() {
    // Recorded before the checks, so a click counts even when the stored address turns out not to
    // be usable.
    track_("share_link.open_history_item", {});
    // Strict mode rejects a malformed address instead of trying to repair it, as the default
    // tolerant mode would.
    const QUrl url(qs(link_.url), QUrl::StrictMode);
    // Text such as "photos/a.png" is a valid relative URL, but without a scheme the desktop has no
    // handler to choose, so it is not passed on.
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    QDesktopServices::openUrl(url);
}

void SharedLinkRow::copyLink() {
    track_("share_link.copy_history_item", {});
    copyToClipboard(qs(link_.url));
    // copyToClipboard reports no result, so the checkmark confirms the click and not that the
    // clipboard took the text.
    showCopied();
}

void SharedLinkRow::showCopied() {
    isCopied_ = true;
    copyButton_->setIcon(symbolIcon(QStringLiteral("checkmark")));
    // An icon cannot be asked which symbol it was made from, so the name is kept beside it. It has
    // to be changed together with the icon, here and in the reset below.
    copyButton_->setProperty("symbolName", QStringLiteral("checkmark"));
    // Each copy schedules its own reset; the first one due ends the checkmark.
    QTimer::singleShot(2000, this, [this] {
        // With copies at 0 s and 1.5 s, the first timer restores the icon at 2 s and the second
        // repeats that at 3.5 s without visible effect. The row is the timer's context object, so
        // a row deleted in the meantime is not touched.
        isCopied_ = false;
        copyButton_->setIcon(symbolIcon(QStringLiteral("doc.on.doc")));
        copyButton_->setProperty("symbolName", QStringLiteral("doc.on.doc"));
    });
}

// ---- SharedLinksSettingsView ----

bool SharedLinksSettingsView::matches(const PresignedURLRecord& link, const QString& searchText) {
    // Each field is searched on its own, ignoring case. The location line joins them with " / ",
    // so a search that spans two parts of that line, such as "work / photos", is not found through
    // them. An absent field does not match.
    const auto has = [&](const std::string& text) { return qs(text).contains(searchText, Qt::CaseInsensitive); };
    return has(link.fileName) || (link.bucketName && has(*link.bucketName)) || (link.key && has(*link.key)) ||
           (link.connectionName && has(*link.connectionName)) || has(link.url);
}

std::vector<PresignedURLRecord> SharedLinksSettingsView::filteredLinks(const std::vector<PresignedURLRecord>& links,
                                                                       const QString& searchText) {
    if (searchText.isEmpty())
        return links;
    // The matches keep the order of the stored list, and so do the rows built from them.
    std::vector<PresignedURLRecord> found;
    for (const auto& link : links)
        if (matches(link, searchText))
            found.push_back(link);
    return found;
}

// The view keeps a reference to the settings manager, which therefore has to outlive it. The
// constructor only builds the fixed parts; the rows come from the refresh at its end.
SharedLinksSettingsView::SharedLinksSettingsView(AppSettingsManager& settings, EventTracker track,
                                                 QWidget* parent)
    : QWidget(parent), settings_(settings), track_(orDefault(std::move(track))) {
    setObjectName(QStringLiteral("sharedLinksSettingsView"));
    setWindowTitle(QStringLiteral("Shared links"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Shared links history"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch(1);
    clearButton_ = new QPushButton(QStringLiteral("Clear history"), this);
    clearButton_->setObjectName(QStringLiteral("clearSharedLinksHistoryButton"));
    QFont small = clearButton_->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    clearButton_->setFont(small);
    connect(clearButton_, &QPushButton::clicked, this, &SharedLinksSettingsView::clearHistory);
    header->addWidget(clearButton_);
    layout->addLayout(header);

    note_ = new QWidget(this);
    note_->setObjectName(QStringLiteral("sharedLinksNote"));
    auto* noteRow = new QHBoxLayout(note_);
    noteRow->setContentsMargins(0, 0, 0, 4);
    noteRow->setSpacing(6);
    noteRow->addWidget(sharingSymbol("info.circle.fill", QColor(), 14, note_), 0, Qt::AlignTop);
    QLabel* noteText = sharingCaption(
        QStringLiteral("Removing items from history does not revoke the link. Links remain valid until "
                       "expiration. You can change the filename or remove the file to make the link invalid."),
        note_);
    noteText->setWordWrap(true);
    noteRow->addWidget(noteText, 1);
    layout->addWidget(note_);

    searchField_ = new QLineEdit(this);
    searchField_->setObjectName(QStringLiteral("searchSharedLinksField"));
    searchField_->setPlaceholderText(QStringLiteral("Search links..."));
    searchField_->setClearButtonEnabled(true);
    connect(searchField_, &QLineEdit::textChanged, this, &SharedLinksSettingsView::searchChanged);
    layout->addWidget(searchField_);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("sharedLinksBox"));
    frame->setFixedHeight(300);
    // The selector names this one frame, so the border and background are not inherited by the
    // frames and labels inside it.
    frame->setStyleSheet(QStringLiteral("QFrame#sharedLinksBox { background: palette(base); border-radius: 8px; "
                                        "border: 1px solid rgba(127, 127, 127, 51); }"));
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    box_ = new QStackedWidget(frame);
    frameLayout->addWidget(box_);

    // The order in which the three pages are added matters, because refresh selects them by
    // number: 0 is the empty history, 1 a search without results and 2 the list.
    auto* empty = new QWidget(box_);
    empty->setObjectName(QStringLiteral("sharedLinksEmpty"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(12);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(sharingSymbol("link.circle", QColor(), 32, empty), 0, Qt::AlignHCenter);
    auto* emptyText = new QLabel(QStringLiteral("No shared links yet"), empty);
    emptyText->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(emptyText, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    box_->addWidget(empty);

    auto* noResults = new QWidget(box_);
    noResults->setObjectName(QStringLiteral("sharedLinksNoResults"));
    auto* noResultsLayout = new QVBoxLayout(noResults);
    auto* noResultsText = new QLabel(QStringLiteral("No results found"), noResults);
    noResultsText->setForegroundRole(QPalette::PlaceholderText);
    noResultsLayout->addWidget(noResultsText, 0, Qt::AlignCenter);
    box_->addWidget(noResults);

    auto* scroll = new QScrollArea(box_);
    scroll->setObjectName(QStringLiteral("sharedLinksList"));
    // The list page takes the width of the viewport. With the horizontal scroll bar off, a wider
    // page would be cut off at the right with no way to reach the rest.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useOverlayScrollBars(scroll);
    listPage_ = new QWidget(scroll);
    listPage_->setAutoFillBackground(false);
    listLayout_ = new QVBoxLayout(listPage_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    scroll->setWidget(listPage_);
    box_->addWidget(scroll);

    layout->addWidget(frame);
    layout->addStretch(1);

    // Links made meanwhile appear at the top.
    connect(&settings_, &AppSettingsManager::settingsChanged, this, [this] { refresh(); });
    // Forced because shown_ starts out empty: with an empty history a plain refresh would see no
    // difference and return before hiding the button, the note and the search field.
    refresh(true);
}

// The layout also holds dividers and a closing stretch. The cast gives null for a divider and for
// the stretch, which has no widget, so only rows are collected, from top to bottom.
QList<SharedLinkRow*> SharedLinksSettingsView::rows() const {
    QList<SharedLinkRow*> found;
    for (int i = 0; i < listLayout_->count(); ++i)
        if (auto* row = qobject_cast<SharedLinkRow*>(listLayout_->itemAt(i)->widget()))
            found << row;
    return found;
}

// Clears the whole history, including records that the current search hides.
void SharedLinksSettingsView::clearHistory() {
    track_("share_link.clear_history", {});
    setLinks({});
}

// Works on a copy of the list and finds the record by its id, not by its position, because the
// list may have changed between the click and this queued call.
void SharedLinksSettingsView::deleteLink(const core::Uuid& id) {
    std::vector<PresignedURLRecord> links = settings_.settings().sharedLinks;
    const auto it = std::find_if(links.begin(), links.end(), [&](const PresignedURLRecord& r) { return r.id == id; });
    // The record may be gone already, for example after two quick clicks queued two deletions.
    // Returning here avoids a needless write.
    if (it == links.end())
        return;
    links.erase(it);
    setLinks(std::move(links));
}

void SharedLinksSettingsView::setLinks(std::vector<PresignedURLRecord> links) {
    // The whole settings record is copied and only its links are replaced, so the other settings
    // keep their values. The rows are not refreshed here: that is left to the settingsChanged
    // connection made in the constructor.
    AppSettings settings = settings_.settings();
    settings.sharedLinks = std::move(links);
    settings_.setSettings(std::move(settings));
    try {
        settings_.save();
    } catch (const std::exception&) {
        // The change holds in the running settings; the settings code reports what it cannot store.
    }
}

void SharedLinksSettingsView::searchChanged(const QString& text) {
    searchText_ = text;
    // Only the length of the search is recorded, not its text, and emptying the field records
    // nothing.
    if (!text.isEmpty())
        track_("share_link.search_history", {{"query_length", static_cast<std::int64_t>(characterCount(text))}});
    // The links themselves are unchanged, so without force the comparison in refresh would return
    // and leave the old rows in place.
    refresh(true);
}

// Rebuilds the rows from the stored links and the current search. Call it with force when
// something other than the links has changed, as the search does.
void SharedLinksSettingsView::refresh(bool force) {
    const std::vector<PresignedURLRecord>& links = settings_.settings().sharedLinks;
    // The signal does not say what changed. Returning when the links are the same keeps the
    // existing rows, and with them the scroll position and a checkmark still showing after a copy.
    if (!force && links == shown_)
        return;
    shown_ = links;
    // Taken from the unfiltered links, so the search field stays visible when a search finds
    // nothing and can still be edited.
    const bool any = !links.empty();
    clearButton_->setVisible(any);
    note_->setVisible(any);
    searchField_->setVisible(any);

    // takeAt only detaches an item from the layout, so the widget and the item are deleted
    // separately. The stretch has no widget, and deleting null does nothing. This has to come
    // before the early returns below, so that no old rows remain on the hidden page.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        // Rows are only rebuilt outside their own clicks (a removal is queued), so they go at once.
        delete item->widget();
        delete item;
    }
    const std::vector<PresignedURLRecord> filtered = filteredLinks(links, searchText_);
    if (!any) {
        box_->setCurrentIndex(0);
        return;
    }
    if (filtered.empty()) {
        box_->setCurrentIndex(1);
        return;
    }
    for (std::size_t i = 0; i < filtered.size(); ++i) {
        // The id is copied for the callback, because filtered is gone by the time a row is
        // clicked.
        const core::Uuid id = filtered[i].id;
        QPointer<SharedLinksSettingsView> self(this);
        auto* row = new SharedLinkRow(
            filtered[i],
            [self, id] {
                // Removing the record rebuilds the rows: done once the click that asked has ended.
                QTimer::singleShot(0, self, [self, id] {
                    // Guards the queued call against a view that was destroyed after the click;
                    // the QPointer is null by then.
                    if (self)
                        self->deleteLink(id);
                });
            },
            track_, listPage_);
        listLayout_->addWidget(row);
        // Dividers go between rows only: three rows get two, and the last has none below it.
        if (i + 1 < filtered.size()) {
            auto* divider = new QFrame(listPage_);
            divider->setObjectName(QStringLiteral("sharedLinkDivider"));
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: rgba(127, 127, 127, 60); margin-left: 12px;"));
            listLayout_->addWidget(divider);
        }
    }
    // Takes up the spare height, so that a few rows stay at the top of the box instead of
    // spreading over it. It is removed with the rows at the next rebuild.
    listLayout_->addStretch(1);
    box_->setCurrentIndex(2);
}

} // namespace ferrowyn
