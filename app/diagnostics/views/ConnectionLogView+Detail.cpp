// The detail column of the diagnostics window: the attempt panel, its sections and rows, and the
// captured requests with their detail cards.
#include "app/diagnostics/ConnectionAttempt.h"
#include "app/diagnostics/ConnectionErrorResolution.h"
#include "app/diagnostics/ConnectionLogManager.h"
#include "app/diagnostics/views/ConnectionLogView.h"
#include "app/diagnostics/views/ConnectionLogViewStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferrowyn {

using namespace diagnosticsstyle;

namespace {

// Limit used by bodyPreview, counted in newline-separated lines and not in the wrapped lines on
// screen.
constexpr int maxBodyLines = 8;

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// A row that takes clicks over its whole rectangle.
class ClickableRow : public QFrame {
public:
    explicit ClickableRow(std::function<void()> action) : action_(std::move(action)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // A release outside the row cancels the click. The action runs before the base handler and may
    // rebuild the panel that holds this row; rebuildDetail retires the old panel with deleteLater,
    // so the row still exists when the base call is made.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && action_)
            action_();
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> action_;
};

// Plain text is set explicitly because QLabel otherwise guesses the format, and a server message
// or XML body could be rendered as markup instead of shown literally. The label has no parent yet;
// the layout it is added to gives it one.
QLabel* textLabel(const QString& text, const QFont& font, bool secondary = false, bool selectable = false) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    if (secondary)
        setSecondary(label);
    if (selectable) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setCursor(Qt::IBeamCursor);
    }
    return label;
}

// Long values have to fold, since attemptPanel switches the horizontal scroll bar off.
QLabel* wrappingLabel(const QString& text, const QFont& font, bool secondary = false,
                      bool selectable = false) {
    QLabel* label = textLabel(text, font, secondary, selectable);
    label->setWordWrap(true);
    return label;
}

// A plain-shadow line is drawn in the foreground colour, so the style sheet's color property is
// what tints it.
QFrame* rule() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return line;
}

// Installs the layout on the owner, which must not have one yet, and replaces the style's default
// margins with zero unless others are given. Widgets added to the layout become children of the
// owner and are destroyed with it.
QVBoxLayout* vbox(QWidget* owner, int spacing, QMargins margins = {}) {
    auto* layout = new QVBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

QHBoxLayout* hbox(QWidget* owner, int spacing, QMargins margins = {}) {
    auto* layout = new QHBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

// A trailing newline counts as one more, empty line: eight lines that end in a newline split into
// nine parts, so the eighth gets the ellipsis, while seven such lines split into eight and are
// returned unchanged.
QString bodyPreview(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() <= maxBodyLines)
        return text;
    lines = lines.mid(0, maxBodyLines);
    lines.last() += QStringLiteral("…");
    return lines.join(QLatin1Char('\n'));
}

// Only 200 to 299 counts as success, so a 304 takes the failure colour; a request without a status
// stays neutral.
QColor requestStatusColor(std::optional<int> status, const QPalette& palette) {
    if (!status)
        return secondaryColor(palette);
    return *status >= 200 && *status <= 299 ? successColor() : failureColor();
}

} // namespace

