#pragma once

#include <QObject>
#include <QUrl>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace ferrowyn {

// Where the preview code announces a local file to show ("presentQuickLookPreview" with its file URL).
class QuickLookHub : public QObject {
    Q_OBJECT
public:
    static QuickLookHub& instance();
signals:
    void presentQuickLookPreview(const QUrl& fileURL);
};

// A frameless floating preview of one local file: images and text. Space closes it; closing it by
// Space or by its window reports closedByUser.
class QuickLookPanel : public QWidget {
    Q_OBJECT
public:
    explicit QuickLookPanel(QWidget* parent = nullptr);

    void showFile(const QUrl& fileURL);
    const QUrl& currentURL() const { return url_; }
    const QList<QUrl>& previewItems() const { return items_; }
    // "image", "text" or "none", for what the panel now shows.
    QString shownKind() const;

signals:
    void closedByUser();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QUrl url_;
    QList<QUrl> items_;
    QLabel* title_;
    QStackedWidget* stack_;
    QLabel* image_;
    QPlainTextEdit* text_;
    QLabel* unsupported_;
};

} // namespace ferrowyn
