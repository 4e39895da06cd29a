/*
 * Shows one local file at a time in a floating tool window and looks after the copy behind it.
 * showFile stores the URL and the object it came from and hands the URL to the preview; hideEvent
 * removes the copy and clears both, whichever way the panel was hidden. Closing by key, button or
 * window also emits closedByUser, which a plain hide() does not. QuickLookHub is the one shared
 * object that passes on the request to open the file elsewhere.
 */
#include "app/preview/views/QuickLookPanel.h"

#include "app/preview/QuickLookCopies.h"
#include "app/preview/views/QuickLookPreview.h"

#include <QAbstractButton>
#include <QApplication>

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QToolButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ferrowyn {

QuickLookHub& QuickLookHub::instance() {
    static QuickLookHub hub;
    return hub;
}

QuickLookPanel::QuickLookPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), title_(new QLabel(this)),
      close_(new QToolButton(this)), preview_(new QuickLookPreview(this)) {
    setObjectName(QStringLiteral("quickLookPanel"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 12);
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    font.setBold(true);
    title_->setFont(font);
    // The panel has no frame of its own: its close control is drawn in its header.
    close_->setObjectName(QStringLiteral("quickLookCloseButton"));
    close_->setIcon(QIcon::fromTheme(QStringLiteral("window-close")));
    close_->setText(QStringLiteral("Close"));
    close_->setToolTip(QStringLiteral("Close (Esc)"));
    close_->setToolButtonStyle(close_->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    close_->setAutoRaise(true);
    // A focused button would take Space as a press before the panel's keyPressEvent could use it
    // to close.
    close_->setFocusPolicy(Qt::NoFocus);
    connect(close_, &QToolButton::clicked, this, &QuickLookPanel::closeByUser);
    auto* header = new QHBoxLayout;
    // Balances the close button on the other side, so the title is centred in the panel.
    header->addSpacing(close_->sizeHint().width());
    header->addWidget(title_, 1);
    header->addWidget(close_);
    layout->addLayout(header);
    layout->addWidget(preview_, 1);
    resize(720, 540);
    setFocusPolicy(Qt::StrongFocus);
    // Takes the focus from the preview's text, PDF and other views, so Space and Escape reach the
    // panel. Buttons keep theirs for keyboard use. Only children that exist by now are covered.
    for (QWidget* child : preview_->findChildren<QWidget*>())
        if (child->focusPolicy() != Qt::NoFocus && !qobject_cast<QAbstractButton*>(child))
            child->setFocusPolicy(Qt::NoFocus);
    connect(preview_, &QuickLookPreview::openInDefaultApplicationRequested, this, [this] {
        // The object the copy was made of, by its key and connection: the copy's file name is no key.
        if (shown_)
            emit QuickLookHub::instance().openInDefaultApplicationRequested(*shown_, url_);
    });
}

void QuickLookPanel::showFile(const QUrl& fileURL, std::optional<PreviewedObject> shown) {
    // The same URL again must keep its copy, which is the very file about to be shown.
    if (url_ != fileURL)
        QuickLookCopies::removeCopy(url_);
    url_ = fileURL;
    shown_ = std::move(shown);
    items_ = {fileURL};
    title_->setText(QFileInfo(fileURL.toLocalFile()).fileName());
    preview_->setUrl(fileURL);
    // Centred over the window the person works in.
    if (QWidget* over = QApplication::activeWindow(); over && over != this)
        move(over->geometry().center() - rect().center());
    // The position is set before this, because activateWindow() can make the panel itself the
    // active window.
    show();
    raise();
    activateWindow();
    setFocus();
}

QString QuickLookPanel::shownKind() const {
    return preview_->shownKind();
}

void QuickLookPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The copy shown was made for this look only: it goes when the panel closes.
    QuickLookCopies::removeCopy(url_);
    url_ = QUrl();
    shown_.reset();
    preview_->setUrl(QUrl());
}

void QuickLookPanel::closeByUser() {
    // Hiding sends no close event, so closedByUser is emitted once. hideEvent has run by then, and
    // listeners find currentURL() empty.
    hide();
    emit closedByUser();
}

void QuickLookPanel::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Space && event->text() == QStringLiteral(" ")) ||
        (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)) {
        closeByUser();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void QuickLookPanel::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Here the signal comes before the panel is hidden, so currentURL() still names the file.
    emit closedByUser();
}

} // namespace ferrowyn