// Throws the shown panel away and builds a new one from the selected attempt, or shows the
// placeholder when none is selected. Does nothing before the stack exists. The scroll position
// carries over only when the same attempt is shown again.
void ConnectionLogView::rebuildDetail() {
    if (!detailStack_)
        return;
    const ConnectionAttempt* attempt = selectedAttempt();
    int scroll = 0;
    std::optional<core::Uuid> shownBefore;
    if (panel_) {
        scroll = panelScroll_ ? panelScroll_->verticalScrollBar()->value() : 0;
        // The old panel's id and scroll value have to be read before the panel is retired below.
        // The id comes from the property that attemptPanel sets.
        shownBefore = core::Uuid::parse(panel_->property("attemptId").toString().toStdString());
        // The panel may be rebuilt from inside one of its own event handlers.
        detailStack_->removeWidget(panel_);
        // The panel leaves the window at once but is destroyed only when control is back in the
        // event loop. panelScroll_ points into it and is cleared together with it, so neither
        // pointer outlives the panel.
        panel_->hide();
        panel_->setParent(nullptr);
        panel_->deleteLater();
        panel_ = nullptr;
        panelScroll_ = nullptr;
    }
    if (!attempt) {
        detailStack_->setCurrentWidget(placeholder_);
        return;
    }
    panel_ = attemptPanel(*attempt);
    detailStack_->addWidget(panel_);
    detailStack_->setCurrentWidget(panel_);
    // An empty shownBefore equals no id, so the first panel starts at the top. setValue clamps to
    // the scroll bar's current range, and a new panel has not been laid out yet; activating the
    // layout and sizing the body first gives the bar its real range, without which the old
    // position would be cut off.
    if (shownBefore == attempt->id && panelScroll_) {
        panel_->layout()->activate();
        panelScroll_->widget()->adjustSize();
        panelScroll_->verticalScrollBar()->setValue(scroll);
    }
}

