/*
 * Shows the versions of one file as a column of rows and runs the actions on them. rebuild() is
 * the one place that draws: it empties the column and fills it again from the version list, the
 * error and the loading, busy and clean-up flags, so a method sets those first and calls it
 * afterwards. The view model does the work in coroutines, which hold the section through a
 * QPointer and look at it again after the wait. An action that reports success leads back into a
 * load. The disclosure at the end creates the section when it is opened and drops it when closed.
 */
#include "app/inspector/FileVersionsSection.h"

#include "app/browser/S3ViewModel.h"
#include "app/browser/FileTreeNodeDisplay.h"
#include "app/widgets/SymbolThemeIcon.h"
#include "app/inspector/InspectorBlocks.h"
#include "app/services/UserDefaults.h"
#include "app/versions/VersionActions.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

namespace ferrowyn {

namespace {

QLabel* smallLabel(const QString& text, qreal points, QWidget* parent, bool secondary) {
    auto* label = new QLabel(parent);
    // Plain text, so a name or ID with a < in it is shown as it is and not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    // Sizes are given against an 11-point body text and follow the desktop's own: the date line is as
    // large as the inspector's other texts, never larger.
    QFont font = label->font();
    // With a desktop font of 10 points, a request for 9 gives 10 * 9 / 11, about 8.2 points.
    font.setPointSizeF(font.pointSizeF() * points / 11.0);
    label->setFont(font);
    // A palette role rather than a fixed colour, so the text follows the desktop's theme.
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// One colour gives both parts of the pill: the text in full strength and the background at 15
// percent opacity.
QLabel* tag(const QString& title, const QColor& color, QWidget* parent) {
    auto* label = smallLabel(title, 9, parent, false);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    QColor fill = color;
    fill.setAlphaF(0.15);
    // Each arg() fills the lowest placeholder still open, so the calls have to stay in the order
    // of %1 to %5: the text colour, then red, green, blue and alpha of the fill.
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2,%3,%4,%5); border-radius: 3px; "
                                        "padding: 1px 5px; }")
                             .arg(color.name())
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alphaF()));
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The button carries no text, so the help string is both its tooltip and the name a screen reader
// gets.
QToolButton* iconButton(const QString& symbol, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(symbolIcon(symbol));
    button->setIconSize(QSize(14, 14));
    button->setAutoRaise(true);
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    QFont font = button->font();
    // Relative to the button's own font: 10 points become 8.5.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    button->setFont(font);
    return button;
}

QProgressBar* spinner(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // An empty range turns the progress bar into a busy indicator that shows no amount.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(40, 8);
    return bar;
}

} // namespace

// Requests nothing yet. The first rebuild() needs column_ to exist, and with no versions and no
// load running it puts up the "No versions found" text, which stays until showEvent() starts a
// load.
FileVersionsSection::FileVersionsSection(S3ObjectSummary object, S3ViewModel& viewModel, QWidget* parent)
    : QWidget(parent), object_(std::move(object)), viewModel_(viewModel) {
    setObjectName(QStringLiteral("fileVersionsSection"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 4, 0, 0);
    column_->setSpacing(0);
    rebuild();
}

// The size is tested first, so front() is not called on an empty list. Three entries that begin
// with a delete marker give false, as the file then counts as deleted.
bool FileVersionsSection::canDeleteOldVersions() const {
    return versions_.size() > 1 && versions_.front().isLatest && !versions_.front().isDeleteMarker;
}

// The order of the tests matters. A first load gives an empty text because rebuild() shows a
// spinner for it, and an error wins over rows that are still held from an earlier load.
QString FileVersionsSection::placeholderText() const {
    if (isLoading_ && versions_.empty())
        return {};
    if (errorMessage_)
        return *errorMessage_;
    if (versions_.empty())
        return QStringLiteral("No versions found");
    return {};
}

// Each showing loads again, not just the first. Rows from an earlier load stay in view meanwhile,
// since the spinner replaces them only when there are none.
void FileVersionsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fetchVersions();
}

void FileVersionsSection::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    loads_.next(); // a load still running applies nothing
    // The outdated load returns before it reaches its own reset of this flag, so it is cleared
    // here.
    isLoading_ = false;
}

