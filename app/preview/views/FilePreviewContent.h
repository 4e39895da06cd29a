#pragma once

#include "app/jobs/OperationScope.h"
#include "app/model/S3ObjectSummary.h"
#include "core/Cancellation.h"

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QPdfDocument;
class QPushButton;
class QStackedWidget;

namespace ferrowyn {

class PDFKitView;
class PreviewImageView;
class QuickLookPreview;
class ArchivedPreviewBlockedView;
class S3ViewModel;
class TextEditorWrapper;

// The live preview of one object of the open bucket, embedded by the object inspector. Showing another
// object (or none) abandons every piece of work started for the previous one: its download is
// cancelled and whatever it would have shown is dropped.
class FilePreviewContent : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t textPreviewMaximum = 10485760;
    static constexpr std::int64_t textWindow = 204800;
    static constexpr std::int64_t quickLookSizeLimit = 104857600;

    explicit FilePreviewContent(S3ViewModel& viewModel, QWidget* parent = nullptr);
    ~FilePreviewContent() override;

    void setObject(const std::optional<S3ObjectSummary>& object);
    const std::optional<S3ObjectSummary>& object() const { return object_; }

    // What shows now: "loading", "blocked", "error", "empty", "image", "imageFailure", "processingText",
    // "textFailure", "text", "pdf", "pdfFailure", "quickLookPlaceholder", "quickLook".
    QString shownState() const { return shownState_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<QString>& textContent() const { return textContent_; }
    const QImage& image() const { return image_; }
    QPdfDocument* pdfDocument() const { return pdfDocument_.get(); }
    bool isTruncated() const { return isTruncated_; }
    const std::optional<QUrl>& quickLookURL() const { return quickLookURL_; }
    // The header text of the text panel ("123 characters").
    QString characterCountText() const;

    // Fetches started by any pane that have not finished yet (a measure for tests and benchmarks).
    static int fetchesInFlight() { return inFlight_.load(); }

    void loadPreview();
    void resetAndReload();
    // Fetches the object again when its last fetch failed (the server may be back); otherwise nothing.
    void retryAfterFailure();
    void loadQuickLookPreview();
    void copyAllText();

signals:
    // The user asked to open the object in its default application.
    void openInDefaultApplicationRequested(const S3ObjectSummary& object);
    // The shown state changed (a result was published or the pane was reset).
    void shownStateChanged(const QString& state);

private:
    struct FetchMark;
    enum class Kind { image, text, pdf, other };
    void startFetch(Kind kind);
    void applyFailure(std::exception_ptr error);
    void applyImage(const QImage& image, const QByteArray& jpeg);
    void applyDecodedText(const std::optional<QString>& text);
    void cleanupQuickLookFile();
    void cancelLoadingTask();
    bool isCurrent(std::uint64_t generation) const;
    void render();
    QWidget* messagePage(const QString& symbol, const QString& text);
    QWidget* busyPage(const QString& text);

    S3ViewModel& viewModel_;
    std::optional<S3ObjectSummary> object_;
    std::string bucket_; // the bucket the object was shown for
    OperationScope scope_; // its connection and bucket, which its "Open" reads from
    QString imageKey_;   // its picture's key in the image cache (connection, bucket, key, version)

    // View state, reset together by resetAndReload.
    bool isLoading_ = false;
    std::optional<QString> errorMessage_;
    bool fetchFailed_ = false; // the error shown is the server's or the network's, not a size limit
    QImage image_;
    std::optional<QString> textContent_;
    std::unique_ptr<QPdfDocument> pdfDocument_;
    bool isTruncated_ = false;
    std::int64_t originalSize_ = 0;
    bool isProcessingText_ = false;
    bool isArchivedBlocked_ = false;
    ArchivedPreviewBlockedView* blockedView_ = nullptr;
    std::optional<QUrl> quickLookURL_;
    bool isLoadingQuickLook_ = false;
    QString pendingQuickLookFolder_;

    // The loading task: its generation (a result of another generation is dropped) and its stop.
    std::uint64_t generation_ = 0;
    bool hasLoadingTask_ = false;
    core::CancellationToken cancel_;
    static std::atomic<int> inFlight_;

    QString shownState_;
    QStackedWidget* stack_;
    QWidget* loadingPage_;
    QWidget* blockedPage_;
    QWidget* errorPage_;
    QLabel* errorText_;
    QWidget* emptyPage_;
    PreviewImageView* imageView_;
    QWidget* imageFailurePage_;
    QWidget* processingPage_;
    QWidget* textFailurePage_;
    QWidget* textPanel_;
    QLabel* characterCount_;
    QWidget* banner_;
    QLabel* bannerText_;
    TextEditorWrapper* textView_;
    PDFKitView* pdfView_;
    QWidget* pdfFailurePage_;
    QWidget* placeholderPage_;
    QLabel* placeholderIcon_;
    QPushButton* showPreviewButton_;
    QWidget* quickLookSpinner_;
    QuickLookPreview* quickLookView_;
};

} // namespace ferrowyn