// Builds the whole panel for one attempt: a header that stays in place above a scrolling body of
// sections. It also points panelScroll_ at the new scroll area, which rebuildDetail relies on
// right after the call, so it is meant for one live panel at a time.
QWidget* ConnectionLogView::attemptPanel(const ConnectionAttempt& attempt) {
    const ConnectionErrorResolution resolution = ConnectionErrorResolution::resolve(attempt);
    const ConnectionDiagnosticsText::Context now = context();

    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("connectionLogsAttemptPanel"));
    // Read back by rebuildDetail to tell whether the next panel shows the same attempt.
    panel->setProperty("attemptId", fromStd(attempt.id.toString()));
    auto* column = vbox(panel, 0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("connectionLogsAttemptHeader"));
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Base);
    auto* headerRow = hbox(header, 12, {20, 16, 20, 16});
    headerRow->addWidget(statusDot(attemptState(attempt.isSuccessful), 9), 0, Qt::AlignVCenter);
    auto* titles = new QWidget;
    auto* titleColumn = vbox(titles, 3);
    QLabel* title = textLabel(fromStd(resolution.title), title3Font(font()));
    title->setObjectName(QStringLiteral("connectionLogsAttemptTitle"));
    titleColumn->addWidget(title);
    QLabel* stamp = textLabel(ConnectionDiagnosticsText::attemptTimestamp(attempt.timestamp, now),
                              captionFont(font()), true);
    stamp->setObjectName(QStringLiteral("connectionLogsAttemptTimestamp"));
    titleColumn->addWidget(stamp);
    headerRow->addWidget(titles);
    headerRow->addStretch();

    auto* copy =
        new QPushButton(QIcon::fromTheme(QStringLiteral("edit-copy")), QStringLiteral("Copy diagnostics"));
    copy->setObjectName(QStringLiteral("connectionLogsCopyDiagnosticsButton"));
    copy->setProperty(symbolProperty, QStringLiteral("doc.on.doc"));
    auto* exportButton =
        new QPushButton(QIcon::fromTheme(QStringLiteral("document-save")), QStringLiteral("Export"));
    exportButton->setObjectName(QStringLiteral("connectionLogsExportAttemptButton"));
    exportButton->setProperty(symbolProperty, QStringLiteral("square.and.arrow.down"));
    // The buttons keep a copy of the id and not the reference: the log's list can change while the
    // panel is open, which would leave a stored reference dangling.
    const core::Uuid id = attempt.id;
    // Makes a click handler that looks the attempt up by id at the time of the click and passes
    // the stored one to the given member function. When the attempt has left the list, the click
    // does nothing.
    const auto withAttempt = [this, id](auto action) {
        return [this, id, action] {
            for (const ConnectionAttempt& stored : log_.attempts()) {
                if (stored.id == id) {
                    (this->*action)(stored);
                    return;
                }
            }
        };
    };
    connect(copy, &QPushButton::clicked, this, withAttempt(&ConnectionLogView::copyAttemptDiagnostics));
    connect(exportButton, &QPushButton::clicked, this, withAttempt(&ConnectionLogView::exportAttempt));
    headerRow->addWidget(copy);
    headerRow->addWidget(exportButton);
    column->addWidget(header);
    column->addWidget(rule());

    panelScroll_ = new QScrollArea;
    panelScroll_->setObjectName(QStringLiteral("connectionLogsAttemptBody"));
    panelScroll_->setFrameShape(QFrame::NoFrame);
    // The body follows the width of the viewport, so labels wrap to it and the panel scrolls
    // vertically only.
    panelScroll_->setWidgetResizable(true);
    panelScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    auto* sections = vbox(body, 18, {20, 20, 20, 20});

    // Appends a titled section to the body and returns its layout for the caller to fill. Sections
    // appear in the order of these calls.
    const auto section = [this, sections](const QString& name, const QString& objectName) {
        auto* widget = new QWidget;
        widget->setObjectName(objectName);
        auto* layout = vbox(widget, 8);
        layout->addWidget(textLabel(name, headlineFont(font())));
        sections->addWidget(widget);
        return layout;
    };

    // Only a result of true leaves the suggestion out; a failed attempt gets it, and so does one
    // without a result.
    if (attempt.isSuccessful != true) {
        QVBoxLayout* fix =
            section(QStringLiteral("Suggested fix"), QStringLiteral("connectionLogsSuggestedFix"));
        fix->addWidget(wrappingLabel(fromStd(resolution.suggestedFix), bodyFont(font()), false, true));
    }

    QVBoxLayout* checkSection = section(QStringLiteral("Checks"), QStringLiteral("connectionLogsChecks"));
    for (const ConnectionDiagnosticCheck& check : resolution.checks)
        checkSection->addWidget(checkRow(check));

    // These failures are matched by endpoint and region, not by attempt, so other activity against
    // the same endpoint can appear here too. At most 20 are listed, newest first, and the section
    // is left out when there are none.
    const std::vector<S3RequestFailureRecord> failures = log_.recentFailures(attempt, 20);
    if (!failures.empty()) {
        QVBoxLayout* failureSection = section(QStringLiteral("Recent request failures"),
                                              QStringLiteral("connectionLogsRecentFailures"));
        auto* list = new QWidget;
        auto* listLayout = vbox(list, 10);
        for (const S3RequestFailureRecord& record : failures)
            listLayout->addWidget(requestFailureRow(record));
        failureSection->addWidget(list);
    }

    QVBoxLayout* profile =
        section(QStringLiteral("Provider profile"), QStringLiteral("connectionLogsProviderProfile"));
    auto* lines = new QWidget;
    auto* lineLayout = vbox(lines, 4);
    // The profile is worked out from the endpoint alone; the result of the attempt has no part in
    // it.
    for (const auto& [label, value] : ConnectionDiagnosticsText::providerProfileLines(attempt.endpoint))
        lineLayout->addWidget(labeledValueRow(fromStd(label), fromStd(value), 130));
    profile->addWidget(lines);

    auto* raw = new QWidget;
    raw->setObjectName(QStringLiteral("connectionLogsRawDetails"));
    auto* rawLayout = vbox(raw, 0);
    auto* disclosure = new QToolButton;
    disclosure->setObjectName(QStringLiteral("connectionLogsRawDetailsToggle"));
    disclosure->setText(QStringLiteral("Raw details"));
    disclosure->setFont(headlineFont(font()));
    disclosure->setCheckable(true);
    // The state is restored before toggled is connected. In the other order, building an expanded
    // panel would itself call setRawDetailsExpanded.
    disclosure->setChecked(rawDetailsExpanded_);
    disclosure->setAutoRaise(true);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(rawDetailsExpanded_ ? Qt::DownArrow : Qt::RightArrow);
    disclosure->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    connect(disclosure, &QToolButton::toggled, this, &ConnectionLogView::setRawDetailsExpanded);
    rawLayout->addWidget(disclosure, 0, Qt::AlignLeft);
    // The request widgets are created only while the section is open; a collapsed panel has none,
    // so expanding needs them to be built, not merely shown.
    if (rawDetailsExpanded_)
        rawLayout->addWidget(rawDetailsContent(attempt));
    sections->addWidget(raw);
    // Takes up the spare height, so that short content stays at the top instead of spreading out.
    sections->addStretch();

    // The body is handed over once its layout is in place, as QScrollArea requires for it to be
    // visible, and the scroll area then owns it. The stretch of 1 gives the area all the height
    // that the header and the rule leave.
    panelScroll_->setWidget(body);
    column->addWidget(panelScroll_, 1);
    return panel;
}