// May be called while a load is running: the new ticket outdates the earlier one, whose answer is
// then dropped without a loaded() signal. The old error is cleared before the rebuild, so rows
// hidden behind it come back while the new load runs.
void FileVersionsSection::fetchVersions() {
    isLoading_ = true;
    errorMessage_.reset();
    rebuild();
    const RequestOrder::Ticket ticket = loads_.next();
    // The lambda captures nothing and gets all it needs as parameters. Parameters are copied into
    // the coroutine and live as long as it does, while captures would be gone with the lambda
    // object at the end of this statement, before the load has ended.
    [](QPointer<FileVersionsSection> self, RequestOrder::Ticket ticket, S3ViewModel* viewModel,
       S3ObjectSummary object) -> QCoro::Task<> {
        std::optional<std::vector<S3ObjectVersion>> loaded;
        // A failure leaves the block as an empty optional, so success and failure pass through the
        // same check below. An empty list is a success and differs from it.
        try {
            auto loading = viewModel->loadObjectVersions(std::move(object));
            loaded = co_await std::move(loading);
        } catch (...) {
            loaded.reset();
        }
        // During the wait the section may have been deleted, hidden or asked to load again. The
        // pointer has to be tested first, because the tickets are kept in the section.
        if (!self || !self->loads_.isNewest(ticket))
            co_return;
        self->isLoading_ = false;
        if (loaded)
            self->versions_ = std::move(*loaded);
        else
            self->errorMessage_ = QStringLiteral("Couldn't load versions"); // the rows stay behind it
        self->rebuild();
        // Comes last, so a listener finds the flags and rows settled, and nothing touches the
        // section after a slot that might delete it.
        emit self->loaded();
    }(this, ticket, &viewModel_, object_);
}

// The common path of restore() and remove(). The busy ID is set before the rebuild, so makeRow()
// gives that one row a spinner in place of its buttons.
void FileVersionsSection::runVersionAction(const S3ObjectVersion& version, bool restoring) {
    busyVersionId_ = version.versionId;
    rebuild();
    // The coroutine takes its own copy of the version. The reference often points into the click
    // handler of a button that rebuild() has just marked for deletion, and that is gone once the
    // event loop runs again.
    [](QPointer<FileVersionsSection> self, S3ViewModel* viewModel, S3ObjectVersion version,
       bool restoring) -> QCoro::Task<> {
        auto acting = restoring ? viewModel->restoreVersion(version) : viewModel->deleteVersion(version);
        const bool changed = co_await std::move(acting);
        if (!self)
            co_return;
        // The row gets its buttons back whether the action succeeded or not; only a reported
        // change is worth another load.
        self->busyVersionId_.reset();
        self->rebuild();
        if (changed)
            self->fetchVersions();
    }(this, &viewModel_, version, restoring);
}

void FileVersionsSection::restore(const S3ObjectVersion& version) {
    runVersionAction(version, true);
}

// Serves both the "Remove" button of a delete marker and the menu's permanent delete of a version.
void FileVersionsSection::remove(const S3ObjectVersion& version) {
    runVersionAction(version, false);
}

// The flag only disables the clean-up button; the rows keep their own actions. The scope holds
// this one key, so no other file's versions are named in the request.
void FileVersionsSection::cleanUp() {
    isCleaningUp_ = true;
    rebuild();
    [](QPointer<FileVersionsSection> self, S3ViewModel* viewModel, std::string key) -> QCoro::Task<> {
        auto cleaning = viewModel->cleanUpOldVersions(OldVersionsScope::files({key}));
        const bool ran = co_await std::move(cleaning);
        if (!self)
            co_return;
        self->isCleaningUp_ = false;
        self->rebuild();
        if (ran)
            self->fetchVersions();
    }(this, &viewModel_, object_.key);
}

// Ends in one of three ways: a spinner for a first load, a message, or the rows with the clean-up
// button. The first two return early, so a message never stands beside rows.
void FileVersionsSection::rebuild() {
    while (QLayoutItem* item = column_->takeAt(0)) {
        // Hidden at once: until it is deleted, a row left visible would draw under the new ones.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Not deleted directly, because a click on one of these buttons can lead here, and the
            // button has to outlive the signal it is still sending.
            widget->deleteLater();
        }
        // takeAt() hands the item over to the caller. The item does not own its widget, so the two
        // are released separately.
        delete item;
    }
    if (isLoading_ && versions_.empty()) {
        auto* holder = new QWidget(this);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 12, 0, 12);
        row->addStretch();
        row->addWidget(spinner(holder));
        row->addStretch();
        column_->addWidget(holder);
        return;
    }
    if (const QString text = placeholderText(); !text.isEmpty()) {
        QLabel* label = smallLabel(text, 11, this, true);
        label->setObjectName(QStringLiteral("fileVersionsMessage"));
        label->setContentsMargins(8, 8, 8, 8);
        column_->addWidget(label);
        return;
    }
    for (std::size_t i = 0; i < versions_.size(); ++i) {
        column_->addWidget(makeRow(versions_[i]));
        // Dividers go between rows only: three versions get two.
        if (i + 1 < versions_.size())
            column_->addWidget(divider(this));
    }
    if (canDeleteOldVersions()) {
        column_->addWidget(divider(this));
        QPushButton* clean = smallButton(QStringLiteral("Delete old versions\u2026"), this);
        clean->setObjectName(QStringLiteral("fileDetailDeleteOldVersions"));
        clean->setFlat(true);
        // Each rebuild makes a new button, so the running state has to be put on it again every
        // time.
        clean->setEnabled(!isCleaningUp_);
        connect(clean, &QPushButton::clicked, this, [this] { cleanUp(); });
        auto* holder = new QWidget(this);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(8, 8, 8, 8);
        row->addWidget(clean);
        row->addStretch();
        column_->addWidget(holder);
    }
}

