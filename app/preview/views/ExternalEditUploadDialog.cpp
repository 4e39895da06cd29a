/*
 * Builds the question from the session that the view model's prompt names, and sends each answer
 * back through the view model. The constructor reads the session for the texts and the icon, then
 * subscribes updateState to previewChanged, which keeps the buttons in step with a running upload
 * and closes the dialog once the prompt is gone. The upload also closes it itself when its
 * coroutine ends. While isUploading holds, the buttons, Escape, Return and the window's close
 * button all do nothing, so the dialog stays up until the upload ends.
 */
#include "app/preview/views/ExternalEditUploadDialog.h"

#include "app/browser/FileTreeNodeDisplay.h"
#include "app/browser/S3ViewModel.h"
#include "app/preview/views/SheetText.h"
#include "app/widgets/ElidedLabel.h"
#include "app/widgets/SymbolThemeIcon.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ferrowyn {

// Without a session it returns early: the label and button pointers stay null, nothing is
// connected, and showEvent does the closing. hasSession_ is set here once and is not updated when
// the prompt later goes away, so code that needs the present state asks the view model.
ExternalEditUploadDialog::ExternalEditUploadDialog(S3ViewModel& viewModel, QWidget* parent)
    : QDialog(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("externalEditUploadDialog"));
    setWindowTitle(QStringLiteral("Upload changes"));
    setFixedWidth(448);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The pointer is used only inside this constructor. The text methods below ask for the session
    // again, because the view model may have dropped it by the time they are called.
    const ExternalEditSession* session = viewModel_.externalEditUploadPromptSession();
    hasSession_ = session != nullptr;
    if (!session) {
        // The dialog is still shown for a moment before showEvent's timer closes it, so it is made
        // as small as possible.
        setFixedSize(1, 1);
        return;
    }

    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("externalEditTop"));
    top->setAutoFillBackground(true);
    top->setBackgroundRole(QPalette::AlternateBase);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(24, 24, 24, 24);
    topLayout->setSpacing(18);
    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    auto* title = plainTextLabel(QStringLiteral("Upload changes"), top);
    title->setFont(sheetFont(font(), 20, QFont::DemiBold));
    auto* message = plainTextLabel(QStringLiteral("Local edits were detected in the file you opened from Ferrowyn. "
                                             "Upload the latest version to S3?"),
                              top);
    message->setObjectName(QStringLiteral("externalEditMessage"));
    message->setWordWrap(true);
    message->setFont(sheetFont(font(), 13));
    message->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(title);
    header->addWidget(message);
    topLayout->addLayout(header);

    auto* card = new QFrame(top);
    card->setObjectName(QStringLiteral("externalEditFileCard"));
    card->setStyleSheet(QStringLiteral("#externalEditFileCard { background: palette(base); border-radius: 16px; }"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    cardLayout->setSpacing(12);
    auto* caption = plainTextLabel(QStringLiteral("Edited file"), card);
    caption->setFont(sheetFont(font(), 11, QFont::DemiBold));
    caption->setForegroundRole(QPalette::PlaceholderText);
    cardLayout->addWidget(caption);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* icon = new QLabel(card);
    icon->setObjectName(QStringLiteral("externalEditFileIcon"));
    icon->setFixedSize(30, 30);
    icon->setAlignment(Qt::AlignCenter);
    // The highlight colour is laid under the icon as a tint: an alpha of 31 out of 255 is about 12
    // percent.
    const QColor accent = palette().color(QPalette::Highlight);
    icon->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, 31); border-radius: 10px;")
                            .arg(accent.red())
                            .arg(accent.green())
                            .arg(accent.blue()));
    const QString symbol = QString::fromStdString(session->object.iconName());
    icon->setProperty("symbolName", symbol);
    icon->setPixmap(symbolIcon(symbol).pixmap(16, 16));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* details = new QVBoxLayout;
    details->setSpacing(6);
    auto* name = plainTextLabel(QString::fromStdString(session->object.fileName()), card);
    name->setObjectName(QStringLiteral("externalEditFileName"));
    name->setFont(sheetFont(font(), 13, QFont::DemiBold));
    details->addWidget(name);
    const QString summaryLine = summaryText();
    summary_ = plainTextLabel(summaryLine, card);
    summary_->setObjectName(QStringLiteral("externalEditSummary"));
    summary_->setFont(sheetFont(font(), 12));
    summary_->setForegroundRole(QPalette::PlaceholderText);
    // A file with neither a type nor a size has no summary. Hiding the label also takes its share
    // of the column's spacing away, so no gap is left above the location.
    summary_->setVisible(!summaryLine.isEmpty());
    details->addWidget(summary_);
    location_ =
        new ElidedLabel(locationText(), card); // both ends (the bucket and the file name) stay visible
    location_->setObjectName(QStringLiteral("externalEditLocation"));
    location_->setFont(sheetFont(font(), 12));
    location_->setForegroundRole(QPalette::PlaceholderText);
    details->addWidget(location_);
    row->addLayout(details, 1);
    cardLayout->addLayout(row);
    topLayout->addWidget(card);
    layout->addWidget(top);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 18, 24, 18);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    later_ = new QPushButton(QStringLiteral("Later"), this);
    later_->setObjectName(QStringLiteral("externalEditLaterButton"));
    later_->setMinimumWidth(72);
    // In a QDialog an auto-default button takes over Return when it gets the focus. Turning that
    // off here and on Open file leaves Return with Upload, the default button.
    later_->setAutoDefault(false);
    open_ = new QPushButton(QStringLiteral("Open file"), this);
    open_->setObjectName(QStringLiteral("externalEditOpenButton"));
    open_->setMinimumWidth(92);
    open_->setAutoDefault(false);
    upload_ = new QPushButton(QStringLiteral("Upload"), this);
    upload_->setObjectName(QStringLiteral("externalEditUploadButton"));
    upload_->setMinimumWidth(74);
    upload_->setDefault(true);
    buttons->addWidget(later_);
    buttons->addWidget(open_);
    buttons->addWidget(upload_);
    layout->addLayout(buttons);

    connect(later_, &QPushButton::clicked, this, &ExternalEditUploadDialog::postpone);
    connect(open_, &QPushButton::clicked, this, &ExternalEditUploadDialog::openFile);
    connect(upload_, &QPushButton::clicked, this, &ExternalEditUploadDialog::upload);
    connect(&viewModel_, &S3ViewModel::previewChanged, this, &ExternalEditUploadDialog::updateState);
    // Sets the first texts, icon and enabled states. The dialog is not visible yet, so this call
    // cannot close it, even if the prompt has just been cleared.
    updateState();
}