// The title becomes part of the object name and the raw state a property, so a row can be found
// and its state read without looking at its labels.
QWidget* ConnectionLogView::checkRow(const ConnectionDiagnosticCheck& check) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("connectionLogsCheck") + fromStd(check.title));
    row->setProperty("checkState", fromStd(std::string(ferrowyn::rawValue(check.state))));
    auto* layout = hbox(row, 8, {0, 2, 0, 2});
    QString icon;
    QString symbol;
    QColor tint;
    QString word;
    // Each branch sets all four values. A state added to the enum needs a branch here, or its row
    // would have no icon name, no tint and an empty word.
    switch (check.state) {
    case ConnectionDiagnosticCheckState::passed:
        icon = QStringLiteral("emblem-ok-symbolic");
        symbol = QStringLiteral("checkmark.circle.fill");
        tint = successColor();
        word = QStringLiteral("Passed");
        break;
    case ConnectionDiagnosticCheckState::failed:
        icon = QStringLiteral("process-stop-symbolic");
        symbol = QStringLiteral("xmark.circle.fill");
        tint = failureColor();
        word = QStringLiteral("Failed");
        break;
    case ConnectionDiagnosticCheckState::unknown:
        icon = QStringLiteral("radio-symbolic");
        symbol = QStringLiteral("circle");
        tint = secondaryColor(palette());
        word = QStringLiteral("Unknown");
        break;
    }
    layout->addWidget(symbolLabel(icon, symbol, tint, 16));
    layout->addWidget(textLabel(fromStd(check.title), bodyFont(font())));
    layout->addStretch();
    layout->addWidget(textLabel(word, captionFont(font()), true));
    return row;
}

// Only the header line is certain to appear; the HTTP status, the message and the request ID are
// each left out when the record lacks them, and a missing error code reads "Unknown error".
QWidget* ConnectionLogView::requestFailureRow(const S3RequestFailureRecord& record) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("connectionLogsFailureRow"));
    auto* layout = vbox(row, 3);
    auto* header = new QWidget;
    auto* headerLayout = hbox(header, 8);
    headerLayout->addWidget(symbolLabel(QStringLiteral("dialog-error-symbolic"),
                                        QStringLiteral("xmark.octagon.fill"), failureColor(), 16));
    headerLayout->addWidget(textLabel(fromStd(record.operation), bodyFont(font())));
    headerLayout->addWidget(textLabel(fromStd(record.errorCode.value_or("Unknown error")),
                                      monospaced(captionFont(font())), true));
    if (record.httpStatus)
        headerLayout->addWidget(textLabel(QStringLiteral("HTTP ") + QString::number(*record.httpStatus),
                                          captionFont(font()), true));
    headerLayout->addStretch();
    headerLayout->addWidget(textLabel(rowTimeLabel(record.timestamp, context()), captionFont(font()), true));
    layout->addWidget(header);
    if (record.message) {
        auto* message = wrappingLabel(fromStd(*record.message), captionFont(font()), true, true);
        // The indent of 24 is the 16 passed to symbolLabel plus the row spacing of 8, so the
        // message starts under the operation name. The request ID below uses the same sum; change
        // them together.
        message->setContentsMargins(24, 0, 0, 0);
        layout->addWidget(message);
    }
    if (record.requestID) {
        auto* requestId = wrappingLabel(QStringLiteral("Request ID: ") + fromStd(*record.requestID),
                                        monospaced(captionFont(font())), true, true);
        requestId->setContentsMargins(24, 0, 0, 0);
        layout->addWidget(requestId);
    }
    return row;
}

