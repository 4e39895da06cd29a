#pragma once

#include "app/jobs/OperationScope.h"
#include "app/model/S3ObjectSummary.h"

#include <QObject>
#include <QUrl>
#include <QWidget>

class QLabel;
class QToolButton;

namespace ferrowyn {

class QuickLookPreview;

// The object a preview shows, with the connection and bucket it was read from: what its "Open with
// default application" opens, whatever the local copy is named and whatever is on show by then.
struct PreviewedObject {
    S3ObjectSummary object;
    OperationScope scope;
};

// Where the preview code announces a local file to show ("presentQuickLookPreview" with its file URL,
// the object it is a copy of and the window that asked for it).
class QuickLookHub : public QObject {
    Q_OBJECT
public:
    static QuickLookHub& instance();
signals:
    // `askedFrom`: the window whose file list shows it; none: the active window's.
    void presentQuickLookPreview(const QUrl& fileURL, const PreviewedObject& shown, const QWidget* askedFrom);
    // A preview asked to open the object it shows in its default application; `localCopy` is the copy
    // it fetched for Quick Look, empty when it has none.
    void openInDefaultApplicationRequested(const PreviewedObject& shown, const QUrl& localCopy);
};

// A frameless floating preview of one local file with the preview pane's hosts: images, text, PDF, and
// for other files their type, size and "Open with default application". Space, Escape and its close
// button close it; closing it so or by its window reports closedByUser. A Quick Look copy it shows is removed when it closes.
class QuickLookPanel : public QWidget {
    Q_OBJECT
public:
    explicit QuickLookPanel(QWidget* parent = nullptr);

    // `shown`: the object the file is a copy of, which the panel's "Open with default application"
    // opens; without one the button opens nothing.
    void showFile(const QUrl& fileURL, std::optional<PreviewedObject> shown = std::nullopt);
    const QUrl& currentURL() const { return url_; }
    const QList<QUrl>& previewItems() const { return items_; }
    // "image", "text", "pdf" or "other", for what the panel now shows.
    QString shownKind() const;
    QToolButton* closeButton() const { return close_; }

signals:
    void closedByUser();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QUrl url_;
    std::optional<PreviewedObject> shown_;
    QList<QUrl> items_;
    void closeByUser();

    QLabel* title_;
    QToolButton* close_;
    QuickLookPreview* preview_;
};

} // namespace ferrowyn
