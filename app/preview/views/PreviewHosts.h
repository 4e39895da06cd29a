#pragma once

#include <QImage>
#include <QPlainTextEdit>
#include <QWidget>

#include <memory>

class QPdfDocument;
class QPdfView;

namespace ferrowyn {

// Preview text: read-only, selectable, monospaced, wrapping at any character at the view's edge.
class TextEditorWrapper : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextEditorWrapper(QWidget* parent = nullptr);
    // Replaces the text only when it differs, so selection and scrolling survive an unchanged text.
    void setText(const QString& text);
};

// A PDF document in single-page continuous vertical mode, scaled to the view's width.
class PDFKitView : public QWidget {
    Q_OBJECT
public:
    explicit PDFKitView(QWidget* parent = nullptr);
    // Shows this very document (not owned); a different document object replaces the shown one even
    // when its content is the same.
    void setDocument(QPdfDocument* document);
    QPdfDocument* document() const { return document_; }
    QPdfView* view() const { return view_; }

private:
    QPdfView* view_;
    QPdfDocument* document_ = nullptr;
};

// An image scaled to fit (aspect kept), inset by 16 points, with rounded corners and a soft shadow,
// centred in the available space.
class PreviewImageView : public QWidget {
    Q_OBJECT
public:
    explicit PreviewImageView(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    // The rectangle the image is drawn in.
    QRect imageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage image_;
    QPixmap scaled_; // the image at its drawn size, made once per size
};

} // namespace ferrowyn

namespace ferrowyn {

// The document read from the bytes (kept inside the document); none when they are no PDF.
std::unique_ptr<QPdfDocument> makePdfDocument(const QByteArray& bytes);

} // namespace ferrowyn
