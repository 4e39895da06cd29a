/*
 * Builds the editing dialog and redraws it from the view model's state. A user edit goes from the
 * editor's textEdited signal to the view model, and the change signals connected here all lead to
 * updateState, which picks the page, fills the labels and decides which buttons work. Closing is a
 * request: requestClose asks the view model, and updateState ends the dialog once the open flag is
 * off. The view model is held by reference and must outlive the sheet.
 */
#include "app/preview/views/QuickEditSheet.h"

#include "app/browser/S3ViewModel.h"
#include "app/browser/FileTreeNodeDisplay.h"
#include "app/widgets/SymbolThemeIcon.h"
#include "app/preview/views/SheetText.h"
#include "app/preview/PreviewKind.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace ferrowyn {
namespace {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return line;
}

// The centred "preparing" or "unavailable" view: a busy bar or a warning symbol, a title, a message.
QWidget* statusView(bool busy, const QString& title, const QString& message, QWidget* parent) {
    auto* view = new QWidget(parent);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(12);
    layout->addStretch();
    if (busy) {
        auto* bar = new QProgressBar(view);
        // A range from 0 to 0 turns the bar into a busy indicator, as the length of the download
        // is not known here.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedWidth(160);
        layout->addWidget(bar, 0, Qt::AlignHCenter);
    } else {
        auto* symbol = new QLabel(view);
        symbol->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(28, 28));
        layout->addWidget(symbol, 0, Qt::AlignHCenter);
    }
    auto* heading = plainTextLabel(title, view);
    heading->setFont(sheetFont(view->font(), 18, QFont::DemiBold));
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    auto* text = plainTextLabel(message, view);
    text->setFont(sheetFont(view->font(), 13));
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    text->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(text);
    layout->addStretch();
    return view;
}

// Counts what a reader sees as characters, not the UTF-16 units of QString: "e" followed by a
// combining acute accent has length 2 and counts as 1. The finder starts at position 0, stops at
// the end of each cluster and then returns -1, so an empty text gives 0.
qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Any kind besides the three named ones shares one word, so the subtitle has a label for every
// object.
QString kindLabel(PreviewKind kind) {
    switch (kind) {
    case PreviewKind::image:
        return QStringLiteral("Image");
    case PreviewKind::text:
        return QStringLiteral("Text");
    case PreviewKind::pdf:
        return QStringLiteral("PDF");
    default:
        return QStringLiteral("Unsupported");
    }
}

} // namespace

EditableTextEditor::EditableTextEditor(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("quickEditTextEditor"));
    setAccessibleName(QStringLiteral("quickEditTextEditor"));
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(true);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(font);
    // Long lines wrap at the view's edge, inside a word when they must.
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setViewportMargins(16, 16, 16, 16);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // textChanged also fires when showText sets the text, so isUpdating_ filters that out. Without
    // it a text coming from the model would be sent back to it as a user edit.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!isUpdating_)
            emit textEdited(toPlainText());
    });
}

// A user's edit can come back here through updateState once the view model holds the new text.
// Leaving early then matters: setPlainText would move the cursor to the start and clear the undo
// history while the user types.
void EditableTextEditor::showText(const QString& text) {
    if (toPlainText() == text)
        return;
    isUpdating_ = true;
    setPlainText(text);
    isUpdating_ = false;
}

