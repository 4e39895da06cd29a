/*
 * Builds the widgets of the versions mode: a bar with scopes and bulk actions, a toolbar toggle,
 * and a list body with warning, outline, overlaid status and paging row. The widgets keep no
 * listing of their own: each refresh() reads the view model and its VersionBrowserModel afresh and
 * writes the result into the controls. Clicks travel the other way, as view model calls whose
 * effects return through signals or a direct refresh(). The constructors call refresh() last,
 * because it uses the controls without null checks. Both models are held by reference and must
 * outlive the widgets.
 */
#include "app/versions/views/VersionsListView.h"

#include "app/browser/S3ViewModel.h"
#include "app/versions/VersionActions.h"
#include "app/versions/VersionBrowserModel.h"
#include "app/versions/views/VersionsOutlineView.h"
#include "app/widgets/ElidedLabel.h"
#include "app/widgets/SymbolThemeIcon.h"
#include "core/ByteCountFormat.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferrowyn {

namespace {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QProgressBar* smallSpinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // A range of 0 to 0 switches QProgressBar to its busy animation, which needs no progress
    // value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(60, 8);
    return bar;
}

// Works on a copy of the widget's current font, so the family and other attributes stay. The
// weight is written on every call: leaving out `bold` turns bold off.
void setFontSize(QWidget* widget, int points, bool bold = false) {
    QFont font = widget->font();
    font.setPointSize(points);
    font.setBold(bold);
    widget->setFont(font);
}

} // namespace

// Mode bar

std::optional<QString> VersionsModeBar::summaryText(const VersionBrowserModel& browser) {
    // Without groups there is no summary at all, rather than a text of zeros, and refresh() hides
    // the label.
    if (browser.groups().empty())
        return std::nullopt;
    std::int64_t versions = 0;
    std::int64_t deleted = 0;
    // Counts two things in one pass: versions that are not delete markers, over the loaded history
    // of each file, and files whose latest version is a delete marker. A file with two uploads and
    // a delete marker on top adds 2 to `versions` and 1 to `deleted`.
    for (const S3ObjectVersionGroup& group : browser.groups()) {
        for (const S3ObjectVersion& version : group.versions)
            if (!version.isDeleteMarker)
                ++versions;
        const std::optional<S3ObjectVersion> latest = group.latestVersion();
        if (latest && latest->isDeleteMarker)
            ++deleted;
    }
    const std::int64_t oldBytes = browser.oldVersionsTotalSize();
    // While more pages exist the totals cover only what is loaded, so every figure in the text
    // gets the plus sign.
    const QString plus = browser.hasMore() ? QStringLiteral("+") : QString();
    QStringList parts;
    parts << QString::number(versions) + plus + (versions == 1 ? QStringLiteral(" version") : QStringLiteral(" versions"));
    // The deleted count and the old size drop out at zero, while the version count stays. A
    // complete listing with 12 versions, 2 deleted files and no old bytes gives "12 versions, 2
    // deleted".
    if (deleted > 0)
        parts << QString::number(deleted) + plus + QStringLiteral(" deleted");
    if (oldBytes >= 1)
        parts << QString::fromStdString(core::formatByteCount(oldBytes)) + plus + QStringLiteral(" in old versions");
    return parts.join(QStringLiteral(", "));
}

