/*
 * Shows a local file in a floating window as a picture, as plain text or as a notice that no
 * preview exists. showFile tries the image reader first and the MIME type second, puts the
 * matching page on top of the stack, then raises the panel and gives it the keyboard. That top
 * page is the only record of the outcome, and shownKind reads it back. Space and a window close
 * both end in closedByUser, and the panel object survives either, so it can show another file.
 */
#include "app/filelist/QuickLookPanel.h"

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

namespace {
constexpr qint64 maxTextBytes = 2 * 1024 * 1024; // the panel is a glance, not an editor
}

QuickLookHub& QuickLookHub::instance() {
    static QuickLookHub hub;
    return hub;
}

QuickLookPanel::QuickLookPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), title_(new QLabel(this)),
      stack_(new QStackedWidget(this)), image_(new QLabel), text_(new QPlainTextEdit),
      unsupported_(new QLabel) {
    setObjectName(QStringLiteral("quickLookPanel"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 12);
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    font.setBold(true);
    title_->setFont(font);
    image_->setAlignment(Qt::AlignCenter);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    unsupported_->setAlignment(Qt::AlignCenter);
    unsupported_->setText(QStringLiteral("No preview available"));
    stack_->addWidget(image_);
    stack_->addWidget(text_);
    stack_->addWidget(unsupported_);
    layout->addWidget(title_);
    layout->addWidget(stack_, 1);
    resize(640, 480);
    setFocusPolicy(Qt::StrongFocus);
    // Without this a click into the text would move focus there, and Space would no longer reach
    // the panel's keyPressEvent.
    text_->setFocusPolicy(Qt::NoFocus);
}

void QuickLookPanel::showFile(const QUrl& fileURL) {
    url_ = fileURL;
    items_ = {fileURL};
    const QString path = fileURL.toLocalFile();
    title_->setText(QFileInfo(path).fileName());
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // An unsupported format and a failed decode both give a null image, so either one moves on to
    // the MIME check below.
    const QImage image = reader.canRead() ? reader.read() : QImage();
    if (!image.isNull()) {
        const QSize bounds(960, 720);
        const bool large = image.width() > bounds.width() || image.height() > bounds.height();
        // Only larger pictures are scaled, keeping their proportions: 4000x1000 becomes 960x240,
        // while 300x200 stays as it is.
        image_->setPixmap(QPixmap::fromImage(
            large ? image.scaled(bounds, Qt::KeepAspectRatio, Qt::SmoothTransformation) : image));
        stack_->setCurrentWidget(image_);
    } else if (QMimeDatabase().mimeTypeForFile(path).inherits(QStringLiteral("text/plain"))) {
        QFile file(path);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.read(maxTextBytes);
        text_->setPlainText(QString::fromUtf8(bytes));
        stack_->setCurrentWidget(text_);
    } else {
        stack_->setCurrentWidget(unsupported_);
    }
    show();
    raise();
    activateWindow();
    setFocus();
}

QString QuickLookPanel::shownKind() const {
    if (stack_->currentWidget() == image_)
        return QStringLiteral("image");
    if (stack_->currentWidget() == text_)
        return QStringLiteral("text");
    return QStringLiteral("none");
}

void QuickLookPanel::keyPressEvent(QKeyEvent* event) {
    // hide() sends no close event, so this path has to emit closedByUser itself.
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