// Builds a row from left to right: the status symbol, two lines of text, then the controls. The
// state picks the controls: a spinner for the busy version, "Remove" alone for a delete marker,
// otherwise the buttons and the menu, with "Restore" for versions that are not the latest.
QWidget* FileVersionsSection::makeRow(const S3ObjectVersion& version) {
    auto* rowWidget = new QWidget(this);
    rowWidget->setObjectName(QStringLiteral("fileVersionRow_") + QString::fromStdString(version.versionId));
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);

    const QColor accent = palette().color(QPalette::Highlight);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    // The marker is tested first, so a delete marker that is also the latest entry shows the trash
    // and not the check mark.
    const QString symbol = version.isDeleteMarker ? QStringLiteral("trash")
                           : version.isLatest     ? QStringLiteral("checkmark.circle.fill")
                                                  : QStringLiteral("circle");
    auto* status = new QLabel(rowWidget);
    status->setObjectName(QStringLiteral("fileVersionStatus"));
    status->setProperty("symbolName", symbol);
    status->setFixedWidth(14);
    // A symbol no theme name stands for is drawn as its character, never as a generic document.
    if (themeIconName(symbol) != QLatin1String("text-x-generic"))
        status->setPixmap(symbolIcon(symbol).pixmap(14, 14));
    // Also reached when a theme name exists but its icon gave no picture, so the column is not
    // left blank.
    if (status->pixmap().isNull()) {
        status->setText(version.isDeleteMarker ? QStringLiteral("\u2715") : version.isLatest ? QStringLiteral("\u25CF")
                                                                                             : QStringLiteral("\u25CB"));
        status->setStyleSheet(QStringLiteral("color: %1").arg((version.isLatest ? accent : secondary).name()));
    }
    row->addWidget(status);

    auto* text = new QWidget(rowWidget);
    // In a narrow inspector the texts give way, not the row's buttons.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* lines = new QVBoxLayout(text);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    QLabel* date = smallLabel(inspectorDateText(version.lastModified), 11, text, false);
    date->setWordWrap(true); // the time goes to a line of its own rather than out of sight
    first->addWidget(date, 1);
    // The two tags do not exclude each other: a file whose latest entry is a delete marker shows
    // both.
    if (version.isLatest)
        first->addWidget(tag(QStringLiteral("Latest"), accent, text), 0, Qt::AlignTop);
    if (version.isDeleteMarker)
        first->addWidget(tag(QStringLiteral("Deleted"), QColor(Qt::red), text), 0, Qt::AlignTop);
    first->addStretch();
    lines->addLayout(first);
    const QString shortId = QString::fromStdString(version.shortVersionId());
    // A delete marker has no content, so its line leaves out the size. The full ID is in the
    // tooltip.
    QLabel* second = smallLabel(
        version.isDeleteMarker ? shortId : byteCountText(version.size) + QStringLiteral(" \u00B7 ") + shortId,
        10, text, true);
    second->setToolTip(QString::fromStdString(version.versionId));
    lines->addWidget(second);
    row->addWidget(text, 1);

    // Returning here leaves out every button, so the row offers no second action while the first
    // is running.
    if (busyVersionId_ && *busyVersionId_ == version.versionId) {
        row->addWidget(spinner(rowWidget));
        return rowWidget;
    }
    if (version.isDeleteMarker) {
        QPushButton* removeButton = smallButton(QStringLiteral("Remove"), rowWidget);
        removeButton->setObjectName(QStringLiteral("fileDetailRemoveMarker_") + QString::fromStdString(version.versionId));
        // The handlers capture the version by value, because versions_ is replaced by the next
        // load and a reference into it would dangle.
        connect(removeButton, &QPushButton::clicked, this, [this, version] { remove(version); });
        row->addWidget(removeButton);
        return rowWidget;
    }
    QToolButton* openButton = iconButton(QStringLiteral("eye"), QStringLiteral("Open"), rowWidget);
    openButton->setObjectName(QStringLiteral("fileDetailOpenVersion"));
    connect(openButton, &QToolButton::clicked, this, [this, version] {
        // Nothing waits for the result: the section has no state that depends on how the opening
        // ends. The download and the link below are started the same way.
        auto opening = viewModel_.openVersion(version);
        Q_UNUSED(opening);
    });
    row->addWidget(openButton);
    QToolButton* downloadButton = iconButton(QStringLiteral("arrow.down.circle"), QStringLiteral("Download"), rowWidget);
    downloadButton->setObjectName(QStringLiteral("fileDetailDownloadVersion"));
    connect(downloadButton, &QToolButton::clicked, this, [this, version] {
        auto downloading = viewModel_.downloadVersion(version);
        Q_UNUSED(downloading);
    });
    row->addWidget(downloadButton);
    if (!version.isLatest) {
        QPushButton* restoreButton = smallButton(QStringLiteral("Restore"), rowWidget);
        restoreButton->setObjectName(QStringLiteral("fileDetailRestoreVersion_") + QString::fromStdString(version.versionId));
        connect(restoreButton, &QPushButton::clicked, this, [this, version] { restore(version); });
        row->addWidget(restoreButton);
    }
    QToolButton* more = iconButton(QStringLiteral("ellipsis.circle"), QStringLiteral("More"), rowWidget);
    more->setObjectName(QStringLiteral("fileDetailVersionMenu"));
    // Opens the menu on a plain click; the default mode would ask for a long press.
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    // setMenu() does not take ownership, so the menu is made a child of the button and goes away
    // with it.
    auto* menu = new QMenu(more);
    connect(menu->addAction(QStringLiteral("Copy presigned link")), &QAction::triggered, this, [this, version] {
        auto copying = viewModel_.copyVersionPresignedLink(version);
        Q_UNUSED(copying);
    });
    connect(menu->addAction(QStringLiteral("Copy version ID")), &QAction::triggered, this,
            [this, version] { viewModel_.copyVersionID(version); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Delete version permanently")), &QAction::triggered, this,
            [this, version] { remove(version); });
    more->setMenu(menu);
    row->addWidget(more);
    return rowWidget;
}