VersionsModeBar::VersionsModeBar(S3ViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), browser_(viewModel.versions()) {
    setObjectName(QStringLiteral("versionsModeBar"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    // Two lines, so that the narrowest window keeps every word: the scopes and Done, then the summary
    // with what can be done with what it counts.
    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(12, 4, 12, 4);
    lines->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* second = new QHBoxLayout;
    second->setSpacing(4);
    lines->addLayout(row);
    lines->addLayout(second);
    auto* show = new QLabel(QStringLiteral("Show:"), this);
    setFontSize(show, 9);
    show->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(show);
    row->addSpacing(4);
    // Makes one scope button. `deletedOnly` is the filter state that the button stands for, so
    // both buttons share the same click handler code.
    const auto scope = [this, row](const QString& title, const QString& id, bool deletedOnly) {
        auto* button = new QToolButton(this);
        button->setText(title);
        button->setObjectName(id);
        button->setAccessibleName(title);
        button->setCheckable(true);
        button->setAutoRaise(true);
        // The view model offers a toggle and not a setter, so it is called only when the filter
        // differs from this button's scope; otherwise a click on the active scope would switch
        // away from it. Qt has already flipped the check mark when clicked arrives, so refresh()
        // must restore both buttons even if nothing was toggled.
        connect(button, &QToolButton::clicked, this, [this, deletedOnly] {
            if (browser_.showDeletedOnly() != deletedOnly)
                viewModel_.toggleDeletedOnly();
            refresh();
        });
        row->addWidget(button);
        return button;
    };
    all_ = scope(QStringLiteral("All versions"), QStringLiteral("versionsScopeAll"), false);
    deleted_ = scope(QStringLiteral("Deleted files"), QStringLiteral("versionsScopeDeleted"), true);
    // The scopes keep their words; the summary gives way first, elided in the middle.
    for (QToolButton* button : {all_, deleted_})
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    row->addStretch(1);
    summary_ = new ElidedLabel(QString(), this);
    summary_->setObjectName(QStringLiteral("versionsSummary"));
    setFontSize(summary_, 8);
    summary_->setForegroundRole(QPalette::PlaceholderText);
    second->addWidget(summary_, 1);

    cleanup_ = new QToolButton(this);
    cleanup_->setObjectName(QStringLiteral("versionsCleanupMenu"));
    cleanup_->setText(QStringLiteral("Clean up"));
    cleanup_->setToolTip(QStringLiteral("Delete old versions to save storage"));
    cleanup_->setPopupMode(QToolButton::InstantPopup);
    cleanup_->setAutoRaise(true);
    // QToolButton::setMenu() does not take ownership, so the button is made the menu's parent and
    // deletes it.
    auto* menu = new QMenu(cleanup_);
    QAction* deleteOld = menu->addAction(QStringLiteral("Delete old versions here…"));
    deleteOld->setObjectName(QStringLiteral("versionsCleanupDeleteOldButton"));
    // The prefix is read when the action fires, not when the menu is built, so the clean-up
    // applies to the folder open at that moment. "Recover all" reads it the same way.
    connect(deleteOld, &QAction::triggered, this,
            [this] { viewModel_.cleanUpOldVersions(OldVersionsScope::folder(viewModel_.currentPrefix())); });
    QAction* autoDelete = menu->addAction(QStringLiteral("Auto-delete old versions…"));
    autoDelete->setObjectName(QStringLiteral("versionsCleanupAutoDeleteButton"));
    // The rule editor needs both a bucket and a data source. With either one unset the action does
    // nothing, and the test also covers the two dereferences.
    connect(autoDelete, &QAction::triggered, this, [this] {
        const auto& bucket = viewModel_.selectedBucket();
        const auto& dataSource = viewModel_.currentDataSource();
        if (bucket && dataSource)
            viewModel_.editAutoDeleteRule(*bucket, *dataSource);
    });
    cleanup_->setMenu(menu);
    second->addWidget(cleanup_);

    recoverAll_ = new QPushButton(QStringLiteral("Recover all"), this);
    recoverAll_->setObjectName(QStringLiteral("versionsRecoverAllButton"));
    connect(recoverAll_, &QPushButton::clicked, this,
            [this] { viewModel_.recoverAllDeletedFiles(viewModel_.currentPrefix()); });
    second->addWidget(recoverAll_);
    done_ = new QPushButton(QStringLiteral("Done"), this);
    done_->setObjectName(QStringLiteral("versionsDoneButton"));
    connect(done_, &QPushButton::clicked, this, [this] { viewModel_.toggleVersionsMode(); });
    row->addWidget(done_);

    connect(&browser_, &VersionBrowserModel::versionsChanged, this, &VersionsModeBar::refresh);
    connect(&browser_, &VersionBrowserModel::modeChanged, this, &VersionsModeBar::refresh);
    refresh();
}

// Runs after model signals, after scope clicks and from VersionsListView::refresh(), so one change
// may bring it here more than once. That does no harm: it sets states outright, and setChecked()
// does not emit clicked, so no toggle is set off.
void VersionsModeBar::refresh() {
    const bool deletedOnly = browser_.showDeletedOnly();
    all_->setChecked(!deletedOnly);
    deleted_->setChecked(deletedOnly);
    // Reads back the check states set just above, so this loop has to come after them.
    for (QToolButton* button : {all_, deleted_}) {
        QFont font = button->font();
        font.setBold(button->isChecked());
        button->setFont(font);
        button->setForegroundRole(button->isChecked() ? QPalette::WindowText : QPalette::PlaceholderText);
    }
    const std::optional<QString> summary = summaryText(browser_);
    // What goes is hidden before what comes is shown: showing a control lays the window out at once,
    // and with both buttons shown for that moment the bar would widen the window for good.
    (deletedOnly ? static_cast<QWidget*>(cleanup_) : recoverAll_)->setVisible(false);
    summary_->setFullText(summary.value_or(QString()));
    summary_->setVisible(summary.has_value());
    (deletedOnly ? static_cast<QWidget*>(recoverAll_) : cleanup_)->setVisible(true);
    // In the deleted scope "Recover all" stays visible but disabled when the model rules out
    // deleted files, and the tooltip then gives the reason.
    const bool may = browser_.mayHaveDeletedFiles();
    recoverAll_->setEnabled(may);
    recoverAll_->setToolTip(may ? QStringLiteral("Recover every deleted file in this folder and its subfolders")
                                : QStringLiteral("No deleted files in this folder or its subfolders"));
}

// Toolbar toggle

VersionsToolbarButton::VersionsToolbarButton(S3ViewModel& viewModel, QWidget* parent)
    : QToolButton(parent), viewModel_(viewModel), browser_(viewModel.versions()) {
    setObjectName(QStringLiteral("showVersionsToggle"));
    setText(QStringLiteral("Versions"));
    setIcon(symbolIcon(QStringLiteral("clock.arrow.circlepath")));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setCheckable(true);
    // Qt flips the check state on the click itself. refresh() then sets it from
    // isShowingVersions(), so the button shows the mode in force even if the view model did not
    // switch.
    connect(this, &QToolButton::clicked, this, [this] {
        viewModel_.toggleVersionsMode();
        refresh();
    });
    // Whether the button is offered depends on the selected bucket's versioning state, so changes
    // of bucket states, buckets and data sources are followed as well as the mode.
    connect(&browser_, &VersionBrowserModel::modeChanged, this, &VersionsToolbarButton::refresh);
    connect(&browser_, &VersionBrowserModel::bucketStatesChanged, this, &VersionsToolbarButton::refresh);
    connect(&viewModel_, &S3ViewModel::bucketsChanged, this, &VersionsToolbarButton::refresh);
    connect(&viewModel_, &S3ViewModel::dataSourcesChanged, this, &VersionsToolbarButton::refresh);
    refresh();
}

void VersionsToolbarButton::refresh() {
    // Suspended counts as well as enabled, since an S3 bucket keeps its earlier versions after
    // versioning is suspended.
    const bool offered = BucketVersioningState::isEnabledOrSuspended(viewModel_.selectedBucketVersioningState());
    const bool showing = browser_.isShowingVersions();
    setChecked(showing);
    setToolTip(showing ? QStringLiteral("Hide versions") : QStringLiteral("Show versions and deleted files"));
    setAccessibleName(showing ? QStringLiteral("Hide versions") : QStringLiteral("Show versions"));
    setVisible(offered);
}

// List

QString VersionsListView::autoDeleteWarning(int matchCount, const OldVersionsRule& rule, bool hasMore) {
    // The singular needs an exact count of one. One match with more pages to load reads "1+ old
    // versions are", as further matches may follow.
    const QString count = matchCount == 1 && !hasMore
                              ? QStringLiteral("1 old version is")
                              : QString::number(matchCount) + (hasMore ? QStringLiteral("+") : QString()) +
                                    QStringLiteral(" old versions are");
    // With 3 matches, a rule of 30 days and nothing more to load, the first sentence becomes
    // "Auto-delete is on, but 3 old versions are older than 30 days."
    const QString age = rule.noncurrentDays == 1 ? QStringLiteral("1 day")
                                                 : QString::number(rule.noncurrentDays) + QStringLiteral(" days");
    return QStringLiteral("Auto-delete is on, but ") + count + QStringLiteral(" older than ") + age +
           QStringLiteral(". Your server may not apply lifecycle rules for old versions.");
}

QString VersionsListView::emptyMessage(const VersionBrowserModel& browser) {
    // Search is tested first, so its wording also applies to a search within the deleted scope.
    // With pages left the text limits its claim to the loaded items.
    if (browser.isSearching())
        return browser.hasMore() ? QStringLiteral("No results found in loaded items")
                                 : QStringLiteral("No results found in this folder");
    if (browser.showDeletedOnly()) {
        // One folder still being checked is enough to hold back "No deleted files here", because
        // that folder may yet turn out to contain some.
        for (const auto& [folder, state] : browser.folderDeletedStates())
            if (state == VersionBrowserModel::FolderDeletedState::checking)
                return QStringLiteral("Checking folders for deleted files...");
        return QStringLiteral("No deleted files here");
    }
    return QStringLiteral("No files here");
}

VersionsListView::VersionsListView(S3ViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), browser_(viewModel.versions()) {
    setObjectName(QStringLiteral("versionsList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    modeBar_ = new VersionsModeBar(viewModel, this);
    column->addWidget(modeBar_);
    column->addWidget(divider(this));

    warning_ = new QWidget(this);
    warning_->setObjectName(QStringLiteral("versionsAutoDeleteWarning"));
    warning_->setAutoFillBackground(true);
    QPalette tinted = warning_->palette();
    // An alpha of 26 out of 255 lays on about a tenth of the orange. The colour shows only because
    // auto-fill is on for this widget.
    tinted.setColor(QPalette::Window, QColor(255, 149, 0, 26));
    warning_->setPalette(tinted);
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(12, 8, 12, 8);
    warningRow->setSpacing(6);
    auto* symbol = new QLabel(warning_);
    symbol->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(14, 14));
    warningRow->addWidget(symbol, 0, Qt::AlignTop);
    warningText_ = new QLabel(warning_);
    warningText_->setWordWrap(true);
    setFontSize(warningText_, 9);
    warningRow->addWidget(warningText_, 1);
    auto* learnMore = new QPushButton(QStringLiteral("Learn more"), warning_);
    learnMore->setObjectName(QStringLiteral("versionsAutoDeleteWarningLearnMore"));
    learnMore->setFlat(true);
    connect(learnMore, &QPushButton::clicked, this, [this] {
        viewModel_.openVersioningDocs(QStringLiteral("provider-support"), QStringLiteral("versions_banner"));
    });
    warningRow->addWidget(learnMore);
    column->addWidget(warning_);

    outline_ = new VersionsOutlineView(viewModel, this);
    // The stretch factor hands the outline all the height that the other rows leave.
    column->addWidget(outline_, 1);

    loadMoreRow_ = new QWidget(this);
    auto* loadRow = new QHBoxLayout(loadMoreRow_);
    loadRow->setContentsMargins(0, 6, 0, 6);
    loadRow->addStretch(1);
    loadMore_ = new QPushButton(QStringLiteral("Load more"), loadMoreRow_);
    loadMore_->setObjectName(QStringLiteral("versionsLoadMoreButton"));
    connect(loadMore_, &QPushButton::clicked, this, [this] { viewModel_.loadMoreVersions(); });
    loadRow->addWidget(loadMore_);
    loadMoreSpinner_ = smallSpinner(loadMoreRow_);
    loadRow->addWidget(loadMoreSpinner_);
    loadRow->addStretch(1);
    column->addWidget(loadMoreRow_);

    // A child of the outline but in no layout, so it floats above the rows and placeOverlay() has
    // to position it. The same holds for the spinner below.
    message_ = new QLabel(outline_);
    message_->setObjectName(QStringLiteral("versionsStatusMessage"));
    message_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    message_->setWordWrap(true);
    message_->setForegroundRole(QPalette::PlaceholderText);
    setFontSize(message_, 11);
    // Clicks pass through the label to the outline beneath it.
    message_->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_ = smallSpinner(outline_);
    spinner_->setObjectName(QStringLiteral("versionsLoadingIndicator"));

    connect(&browser_, &VersionBrowserModel::versionsChanged, this, &VersionsListView::refresh);
    connect(&browser_, &VersionBrowserModel::modeChanged, this, &VersionsListView::refresh);
    connect(&browser_, &VersionBrowserModel::autoDeleteRuleChanged, this, &VersionsListView::refresh);
    connect(&viewModel_, &S3ViewModel::dataSourcesChanged, this, &VersionsListView::refresh);
    refresh();
}

void VersionsListView::refresh() {
    const auto& dataSource = viewModel_.currentDataSource();
    // Without a data source the provider is detected from no endpoint, which is also the value
    // VersionsOutlineModel starts with.
    const S3Provider provider = S3Provider::detect(
        dataSource ? std::optional<std::string_view>(dataSource->credentials.endpoint) : std::nullopt);
    outline_->update(browser_.visibleFolders(), browser_.visibleGroups(), provider);

    const int matches = browser_.autoDeleteMatchCount();
    // The test of the rule must stay part of `warn`: the text below dereferences the rule on the
    // strength of it.
    const bool warn = !browser_.showDeletedOnly() && browser_.autoDeleteRule() && matches >= 1;
    warning_->setVisible(warn);
    if (warn)
        warningText_->setText(autoDeleteWarning(matches, *browser_.autoDeleteRule(), browser_.hasMore()));

    // The status laid over the outline: the error, the first load, or the empty state.
    const bool loading = browser_.isLoading();
    // Looks at the unfiltered lists, while the empty state below looks at the visible ones. If a
    // filter hides every loaded row during a further load, neither the central spinner nor a
    // message appears; the paging row reports that load when hasMore() is set.
    const bool nothingLoaded = browser_.groups().empty() && browser_.folders().empty();
    QString message;
    bool spinning = false;
    // The order sets the precedence, and at most one of text and spinner results. An error wins
    // even when rows are loaded, and the empty text waits until loading has ended.
    if (browser_.errorMessage())
        message = QString::fromStdString(*browser_.errorMessage());
    else if (loading && nothingLoaded)
        spinning = true;
    else if (!loading && browser_.visibleGroups().empty() && browser_.visibleFolders().empty())
        message = emptyMessage(browser_);
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
    spinner_->setVisible(spinning);

    // The row stays while pages remain. Inside it the button gives way to the spinner during a
    // load, so a second request cannot be started from here.
    loadMoreRow_->setVisible(browser_.hasMore());
    loadMore_->setVisible(!loading);
    loadMoreSpinner_->setVisible(loading);
    // The bar follows versionsChanged and modeChanged by itself; this call also covers changes of
    // the auto-delete rule and of the data sources.
    modeBar_->refresh();
    placeOverlay();
}

void VersionsListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlay();
}

void VersionsListView::placeOverlay() {
    // Coordinates are relative to the outline, header included, so the header's height is added to
    // land below the column titles.
    const int top = outline_->header()->height() + 35;
    // Keeps 12 pixels free on each side, and max() prevents a negative width below 24 pixels. In
    // an outline 400 pixels wide the label is 376 wide and the 60-pixel spinner starts at (400 -
    // 60) / 2 = 170.
    message_->setGeometry(12, top, std::max(0, outline_->width() - 24), 60);
    spinner_->move((outline_->width() - spinner_->width()) / 2, top);
}

} // namespace ferrowyn
