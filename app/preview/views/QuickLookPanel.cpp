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
#include <QVBoxLayout>

namespace ferrowyn {

QuickLookHub& QuickLookHub::instance() {
    static QuickLookHub hub;
    return hub;
}

QuickLookPanel::QuickLookPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), title_(new QLabel(this)),
      preview_(new QuickLookPreview(this)) {
    setObjectName(QStringLiteral("quickLookPanel"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 12);
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    font.setBold(true);
    title_->setFont(font);
    layout->addWidget(title_);
    layout->addWidget(preview_, 1);
    resize(720, 540);
    setFocusPolicy(Qt::StrongFocus);
    for (QWidget* child : preview_->findChildren<QWidget*>())
        if (child->focusPolicy() != Qt::NoFocus && !qobject_cast<QAbstractButton*>(child))
            child->setFocusPolicy(Qt::NoFocus);
    connect(preview_, &QuickLookPreview::openInDefaultApplicationRequested, this, [this] {
        // The panel knows the local copy, not the object: the request names the copy's file.
        const QFileInfo info(url_.toLocalFile());
        S3ObjectSummary object;
        object.key = info.fileName().toStdString();
        object.size = info.size();
        emit QuickLookHub::instance().openInDefaultApplicationRequested(object, url_);
    });
}

void QuickLookPanel::showFile(const QUrl& fileURL) {
    if (url_ != fileURL)
        QuickLookCopies::removeCopy(url_);
    url_ = fileURL;
    items_ = {fileURL};
    title_->setText(QFileInfo(fileURL.toLocalFile()).fileName());
    preview_->setUrl(fileURL);
    // Centred over the window the person works in.
    if (QWidget* over = QApplication::activeWindow(); over && over != this)
        move(over->geometry().center() - rect().center());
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
    preview_->setUrl(QUrl());
}

void QuickLookPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && event->text() == QStringLiteral(" ")) {
        hide();
        emit closedByUser();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void QuickLookPanel::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closedByUser();
}

} // namespace ferrowyn