// Disclosure

FileVersionsDisclosure::FileVersionsDisclosure(S3ObjectSummary object, S3ViewModel& viewModel, QWidget* parent)
    : QWidget(parent), object_(std::move(object)), viewModel_(viewModel) {
    setObjectName(QStringLiteral("fileInspectorVersions"));
    setAccessibleName(QStringLiteral("fileInspectorVersions"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);
    toggle_ = new QToolButton(this);
    toggle_->setObjectName(QStringLiteral("fileInspectorVersionsToggle"));
    toggle_->setText(QStringLiteral("Versions"));
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setAutoRaise(true);
    toggle_->setCheckable(true);
    column->addWidget(toggle_);
    // Without a settings store the disclosure starts closed.
    const bool expanded = viewModel_.userDefaults() &&
                          viewModel_.userDefaults()->value(QString::fromLatin1(expandedKey)).toBool();
    // apply() and not setExpanded(), because bringing back the stored state is not a toggle: it
    // must not write the setting or record an event.
    apply(expanded);
    connect(toggle_, &QToolButton::toggled, this, [this](bool on) { setExpanded(on); });
}

// The section's existence is the state, so there is no separate flag to keep in step.
bool FileVersionsDisclosure::isExpanded() const {
    return section_ != nullptr;
}

// Clicks and direct calls both come through here. A call that changes nothing returns before it
// would store or record anything.
void FileVersionsDisclosure::setExpanded(bool expanded) {
    if (expanded == isExpanded())
        return;
    if (viewModel_.userDefaults())
        viewModel_.userDefaults()->setValue(QString::fromLatin1(expandedKey), expanded);
    viewModel_.recordEvent("file_inspector.versions_toggle", {{"expanded", expanded}});
    apply(expanded);
}

void FileVersionsDisclosure::apply(bool expanded) {
    // Without the block, a direct setExpanded() would come back here through toggled(). section_
    // has not changed yet at this point, so isExpanded() would still give the old answer and the
    // toggle would be stored and recorded twice.
    toggle_->blockSignals(true);
    toggle_->setChecked(expanded);
    toggle_->blockSignals(false);
    toggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    if (expanded && !section_) {
        section_ = new FileVersionsSection(object_, viewModel_, this);
        layout()->addWidget(section_);
        // Shown with its host: the first showing loads it.
        if (isVisible())
            section_->show();
    } else if (!expanded && section_) {
        section_->deleteLater();
        // Cleared now and not when the deletion happens, so isExpanded() is right at once and
        // opening again straight away makes a new section.
        section_ = nullptr;
    }
}

} // namespace ferrowyn