// Equal stretches above and below keep the two lines in the middle of the column at any height.
QWidget* ConnectionLogView::noSelectionPlaceholder() {
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("connectionLogsNoSelection"));
    auto* layout = vbox(widget, 8);
    layout->addStretch();
    for (QLabel* label : {textLabel(QStringLiteral("Select a diagnostic"), headlineFont(font()), true),
                          textLabel(QStringLiteral("Choose a connection attempt to view details"),
                                    captionFont(font()), true)}) {
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    layout->addStretch();
    return widget;
}

// Lists the attempt's captured requests in stored order, with the cards of the selected one below.
// Without requests it returns early with a single note, which also makes the later call to back()
// valid.
QWidget* ConnectionLogView::rawDetailsContent(const ConnectionAttempt& attempt) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("connectionLogsRawDetailsContent"));
    auto* layout = vbox(content, 12, {0, 10, 0, 0});
    if (attempt.requests.empty()) {
        layout->addWidget(
            textLabel(QStringLiteral("No request captured for this attempt"), captionFont(font()), true));
        return content;
    }
    auto* requests = new QWidget;
    auto* requestsLayout = vbox(requests, 6);
    requestsLayout->addWidget(textLabel(QStringLiteral("Requests"), subheadlineFont(font())));
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("connectionLogsRequestList"));
    // The selector names this one frame. QLabel derives from QFrame, so a plain QFrame rule would
    // draw the border around the labels inside as well.
    box->setStyleSheet(QStringLiteral("QFrame#connectionLogsRequestList { background: palette(base); "
                                      "border: 1px solid palette(mid); border-radius: 6px; }"));
    // The margin of 1 matches the border's width and keeps a highlighted row from painting over
    // it.
    auto* boxLayout = vbox(box, 0, {1, 1, 1, 1});
    for (const ConnectionLogRequest& request : attempt.requests) {
        boxLayout->addWidget(requestRow(request, attempt));
        // Separators go between rows only: three requests get two rules, because the last one is
        // recognised by its id.
        if (request.id != attempt.requests.back().id)
            boxLayout->addWidget(rule());
    }
    requestsLayout->addWidget(box);
    layout->addWidget(requests);
    // No cards are added when selectedRequest returns null.
    if (const ConnectionLogRequest* selected = selectedRequest(attempt))
        layout->addWidget(requestDetail(*selected));
    return content;
}

