#pragma once

#include <QUrl>
#include <QWidget>

#include <memory>

class QIcon;
class QLabel;
class QMimeType;
class QPdfDocument;
class QStyle;
class QPushButton;
class QStackedWidget;

namespace ferrowyn {

// The icon-theme icon of a file type: its own, its generic one, any file's, else the style's.
QIcon fileTypeIcon(const QMimeType& type, const QStyle* style);

class PDFKitView;
class PreviewImageView;
class TextEditorWrapper;

// A preview of one local file with the pane's own hosts: an image, a text or a PDF; any other file
// shows its type's icon, its type description and size, and "Open with default application".
class QuickLookPreview : public QWidget {
    Q_OBJECT
public:
    explicit QuickLookPreview(QWidget* parent = nullptr);
    ~QuickLookPreview() override;

    // Loads the file unless it is the one shown already.
    void setUrl(const QUrl& url);
    const QUrl& url() const { return url_; }
    // "image", "text", "pdf" or "other".
    QString shownKind() const { return kind_; }

signals:
    void openInDefaultApplicationRequested();

private:
    void showOther(const QString& path);

    QUrl url_;
    QString kind_;
    QStackedWidget* stack_;
    PreviewImageView* image_;
    TextEditorWrapper* text_;
    PDFKitView* pdf_;
    std::unique_ptr<QPdfDocument> document_;
    QWidget* other_;
    QLabel* otherIcon_;
    QLabel* otherName_;
    QLabel* otherDetail_;
    QPushButton* openButton_;
};

} // namespace ferrowyn