// Builds header, content and footer from top to bottom, then the connections, and calls
// updateState last because that touches nearly all of these widgets.
QuickEditSheet::QuickEditSheet(S3ViewModel& viewModel, QWidget* parent) : QDialog(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("quickEditSheet"));
    setWindowTitle(QStringLiteral("Edit"));
    setMinimumSize(760, 520);
    resize(860, 600);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: icon tile, name and size with kind.
    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Window);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 16, 20, 16);
    headerLayout->setSpacing(14);
    icon_ = new QLabel(header);
    icon_->setFixedSize(40, 40);
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setStyleSheet(QStringLiteral("background: rgba(10, 132, 255, 0.12); border-radius: 12px;"));
    headerLayout->addWidget(icon_);
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    title_ = plainTextLabel(QString(), header);
    title_->setObjectName(QStringLiteral("quickEditTitle"));
    title_->setFont(sheetFont(font(), 15, QFont::DemiBold));
    subtitle_ = plainTextLabel(QString(), header);
    subtitle_->setObjectName(QStringLiteral("quickEditSubtitle"));
    subtitle_->setFont(sheetFont(font(), 12));
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    names->addWidget(title_);
    names->addWidget(subtitle_);
    headerLayout->addLayout(names, 1);
    layout->addWidget(header);
    layout->addWidget(divider(this));

    // Content.
    content_ = new QStackedWidget(this);
    preparing_ = statusView(true, QStringLiteral("Preparing editor"),
                            QStringLiteral("Downloading the latest text content from S3."), content_);
    unavailable_ = statusView(false, QStringLiteral("Editor unavailable"),
                              QStringLiteral("This file is no longer available for direct editing."), content_);
    auto* holder = new QWidget(content_);
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(20, 20, 20, 20);
    panel_ = new QFrame(holder);
    panel_->setObjectName(QStringLiteral("quickEditPanel"));
    // The selector ties the background and border to the panel itself; without it they would be
    // passed on to the labels and the editor inside.
    panel_->setStyleSheet(QStringLiteral("#quickEditPanel { background: palette(base); border: 1px solid "
                                         "rgba(0, 0, 0, 0.08); border-radius: 14px; }"));
    auto* panelLayout = new QVBoxLayout(panel_);
    // One pixel on each side keeps the children from painting over the panel's border.
    panelLayout->setContentsMargins(1, 1, 1, 1);
    panelLayout->setSpacing(0);
    auto* bar = new QWidget(panel_);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 10, 16, 10);
    auto* contentLabel = plainTextLabel(QStringLiteral("Content"), bar);
    contentLabel->setFont(sheetFont(font(), 13, QFont::Medium));
    count_ = plainTextLabel(QString(), bar);
    count_->setObjectName(QStringLiteral("quickEditCount"));
    count_->setFont(sheetFont(font(), 12));
    count_->setForegroundRole(QPalette::PlaceholderText);
    barLayout->addWidget(contentLabel);
    barLayout->addStretch();
    barLayout->addWidget(count_);
    panelLayout->addWidget(bar);
    panelLayout->addWidget(divider(panel_));
    readOnly_ = plainTextLabel(QString(), panel_);
    readOnly_->setObjectName(QStringLiteral("quickEditReadOnlyReason"));
    readOnly_->setFont(sheetFont(font(), 12));
    readOnly_->setWordWrap(true);
    readOnly_->setContentsMargins(16, 8, 16, 8);
    readOnly_->setVisible(false);
    panelLayout->addWidget(readOnly_);
    editor_ = new EditableTextEditor(panel_);
    panelLayout->addWidget(editor_, 1);
    holderLayout->addWidget(panel_);
    // The order of these three calls gives the page numbers updateState uses: 0 preparing, 1
    // editor, 2 unavailable. Adding a page in between means changing both places.
    content_->addWidget(preparing_);
    content_->addWidget(holder);
    content_->addWidget(unavailable_);
    layout->addWidget(content_, 1);
    layout->addWidget(divider(this));

    // Footer.
    auto* footer = new QWidget(this);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 14, 20, 14);
    footerLayout->setSpacing(12);
    footerLayout->addStretch();
    close_ = new QPushButton(QStringLiteral("Close"), footer);
    close_->setObjectName(QStringLiteral("quickEditCloseButton"));
    close_->setToolTip(QStringLiteral("Close (Esc)"));
    defaultApp_ = new QPushButton(QStringLiteral("Edit in default app"), footer);
    // The doubled ampersand shows as one; a single one would mark a keyboard mnemonic. The tooltip
    // below has no mnemonics and takes it as it is.
    save_ = new QPushButton(QStringLiteral("Save && upload"), footer);
    save_->setObjectName(QStringLiteral("quickEditSaveButton"));
    save_->setToolTip(QStringLiteral("Save & upload (Ctrl+Return, Ctrl+S)"));
    for (QPushButton* button : {close_, defaultApp_, save_}) {
        // Push buttons in a dialog are auto-default unless told otherwise, and would then react to
        // Return when they have the focus.
        button->setAutoDefault(false);
        button->setMinimumHeight(30);
        footerLayout->addWidget(button);
    }
    // Marks the main action. A Return that reaches the sheet still does not press it, because
    // keyPressEvent accepts that key before QDialog sees it.
    save_->setDefault(true);
    layout->addWidget(footer);

    // Save: Ctrl+Return or Ctrl+S, wherever the focus is in the sheet (Return itself types a new line).
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter),
                                     QKeySequence(Qt::CTRL | Qt::Key_S)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &QuickEditSheet::save);
    }
    connect(close_, &QPushButton::clicked, this, &QuickEditSheet::requestClose);
    connect(defaultApp_, &QPushButton::clicked, this, &QuickEditSheet::openInDefaultApp);
    connect(save_, &QPushButton::clicked, this, &QuickEditSheet::save);
    connect(editor_, &EditableTextEditor::textEdited, this,
            [this](const QString& text) { viewModel_.updateQuickEditText(text.toStdString()); });
    // The sheet's flag is the view model's; what it shows is the editing object's.
    connect(&viewModel_, &S3ViewModel::previewChanged, this, &QuickEditSheet::updateState);
    // The connections are made once, to the editing object the view model has now; the sheet would
    // not follow another object put in its place.
    const Editing* editing = &viewModel_.editing();
    connect(editing, &Editing::quickEditObjectChanged, this, &QuickEditSheet::updateState);
    connect(editing, &Editing::quickEditTextChanged, this, &QuickEditSheet::updateState);
    connect(editing, &Editing::quickEditLoadingChanged, this, &QuickEditSheet::updateState);
    connect(editing, &Editing::quickEditSavingChanged, this, &QuickEditSheet::updateState);
    connect(editing, &Editing::quickEditReadOnlyReasonChanged, this, &QuickEditSheet::updateState);
    connect(&viewModel_, &S3ViewModel::selectionChanged, this, &QuickEditSheet::updateState);
    // Fills the widgets from the current state without waiting for a signal. The sheet is not
    // visible yet, so this call cannot close it.
    updateState();
}