// Builds one clickable line of the request list. The click handler holds a copy of the id, so it
// does not depend on the request object staying where it is.
QWidget* ConnectionLogView::requestRow(const ConnectionLogRequest& request, const ConnectionAttempt&) {
    const core::Uuid id = request.id;
    auto* row = new ClickableRow([this, id] { selectRequest(id); });
    row->setObjectName(QStringLiteral("connectionLogsRequestRow"));
    row->setProperty("requestId", fromStd(id.toString()));
    // The highlight follows selectedRequestID_ directly, while the cards below the list follow
    // selectedRequest.
    const bool selected = selectedRequestID_ == id;
    row->setProperty("selected", selected);
    if (selected) {
        QColor highlight = palette().color(QPalette::Highlight);
        highlight.setAlphaF(0.75f);
        // Automatic filling paints with the Window role, so the highlight colour is stored under
        // that role, in a copy of this row's palette that leaves the other rows alone.
        row->setAutoFillBackground(true);
        QPalette rowPalette = row->palette();
        rowPalette.setColor(QPalette::Window, highlight);
        row->setPalette(rowPalette);
    }
    auto* layout = hbox(row, 10, {10, 8, 10, 8});
    QLabel* title = textLabel(fromStd(request.method + " " + request.path), monospaced(captionFont(font())));
    title->setMinimumWidth(86);
    layout->addWidget(title);
    QLabel* operation = textLabel(fromStd(request.operation), captionFont(font()));
    layout->addWidget(operation);
    layout->addStretch();
    QLabel* status = textLabel(statusText(request.responseStatusCode), captionFont(font()));
    setTextColor(status, requestStatusColor(request.responseStatusCode, palette()));
    // Fixed widths for the status and the duration, together with the stretch before them, line
    // both up as columns across the rows.
    status->setFixedWidth(44);
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status->setObjectName(QStringLiteral("connectionLogsRequestStatus"));
    layout->addWidget(status);
    QLabel* duration = textLabel(durationText(request.duration), captionFont(font()), true);
    duration->setFixedWidth(58);
    duration->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(duration);
    if (selected) {
        const QColor text = palette().color(QPalette::HighlightedText);
        // Runs after the labels got their normal colours and overrides them for contrast with the
        // highlight. The status is left out on purpose of the list, so it keeps its success or
        // failure colour in a selected row.
        for (QLabel* label : {title, operation, duration})
            setTextColor(label, text);
    }
    return row;
}

// Places the request and the response side by side. Equal stretch factors share the width evenly,
// and top alignment lets each card keep its own height when the other is longer.
QWidget* ConnectionLogView::requestDetail(const ConnectionLogRequest& request) {
    auto* cards = new QWidget;
    cards->setObjectName(QStringLiteral("connectionLogsRequestDetail"));
    auto* layout = hbox(cards, 12);

    auto* requestContent = new QWidget;
    auto* requestLayout = vbox(requestContent, 8);
    requestLayout->addWidget(
        labeledValueRow(QStringLiteral("Method"), fromStd(request.method + " " + request.path), 78));
    requestLayout->addWidget(labeledValueRow(QStringLiteral("Operation"), fromStd(request.operation), 78));
    requestLayout->addWidget(rule());
    requestLayout->addWidget(headersBlock(QStringLiteral("Headers"), request.requestHeaders));
    // An absent request body reads "Empty", whereas an absent response body reads "Not captured".
    // bodyBlock recognises exactly these two words, so a change of wording has to be made there as
    // well.
    requestLayout->addWidget(
        bodyBlock(QStringLiteral("Body"), fromStd(request.requestBody.value_or("Empty"))));

    auto* responseContent = new QWidget;
    auto* responseLayout = vbox(responseContent, 8);
    responseLayout->addWidget(labeledValueRow(QStringLiteral("Status"),
                                              request.responseStatusCode
                                                  ? QString::number(*request.responseStatusCode)
                                                  : QStringLiteral("Not captured"),
                                              78));
    // Unlike the status, which always has a row, the error code and the message appear only when
    // present.
    if (request.errorCode)
        responseLayout->addWidget(
            labeledValueRow(QStringLiteral("Error code"), fromStd(*request.errorCode), 78));
    if (request.errorMessage)
        responseLayout->addWidget(
            labeledValueRow(QStringLiteral("Message"), fromStd(*request.errorMessage), 78));
    responseLayout->addWidget(rule());
    responseLayout->addWidget(headersBlock(QStringLiteral("Headers"), request.responseHeaders));
    responseLayout->addWidget(
        bodyBlock(QStringLiteral("Body"), fromStd(request.responseBody.value_or("Not captured"))));

    QWidget* requestCard = detailCard(QStringLiteral("Request"), requestContent);
    QWidget* responseCard = detailCard(QStringLiteral("Response"), responseContent);
    layout->addWidget(requestCard, 1, Qt::AlignTop);
    layout->addWidget(responseCard, 1, Qt::AlignTop);
    return cards;
}

