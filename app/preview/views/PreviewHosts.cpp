/*
 * Supplies the widgets that display text, PDF pages and images, plus the function that parses PDF
 * bytes into a document. The PDF view only borrows its document, so the caller keeps what
 * makePdfDocument returns alive while it is shown. The image view keeps the full image and scales
 * it when painting; a new image or a resize just discards the scaled copy.
 */
#include "app/preview/views/PreviewHosts.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPdfDocument>
#include <QPdfView>
#include <QTextOption>
#include <QVBoxLayout>

namespace ferrowyn {

TextEditorWrapper::TextEditorWrapper(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("previewText"));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Breaks even a long run without spaces, such as minified text, at the widget's edge.
    setWordWrapMode(QTextOption::WrapAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setViewportMargins(16, 16, 16, 16);
}

// Setting the text resets the selection and scroll position, so equal text is left alone.
void TextEditorWrapper::setText(const QString& text) {
    if (toPlainText() != text)
        setPlainText(text);
}

PDFKitView::PDFKitView(QWidget* parent) : QWidget(parent), view_(new QPdfView(this)) {
    setObjectName(QStringLiteral("previewPdf"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->setPageMode(QPdfView::PageMode::MultiPage);
    view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    view_->setFrameShape(QFrame::NoFrame);
}

void PDFKitView::setDocument(QPdfDocument* document) {
    if (document_ == document)
        return;
    document_ = document;
    view_->setDocument(document);
}

PreviewImageView::PreviewImageView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("previewImage"));
    // Keeps the layout from sizing this widget by its content; the image adapts to the space it
    // gets.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void PreviewImageView::setImage(const QImage& image) {
    image_ = image;
    scaled_ = QPixmap();
    update();
}

// Fits the image inside a 16 pixel margin, enlarging small ones too. In a 432x332 widget the area
// is 400x300, so a 1600x800 image is drawn at 400x200, centred. The result is empty without an
// image or when a side is 32 pixels or less, and then nothing is painted.
QRect PreviewImageView::imageRect() const {
    if (image_.isNull())
        return {};
    const QRect area = rect().adjusted(16, 16, -16, -16);
    if (area.width() <= 0 || area.height() <= 0)
        return {};
    QSize size = image_.size();
    size.scale(area.size(), Qt::KeepAspectRatio);
    QRect drawn(QPoint(0, 0), size);
    drawn.moveCenter(area.center());
    return drawn;
}

void PreviewImageView::resizeEvent(QResizeEvent* event) {
    scaled_ = QPixmap();
    QWidget::resizeEvent(event);
}

void PreviewImageView::paintEvent(QPaintEvent*) {
    const QRect target = imageRect();
    if (target.isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    // The cache is measured in device pixels: at ratio 2 a 400x200 target needs 800x400. Comparing
    // sizes also catches a move to a screen with another ratio.
    if (scaled_.isNull() || scaled_.size() != target.size() * ratio) {
        scaled_ = QPixmap::fromImage(
            image_.scaled(target.size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        scaled_.setDevicePixelRatio(ratio);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shadow: black at 12 % opacity, 3 points soft, 1 point down.
    for (int step = 3; step >= 1; --step) {
        // Each layer has alpha 10 (255 * 0.12 / 3, cut to int). They overlap near the image and
        // thin out to one layer at the rim.
        QPainterPath shadow;
        shadow.addRoundedRect(QRectF(target).translated(0, 1).adjusted(-step, -step, step, step), 6 + step,
                              6 + step);
        painter.fillPath(shadow, QColor(0, 0, 0, int(255 * 0.12 / 3)));
    }
    QPainterPath clip;
    clip.addRoundedRect(QRectF(target), 6, 6);
    // Set after the shadow, which lies partly outside this path and would be cut off.
    painter.setClipPath(clip);
    painter.drawPixmap(target.topLeft(), scaled_);
}

} // namespace ferrowyn

namespace ferrowyn {

// Returns null when loading fails or there are no pages. The buffer is a child of the document
// because the document reads from it for as long as it lives.
std::unique_ptr<QPdfDocument> makePdfDocument(const QByteArray& bytes) {
    auto document = std::make_unique<QPdfDocument>();
    auto* buffer = new QBuffer(document.get());
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    document->load(buffer);
    if (document->status() != QPdfDocument::Status::Ready || document->pageCount() <= 0)
        return nullptr;
    return document;
}

} // namespace ferrowyn