// The object being edited comes first. Until there is one the selected object stands in, which
// lets the header name a file whose text is still loading. The result is empty only when there is
// neither.
std::optional<S3ObjectSummary> QuickEditSheet::editingObject() const {
    if (viewModel_.editing().quickEditObject())
        return viewModel_.editing().quickEditObject();
    return viewModel_.selectedObject();
}

// A pending load counts only while no object is being edited, so a load that starts later does not
// hide a text already on show.
bool QuickEditSheet::isPreparing() const {
    return viewModel_.editing().quickEditLoadingObjectId() && !viewModel_.editing().quickEditObject();
}

QString QuickEditSheet::titleText() const {
    const auto object = editingObject();
    if (!object)
        return QStringLiteral("Edit");
    // Skipping empty parts makes the last part the name for files and folders alike:
    // "docs/2024/report.txt" gives "report.txt" and "photos/" gives "photos". A key of slashes
    // alone leaves no part, and the title is then empty.
    const QStringList parts = QString::fromStdString(object->key).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

QString QuickEditSheet::subtitleText() const {
    const auto object = editingObject();
    if (!object)
        return QStringLiteral("Edit text content and upload changes directly to S3.");
    return byteCountText(object->size) + QStringLiteral(" \u00B7 ") + kindLabel(previewKind(*object));
}

QString QuickEditSheet::countText() const {
    return QString::number(graphemeCount(QString::fromStdString(viewModel_.editing().quickEditText()))) +
           QStringLiteral(" characters");
}

// An empty result means editable, and updateState relies on that. A reason counts only together
// with an object being edited. The fixed prefix keeps the result non-empty even when the reason
// itself is an empty string, so the text is still locked.
QString QuickEditSheet::readOnlyText() const {
    const std::optional<std::string>& reason = viewModel_.editing().quickEditReadOnlyReason();
    if (!reason || !viewModel_.editing().quickEditObject())
        return QString();
    return QStringLiteral("Read-only. ") + QString::fromStdString(*reason);
}

// Preparing is tested first because a selected object is often there during the download, and
// editingObject would then already answer "editor".
QString QuickEditSheet::contentState() const {
    if (isPreparing())
        return QStringLiteral("preparing");
    return editingObject() ? QStringLiteral("editor") : QStringLiteral("unavailable");
}

// Recomputes the whole sheet from the view model on each change signal, so the order in which the
// signals arrive does not matter. It must not change the model itself: showText keeps quiet about
// texts it sets, which stops an update from starting the next one.
void QuickEditSheet::updateState() {
    const auto object = editingObject();
    icon_->setPixmap(symbolIcon(QString::fromStdString(object ? object->iconName() : std::string("doc.text")))
                         .pixmap(20, 20));
    title_->setText(titleText());
    subtitle_->setText(subtitleText());
    const QString state = contentState();
    content_->setCurrentIndex(state == QStringLiteral("preparing") ? 0 : state == QStringLiteral("editor") ? 1 : 2);
    if (state == QStringLiteral("editor")) {
        // The text and its count are refreshed only on the editor page; on the other pages the
        // editor keeps what it had.
        editor_->showText(QString::fromStdString(viewModel_.editing().quickEditText()));
        count_->setText(countText());
    }
    const bool hasObject = viewModel_.editing().quickEditObject().has_value();
    const bool saving = viewModel_.editing().isQuickEditSaving();
    // A key that ends in a slash stands for a folder, which has no text to upload or open, so both
    // actions are switched off for it.
    const bool folder = hasObject && viewModel_.editing().quickEditObject()->key.ends_with('/');
    // With an object loaded, Close waits only for a running upload. With none loaded, it waits for
    // a pending load. When nothing is loaded and nothing is pending it works, so the "unavailable"
    // page can be left. requestClose reads this state too, so it also governs Escape and the
    // window's close button.
    close_->setEnabled(hasObject ? !saving : !viewModel_.editing().quickEditLoadingObjectId());
    defaultApp_->setVisible(hasObject);
    save_->setVisible(hasObject);
    defaultApp_->setEnabled(!saving && !folder);
    const QString readOnly = readOnlyText();
    // Saving needs a change to upload, no upload already running, a key that is no folder and a
    // text that is not read-only. The shortcuts obey the same rule because save() checks this
    // button.
    save_->setEnabled(viewModel_.hasUnsavedQuickEditChanges() && !saving && !folder && readOnly.isEmpty());
    save_->setText(saving ? QStringLiteral("Uploading...") : QStringLiteral("Save && upload"));
    readOnly_->setText(readOnly);
    readOnly_->setVisible(!readOnly.isEmpty());
    // The text is also locked during an upload, so it cannot be edited while it is being sent.
    editor_->setReadOnly(saving || !readOnly.isEmpty());
    // shownOnce_ remembers that the open flag was on at some time. Without it, a change signal
    // that reaches a visible sheet before the flag is set would close it at once. done() ends the
    // dialog directly, whereas reject() would only ask the view model again.
    if (viewModel_.isQuickEditSheetOpen())
        shownOnce_ = true;
    else if (shownOnce_ && isVisible())
        done(QDialog::Accepted);
}

// Asks the view model to close and returns without waiting; the sheet stays open until updateState
// sees the flag go off. If the view model keeps it open, isClosing_ is cleared when the answer is
// in, and closing can be asked for again.
void QuickEditSheet::requestClose() {
    if (!close_->isEnabled() || isClosing_)
        return;
    // One question at a time: a second Escape while the first is answered asks nothing more.
    isClosing_ = true;
    QPointer<QuickEditSheet> self(this);
    // The lambda captures nothing and takes its values as parameters, since a coroutine copies
    // those into its frame, while captures would be gone with the lambda at the end of this
    // statement. The sheet may be deleted during the wait, so the QPointer is tested before the
    // flag is written.
    [](QPointer<QuickEditSheet> self, S3ViewModel* viewModel) -> QCoro::Task<> {
        auto closing = viewModel->requestCloseQuickEdit();
        co_await std::move(closing);
        if (self)
            self->isClosing_ = false;
    }(self, &viewModel_);
}

// The shortcuts and keyPressEvent come here without a click, so the button's state is tested
// again. A button that is hidden because no object is loaded stops the save as well.
void QuickEditSheet::save() {
    if (!save_->isVisible() || !save_->isEnabled())
        return;
    viewModel_.saveQuickEdit();
}

// Tests the button for the same reason as save(), as the method is public and can be called
// without a click.
void QuickEditSheet::openInDefaultApp() {
    if (!defaultApp_->isVisible() || !defaultApp_->isEnabled())
        return;
    viewModel_.openQuickEditInDefaultApp();
}

void QuickEditSheet::reject() {
    // Escape and the window's close button ask the view model; the sheet closes when it says so.
    requestClose();
}

void QuickEditSheet::closeEvent(QCloseEvent* event) {
    // While the flag is on, the close is refused and turned into a request, which leaves the view
    // model time to answer. Once the flag is off, the event takes its normal course.
    if (viewModel_.isQuickEditSheetOpen()) {
        event->ignore();
        requestClose();
        return;
    }
    QDialog::closeEvent(event);
}

// Handles keys the focused widget left alone. The Ctrl combinations must come before the plain
// Return branch, which tests no modifiers and would swallow Ctrl+Return without saving.
void QuickEditSheet::keyPressEvent(QKeyEvent* event) {
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (control && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_S)) {
        save();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        requestClose();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept(); // Return belongs to the text, never to a button
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace ferrowyn