// Joins the parts that are known with a middle dot. An object called "notes" whose local copy is
// "notes.txt" has no extension of its own, so the copy's is used and the line starts with "TXT".
// Without a session the text is empty.
QString ExternalEditUploadDialog::summaryText() const {
    const ExternalEditSession* session = viewModel_.externalEditUploadPromptSession();
    if (!session)
        return {};
    QStringList parts;
    QString type = QString::fromStdString(session->object.fileExtension());
    if (type.isEmpty()) {
        const std::string local = session->localFile.extension().string();
        // A filesystem extension includes its dot, so ".txt" is cut to "txt". An empty one is kept
        // as it is, since substr(1) on an empty string would throw.
        type = QString::fromStdString(local.empty() ? local : local.substr(1));
    }
    if (!type.isEmpty())
        parts << type.toUpper();
    // An empty local file adds no size, which leaves the type alone on the line.
    if (session->currentState.fileSize >= 1)
        parts << byteCountText(session->currentState.fileSize);
    return parts.join(QStringLiteral(" \u00B7 "));
}

// Shows the whole key after the bucket: bucket "docs" with key "a/b.txt" gives "docs / a/b.txt".
// Without a session the text is empty.
QString ExternalEditUploadDialog::locationText() const {
    const ExternalEditSession* session = viewModel_.externalEditUploadPromptSession();
    if (!session)
        return {};
    return QString::fromStdString(session->bucket) + QStringLiteral(" / ") +
           QString::fromStdString(session->object.key);
}

bool ExternalEditUploadDialog::isUploading() const {
    return viewModel_.isExternalEditUploadPromptUploading();
}

// Runs on each previewChanged, also for changes that do not concern this dialog, so it derives
// everything anew from the view model. The visibility test at the end keeps it from closing a
// dialog that is not shown yet or is already closed.
void ExternalEditUploadDialog::updateState() {
    const bool uploading = isUploading();
    for (QPushButton* button : {later_, open_, upload_})
        if (button)
            button->setEnabled(!uploading);
    if (upload_) {
        upload_->setText(uploading ? QStringLiteral("Uploading...") : QStringLiteral("Upload"));
        upload_->setIcon(uploading ? QIcon() : symbolIcon(QStringLiteral("arrow.up")));
    }
    // The view model cleared the prompt (elsewhere, or the upload ended): nothing left to ask.
    if (!uploading && !viewModel_.externalEditUploadPromptSessionId() && isVisible())
        done(QDialog::Accepted);
}

void ExternalEditUploadDialog::postpone() {
    if (isUploading())
        return;
    viewModel_.postponeExternalEditUpload();
    done(QDialog::Rejected);
}

void ExternalEditUploadDialog::openFile() {
    if (isUploading())
        return;
    viewModel_.openExternalEditFileFromPrompt();
    done(QDialog::Accepted);
}

// Does not close the dialog at once: the coroutine waits for the view model's upload and closes it
// then. Meanwhile updateState shows the progress on the button.
void ExternalEditUploadDialog::upload() {
    if (isUploading())
        return;
    // The dialog may be destroyed while the upload runs, so the coroutine holds it by QPointer and
    // skips the closing if it is gone. Both pointers are passed as parameters, not captured: a
    // coroutine keeps its parameters in its own frame, while the captures would die with the
    // temporary lambda.
    QPointer<ExternalEditUploadDialog> self(this);
    [](QPointer<ExternalEditUploadDialog> self, S3ViewModel* viewModel) -> QCoro::Task<> {
        co_await viewModel->uploadExternalEditFromPrompt();
        if (self)
            self->done(QDialog::Accepted);
    }(self, &viewModel_);
}

void ExternalEditUploadDialog::reject() {
    // Escape does nothing while the upload runs; otherwise it is Later.
    if (isUploading())
        return;
    // The prompt must be told that the question was put off, so leaving the dialog goes through
    // postpone while a prompt exists. postpone ends in done, not reject, so this does not recurse.
    if (hasSession_ && viewModel_.externalEditUploadPromptSessionId()) {
        postpone();
        return;
    }
    QDialog::reject();
}

// Swallows the keys that would press the default button or reject the dialog during an upload.
// Other keys keep their usual effect.
void ExternalEditUploadDialog::keyPressEvent(QKeyEvent* event) {
    if (isUploading() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                          event->key() == Qt::Key_Escape)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ExternalEditUploadDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The closing waits for the event loop, so that the show finishes first. With this as the
    // timer's context the call is dropped if the dialog is destroyed before then.
    if (!hasSession_)
        QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
}

// Outside an upload QDialog's own handler calls reject for a visible dialog, so closing the window
// counts as Later too.
void ExternalEditUploadDialog::closeEvent(QCloseEvent* event) {
    if (isUploading()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace ferrowyn