QWidget* ConnectionLogView::detailCard(const QString& title, QWidget* content) {
    auto* card = new QFrame;
    // The name has to be set before the style sheet, which reads it back for its selector: the
    // title "Request" gives "QFrame#connectionLogsCardRequest". A title with a space would not
    // form a valid selector.
    card->setObjectName(QStringLiteral("connectionLogsCard") + title);
    card->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: palette(base); border: 1px solid palette(mid); "
                       "border-radius: 6px; }")
            .arg(card->objectName()));
    auto* layout = vbox(card, 8, {12, 12, 12, 12});
    layout->addWidget(textLabel(title, subheadlineFont(font())));
    layout->addWidget(content);
    layout->addStretch();
    return card;
}

// Rows given the same labelWidth line their values up in one column: 130 for the provider profile,
// 78 in the cards. Both labels are aligned to the top, so the name stays beside the first line of
// a value that wraps.
QWidget* ConnectionLogView::labeledValueRow(const QString& label, const QString& value, int labelWidth) {
    auto* row = new QWidget;
    row->setProperty("label", label);
    auto* layout = hbox(row, 8);
    QLabel* name = textLabel(label, captionFont(font()), true);
    name->setFixedWidth(labelWidth);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(name, 0, Qt::AlignTop);
    QLabel* text = wrappingLabel(value, captionFont(font()), false, true);
    text->setObjectName(QStringLiteral("value"));
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(text, 1, Qt::AlignTop);
    return row;
}

// Shows the values just as the record holds them; nothing is masked at this point. An empty map is
// reported as "Not captured".
QWidget* ConnectionLogView::headersBlock(const QString& title,
                                         const std::map<std::string, std::string>& headers) {
    auto* block = new QWidget;
    auto* layout = vbox(block, 5);
    layout->addWidget(textLabel(title, captionFont(font()), true));
    if (headers.empty()) {
        layout->addWidget(textLabel(QStringLiteral("Not captured"), captionFont(font()), true));
        return block;
    }
    const QFont mono = monospaced(captionFont(font()));
    // The map's order is plain character order: upper-case names before lower-case ones.
    for (const auto& [name, value] : headers) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("connectionLogsHeaderRow"));
        row->setProperty("headerName", fromStd(name));
        auto* rowLayout = hbox(row, 8);
        QLabel* nameLabel = textLabel(fromStd(name), mono, true);
        // The same width in each row starts the values at a common edge, since every header has a
        // layout of its own.
        nameLabel->setFixedWidth(132);
        rowLayout->addWidget(nameLabel, 0, Qt::AlignTop);
        rowLayout->addWidget(wrappingLabel(fromStd(value), mono, false, true), 1, Qt::AlignTop);
        layout->addWidget(row);
    }
    return block;
}

// The label receives the shortened preview and not the full text, so selecting and copying from it
// yields at most maxBodyLines lines.
QWidget* ConnectionLogView::bodyBlock(const QString& title, const QString& text) {
    auto* block = new QWidget;
    auto* layout = vbox(block, 5);
    layout->addWidget(textLabel(title, captionFont(font()), true));
    const bool placeholder = text == QStringLiteral("Empty") || text == QStringLiteral("Not captured");
    QLabel* body = wrappingLabel(bodyPreview(text), monospaced(captionFont(font())), placeholder, true);
    body->setObjectName(QStringLiteral("connectionLogsBody"));
    body->setContentsMargins(8, 8, 8, 8);
    body->setAutoFillBackground(true);
    body->setBackgroundRole(QPalette::AlternateBase);
    body->setStyleSheet(QStringLiteral("QLabel#connectionLogsBody { background: palette(alternate-base); "
                                       "border-radius: 4px; }"));
    layout->addWidget(body);
    return block;
}

} // namespace ferrowyn
