/*
 * Loads the selected object's contents and shows them, or the reason they cannot be shown, as one
 * page of a stack. setObject takes a selection through resetAndReload to loadPreview, which either
 * settles the page at once or has startFetch get the bytes; the continuation decodes them by kind
 * and stores the result. Objects of no built-in kind wait for a button, and loadQuickLookPreview
 * then downloads them to a temporary copy. Each asynchronous step checks isCurrent before it
 * applies a result, so late answers for an earlier selection are dropped. render derives the page
 * from the fields alone, so state changes are followed by a call to it.
 */
#include "app/preview/views/FilePreviewContent.h"

#include "app/storageclass/StorageClassPresentation.h"
#include "app/storageclass/views/ArchivedPreviewBlockedView.h"

#include "app/browser/S3ViewModel.h"
#include "app/browser/FileTreeNodeDisplay.h"
#include "app/preview/views/QuickLookPanel.h"
#include "app/widgets/SymbolThemeIcon.h"
#include "app/preview/ImageCache.h"
#include "app/browser/PreviewDataFetch.h"
#include "app/preview/PreviewDecoding.h"
#include "app/preview/views/PreviewHosts.h"
#include "app/preview/PreviewKind.h"
#include "app/preview/QuickLookCopies.h"
#include "app/preview/views/QuickLookPreview.h"
#include "app/services/GuiContinuation.h"
#include "app/storage/ArchiveRestore.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QPdfDocument>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace ferrowyn {

// Shared by all instances of the pane. It is atomic, so marks may be taken and released on
// different threads.
std::atomic<int> FilePreviewContent::inFlight_{0};

// Counts one fetch while it runs; released when its result is handled or dropped.
struct FilePreviewContent::FetchMark {
    FetchMark() { ++inFlight_; }
    ~FetchMark() { --inFlight_; }
};

namespace {

// A trailing slash marks a folder. The empty test must come first, because back() on an empty
// string is undefined.
bool isFolderKey(const std::string& key) {
    return !key.empty() && key.back() == '/';
}

// No object gives the default state, which lets setObject compare the old and the new selection
// without testing either for absence.
ArchiveRestoreState archiveStateOf(const std::optional<S3ObjectSummary>& object) {
    if (!object)
        return {};
    return archiveRestoreState(object->storageClass, object->restoreInProgress, object->restoreExpiryDate,
                               std::nullopt);
}

QWidget* spinner(QWidget* parent, bool large) {
    auto* bar = new QProgressBar(parent);
    // A range from 0 to 0 makes the progress bar run as a busy indicator without a value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(large ? 160 : 96, large ? 8 : 6);
    return bar;
}

QLabel* headline(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.1);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// No selected bucket gives an empty name, so a result fetched for a named bucket stops being
// current when the selection is cleared.
std::string bucketName(const S3ViewModel& viewModel) {
    const auto& bucket = viewModel.selectedBucket();
    return bucket ? bucket->name : std::string();
}

// The selected bucket's own connection goes before the current one. It becomes part of the image
// cache key, so that equal bucket and key names on two connections can be told apart.
std::optional<core::Uuid> connectionOf(const S3ViewModel& viewModel) {
    if (const auto& id = viewModel.selectedBucketDataSourceId())
        return *id;
    if (const auto& current = viewModel.currentDataSource())
        return current->id;
    return std::nullopt;
}

// What a decoded image brings back from the worker: the image and its JPEG form for the cache.
struct DecodedImage {
    // Stays null when the data could not be decoded, and the JPEG form is then empty too.
    QImage image;
    QByteArray jpeg;
};

} // namespace

QWidget* FilePreviewContent::busyPage(const QString& text) {
    auto* page = new QWidget(stack_);
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(16);
    layout->addStretch(1);
    layout->addWidget(spinner(page, true), 0, Qt::AlignHCenter);
    layout->addWidget(headline(text, page));
    layout->addStretch(1);
    return page;
}

QWidget* FilePreviewContent::messagePage(const QString& symbol, const QString& text) {
    auto* page = new QWidget(stack_);
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(16);
    layout->addStretch(1);
    auto* icon = new QLabel(page);
    icon->setPixmap(symbolIcon(symbol).pixmap(32, 32));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addWidget(headline(text, page));
    layout->addStretch(1);
    return page;
}

// Makes all pages once and keeps them; later changes only fill them and switch between them. No
// object is set yet, so the closing render shows the empty page.
FilePreviewContent::FilePreviewContent(S3ViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), stack_(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("filePreviewContent"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(stack_);

    loadingPage_ = busyPage(QStringLiteral("Loading preview"));

    // The flag is cleared before loading, since render tests it ahead of the contents and would
    // otherwise keep the blocked page once the fetch ends. loadPreview sets it again if the object
    // still counts as archived or restoring.
    blockedView_ = new ArchivedPreviewBlockedView(viewModel_, [this] {
        isArchivedBlocked_ = false;
        loadPreview();
    }, stack_);
    blockedPage_ = blockedView_;

    errorPage_ = new QWidget(stack_);
    {
        auto* column = new QVBoxLayout(errorPage_);
        column->setContentsMargins(40, 0, 40, 0);
        column->setSpacing(16);
        column->addStretch(1);
        auto* icon = new QLabel(errorPage_);
        // Icon themes may lack this name, so the style's own warning icon stands in.
        QIcon warning = QIcon::fromTheme(QStringLiteral("dialog-warning"));
        if (warning.isNull())
            warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
        icon->setPixmap(warning.pixmap(32, 32));
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
        auto* title = new QLabel(QStringLiteral("Preview error"), errorPage_);
        QFont font = title->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 1.1);
        title->setFont(font);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        errorText_ = new QLabel(errorPage_);
        errorText_->setObjectName(QStringLiteral("previewErrorMessage"));
        errorText_->setAlignment(Qt::AlignCenter);
        errorText_->setWordWrap(true);
        errorText_->setForegroundRole(QPalette::PlaceholderText);
        errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(errorText_);
        column->addStretch(1);
    }

    emptyPage_ = new QWidget(stack_);
    imageView_ = new PreviewImageView(stack_);
    imageFailurePage_ = messagePage(QStringLiteral("photo"), QStringLiteral("Unable to load image"));
    processingPage_ = busyPage(QStringLiteral("Processing text"));
    textFailurePage_ = messagePage(QStringLiteral("doc.text"), QStringLiteral("Unable to load text content"));

    textPanel_ = new QWidget(stack_);
    {
        auto* column = new QVBoxLayout(textPanel_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* header = new QHBoxLayout;
        header->setContentsMargins(16, 8, 16, 8);
        characterCount_ = new QLabel(textPanel_);
        characterCount_->setObjectName(QStringLiteral("previewCharacterCount"));
        characterCount_->setForegroundRole(QPalette::PlaceholderText);
        QFont caption = characterCount_->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.9);
        characterCount_->setFont(caption);
        header->addWidget(characterCount_);
        header->addStretch(1);
        auto* copy = new QPushButton(QStringLiteral("Copy all"), textPanel_);
        copy->setObjectName(QStringLiteral("previewCopyAllButton"));
        copy->setFont(caption);
        connect(copy, &QPushButton::clicked, this, &FilePreviewContent::copyAllText);
        header->addWidget(copy);
        column->addLayout(header);
        auto* divider = new QFrame(textPanel_);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        column->addWidget(divider);
        banner_ = new QWidget(textPanel_);
        banner_->setObjectName(QStringLiteral("previewTruncationBanner"));
        banner_->setAutoFillBackground(true);
        QPalette tint = banner_->palette();
        // An orange with an alpha of 26 out of 255, about 10 percent. The palette colour is
        // painted only because the banner fills its own background.
        tint.setColor(QPalette::Window, QColor(255, 149, 0, 26));
        banner_->setPalette(tint);
        auto* bannerRow = new QHBoxLayout(banner_);
        bannerRow->setContentsMargins(16, 8, 16, 8);
        auto* warning = new QLabel(banner_);
        warning->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(14, 14));
        bannerRow->addWidget(warning);
        bannerText_ = new QLabel(banner_);
        bannerText_->setFont(caption);
        bannerRow->addWidget(bannerText_);
        bannerRow->addStretch(1);
        column->addWidget(banner_);
        textView_ = new TextEditorWrapper(textPanel_);
        column->addWidget(textView_, 1);
    }

    pdfView_ = new PDFKitView(stack_);
    pdfFailurePage_ = messagePage(QStringLiteral("doc.richtext"), QStringLiteral("Unable to load PDF"));

    placeholderPage_ = new QWidget(stack_);
    {
        auto* column = new QVBoxLayout(placeholderPage_);
        column->setSpacing(12);
        column->addStretch(1);
        placeholderIcon_ = new QLabel(placeholderPage_);
        placeholderIcon_->setAlignment(Qt::AlignCenter);
        column->addWidget(placeholderIcon_);
        quickLookSpinner_ = spinner(placeholderPage_, false);
        column->addWidget(quickLookSpinner_, 0, Qt::AlignHCenter);
        showPreviewButton_ = new QPushButton(QStringLiteral("Show preview"), placeholderPage_);
        showPreviewButton_->setObjectName(QStringLiteral("quickLookLoadButton"));
        connect(showPreviewButton_, &QPushButton::clicked, this, [this] {
            viewModel_.recordEvent("preview.quick_look_load");
            // The copy goes to a temporary folder, as the Preview command's does: asked the same way.
            [](QPointer<FilePreviewContent> self, S3ViewModel* viewModel) -> QCoro::Task<> {
                auto asking = viewModel->confirmPreview();
                const bool confirmed = co_await std::move(asking);
                if (confirmed && self)
                    self->loadQuickLookPreview();
            }(QPointer<FilePreviewContent>(this), &viewModel_);
        });
        column->addWidget(showPreviewButton_, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    quickLookView_ = new QuickLookPreview(stack_);
    // Tells both this pane's listeners and the shared hub. The hub also gets the scope recorded
    // when the object was selected and the address of the local copy, which is an empty URL if
    // there is none.
    connect(quickLookView_, &QuickLookPreview::openInDefaultApplicationRequested, this, [this] {
        if (!object_)
            return;
        emit openInDefaultApplicationRequested(*object_);
        emit QuickLookHub::instance().openInDefaultApplicationRequested(PreviewedObject{*object_, scope_},
                                                                        quickLookURL_.value_or(QUrl()));
    });

    // The order in the stack carries no meaning, as render picks pages by widget. A page missing
    // from this list could not be shown.
    for (QWidget* page :
         {loadingPage_, blockedPage_, errorPage_, emptyPage_, static_cast<QWidget*>(imageView_),
          imageFailurePage_, processingPage_, textFailurePage_, textPanel_, static_cast<QWidget*>(pdfView_),
          pdfFailurePage_, placeholderPage_, static_cast<QWidget*>(quickLookView_)})
        stack_->addWidget(page);
    render();
}

// The PDF view is a child widget and is deleted by the QWidget base, after pdfDocument_ and the
// other members are gone. It must let go of the document first, or it would be left with a
// dangling pointer.
FilePreviewContent::~FilePreviewContent() {
    cancelLoadingTask();
    cleanupQuickLookFile();
    pdfView_->setDocument(nullptr);
}

// The token alone is not enough: starting a fetch replaces cancel_ with a fresh one, so an old
// callback would find it uncancelled, and only its generation gives it away. The bucket is read
// live from the view model, so results are dropped as soon as the selection moves, even before
// setObject is called.
bool FilePreviewContent::isCurrent(std::uint64_t generation) const {
    // Decision 12: a result is applied only for the request, object and bucket it was made for.
    return generation == generation_ && hasLoadingTask_ && !cancel_.isCancelled() && object_ &&
           bucketName(viewModel_) == bucket_;
}

// Makes the running request stale and removes the folder of an unfinished copy. It leaves the
// loading flags alone, so callers set those themselves. Calling it with nothing running is
// harmless.
void FilePreviewContent::cancelLoadingTask() {
    cancel_.cancel();
    hasLoadingTask_ = false;
    if (!pendingQuickLookFolder_.isEmpty()) {
        QuickLookCopies::removeFolder(pendingQuickLookFolder_);
        pendingQuickLookFolder_.clear();
    }
}

// Decides between keeping what is shown and starting over. Two summaries with the same key, ETag,
// size and date, in the same bucket and with the same image key, count as the same contents. If
// the size goes from 10 to 12 under an unchanged ETag, the object is loaded again. Clearing the
// selection always takes the reset path.
void FilePreviewContent::setObject(const std::optional<S3ObjectSummary>& object) {
    const std::string bucket = bucketName(viewModel_);
    const bool sameKey = (object_ ? std::optional(object_->key) : std::nullopt) ==
                         (object ? std::optional(object->key) : std::nullopt);
    const QString imageKey = object ? ImageCache::objectKey(connectionOf(viewModel_), bucket, *object) : QString();
    // Another version of the same object (replaced on the server) is shown afresh. A summary may keep the
    // old ETag while its size or date already tell of new contents (a save noted before its listing).
    const bool sameContents = sameKey && object && object_ && object->eTag == object_->eTag &&
                              object->size == object_->size && object->lastModified == object_->lastModified;
    if (sameContents && bucket == bucket_ && imageKey == imageKey_) {
        // A new summary of the same contents: only a change of its archive state matters. New contents
        // under the same key (a save, an upload) are fetched again below.
        const bool archiveChanged = archiveStateOf(object_) != archiveStateOf(object);
        // Both archive states must be compared before this assignment, which overwrites the old
        // one.
        object_ = object;
        if (archiveChanged && isArchivedBlocked_) {
            isArchivedBlocked_ = false;
            loadPreview();
            render();
        }
        return;
    }
    object_ = object;
    bucket_ = bucket;
    // Records the selection's scope along with the object, so that a later request to open it
    // elsewhere refers to the place it was chosen from.
    scope_ = OperationScope::ofSelection(viewModel_);
    imageKey_ = imageKey;
    resetAndReload();
}

// Cancels first, so that no late result can fill the fields being cleared. The PDF view is
// detached before its document is destroyed, for the reason given at the destructor.
void FilePreviewContent::resetAndReload() {
    cancelLoadingTask();
    image_ = QImage();
    imageView_->setImage(QImage());
    textContent_.reset();
    pdfView_->setDocument(nullptr);
    pdfDocument_.reset();
    isLoading_ = false;
    errorMessage_.reset();
    fetchFailed_ = false;
    isTruncated_ = false;
    originalSize_ = 0;
    isProcessingText_ = false;
    isArchivedBlocked_ = false;
    cleanupQuickLookFile();
    isLoadingQuickLook_ = false;
    loadPreview();
    render();
}

// Only a failed fetch is tried again. Contents that arrived but could not be decoded, or a text
// over the size limit, leave fetchFailed_ false, since the same object would fail the same way.
void FilePreviewContent::retryAfterFailure() {
    if (fetchFailed_ && !hasLoadingTask_)
        resetAndReload();
}

// Removes a finished copy. One still being downloaded is tracked in pendingQuickLookFolder_ and
// belongs to cancelLoadingTask.
void FilePreviewContent::cleanupQuickLookFile() {
    if (!quickLookURL_)
        return;
    QuickLookCopies::removeCopy(*quickLookURL_);
    quickLookURL_.reset();
}

// Settles the cases that need no fetch before it starts one: folders, archived objects, kinds
// without a built-in view, oversized texts and cached images. For a folder or no object it returns
// without rendering and leaves that to the caller.
void FilePreviewContent::loadPreview() {
    if (!object_ || isFolderKey(object_->key))
        return;
    if (isArchivedOrRestoring(*object_)) {
        isLoading_ = false;
        isArchivedBlocked_ = true;
        render();
        return;
    }
    const PreviewKind previewKindOfObject = previewKind(*object_);
    // Nothing is downloaded unasked for these. render shows the placeholder, whose button starts
    // the copy.
    if (previewKindOfObject == PreviewKind::other) {
        render();
        return;
    }
    cancelLoadingTask();
    pdfView_->setDocument(nullptr);
    pdfDocument_.reset();
    Kind kind = Kind::image;
    if (previewKindOfObject == PreviewKind::text) {
        kind = Kind::text;
        // Checked from the listed size, before any byte is fetched. A text of exactly the limit is
        // still loaded.
        if (object_->size > textPreviewMaximum) {
            errorMessage_ = QStringLiteral("File too large for preview (max 10MB)");
            render();
            return;
        }
        // A text of exactly textWindow bytes is fetched whole and has no banner. The flag is only
        // set here; resetAndReload clears it.
        if (object_->size > textWindow) {
            isTruncated_ = true;
            originalSize_ = object_->size;
        }
    } else if (previewKindOfObject == PreviewKind::pdf) {
        kind = Kind::pdf;
    } else if (auto cached = ImageCache::shared().image(imageKey_)) {
        // A cached image is shown within this call: no fetch starts, and the loading page does not
        // appear.
        image_ = *cached;
        imageView_->setImage(image_);
        isLoading_ = false;
        render();
        return;
    }
    isLoading_ = true;
    errorMessage_.reset();
    startFetch(kind);
    render();
}

// Fetches the bytes and carries them through decoding. The callback gets the generation, kind and
// object by value, because the fields may already describe another selection when it runs.
void FilePreviewContent::startFetch(Kind kind) {
    const std::uint64_t generation = ++generation_;
    // A cancelled token stays cancelled, so each fetch needs a new one.
    cancel_ = core::CancellationToken();
    hasLoadingTask_ = true;
    const S3ObjectSummary object = *object_;
    std::optional<std::string> range;
    // Both ends of an HTTP byte range are included, hence the minus one: a window of 1000 bytes
    // would ask for "bytes=0-999".
    if (kind == Kind::text && object.size > textWindow)
        range = "bytes=0-" + std::to_string(textWindow - 1);
    // Held through a shared pointer, so that copies of the callback count as one fetch. If the
    // callback is destroyed without running, the mark goes with it.
    auto mark = std::make_shared<FetchMark>();
    continueOnGuiThread(
        fetchObjectBytes(viewModel_, object, std::move(range), std::nullopt, cancel_), this,
        [this, generation, kind, object, mark](QFuture<std::string> fetched) mutable {
            // Released before the decoding, so the counter covers the transfer only.
            mark.reset();
            std::string bytes;
            try {
                // result() rethrows what the fetch threw. A cancellation is dropped silently,
                // since whoever cancelled has taken charge of the state; other errors are shown
                // only if the request is still current.
                bytes = fetched.result();
            } catch (const core::CancellationError&) {
                return;
            } catch (...) {
                if (isCurrent(generation))
                    applyFailure(std::current_exception());
                return;
            }
            if (!isCurrent(generation))
                return;
            QByteArray data(bytes.data(), qsizetype(bytes.size()));
            bytes.clear();
            switch (kind) {
            case Kind::image:
                // Decoding and the cache's JPEG form are made off the GUI thread; the result is applied
                // only while it is still the request on show.
                continueOnGuiThread(QtConcurrent::run([data] {
                    // The worker touches only its own copy of the data and no member of the
                    // widget, which may change or be destroyed meanwhile.
                    DecodedImage decoded;
                    if (auto image = decodePreviewImage(data)) {
                        decoded.image = std::move(*image);
                        decoded.jpeg = ImageCache::encodeJpeg(decoded.image);
                    }
                    return decoded;
                }), this, [this, generation](QFuture<DecodedImage> done) {
                    const DecodedImage decoded = done.result();
                    // The selection may have changed again during the decoding, so the earlier
                    // check does not cover this point. hasLoadingTask_ has stayed true until here,
                    // which lets a result that is still wanted pass.
                    if (!isCurrent(generation))
                        return;
                    if (decoded.image.isNull()) {
                        errorMessage_ = QStringLiteral("Unable to create image from data");
                        isLoading_ = false;
                        hasLoadingTask_ = false;
                        render();
                        return;
                    }
                    applyImage(decoded.image, decoded.jpeg);
                });
                return;
            case Kind::text: {
                isLoading_ = false;
                isProcessingText_ = true;
                render();
                // The decoding happens here at once; only showing its result waits 10 ms, which
                // gives the event loop a turn to paint the processing page. A fetched window can
                // end in the middle of a multi-byte character, so the decoder is told whether the
                // text was cut.
                const std::optional<QString> text =
                    decodePreviewText(std::string_view(data.constData(), data.size()), isTruncated_);
                QTimer::singleShot(10, this, [this, generation, text] {
                    if (isCurrent(generation))
                        applyDecodedText(text);
                });
                return;
            }
            case Kind::pdf:
                // The document is kept in the member because the view is given only a pointer to
                // it. A null document means the data was not readable as a PDF, and the error page
                // says so.
                pdfDocument_ = makePdfDocument(data);
                if (pdfDocument_)
                    pdfView_->setDocument(pdfDocument_.get());
                else
                    errorMessage_ = QStringLiteral("Unable to load PDF document");
                isLoading_ = false;
                hasLoadingTask_ = false;
                render();
                return;
            case Kind::other:
                return;
            }
        });
}

// Shared by the preview fetch and the Quick Look copy, so it clears the loading flags of both. An
// archive error leads to the blocked page instead of a message, which covers objects whose summary
// did not show them as archived. Callers must have made sure that the request is current.
void FilePreviewContent::applyFailure(std::exception_ptr error) {
    if (isObjectArchivedError(error)) {
        isArchivedBlocked_ = true;
    } else {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            errorMessage_ = QString::fromStdString(e.what());
        } catch (...) {
            errorMessage_ = QStringLiteral("Unknown error");
        }
    }
    fetchFailed_ = !isArchivedBlocked_;
    isLoading_ = false;
    isLoadingQuickLook_ = false;
    hasLoadingTask_ = false;
    render();
}

// Stores the JPEG form made by the worker together with the image, so that choosing the same
// object again finds it in loadPreview without a fetch.
void FilePreviewContent::applyImage(const QImage& image, const QByteArray& jpeg) {
    image_ = image;
    imageView_->setImage(image);
    if (object_)
        ImageCache::shared().storeEncoded(image, jpeg, imageKey_);
    isLoading_ = false;
    hasLoadingTask_ = false;
    render();
}

// The text is kept beside the view's own copy, because the copy command, the character count and
// render all read textContent_. An empty file gives an empty text, which is shown as text and not
// as a failure.
void FilePreviewContent::applyDecodedText(const std::optional<QString>& text) {
    if (text) {
        textContent_ = text;
        textView_->setText(*text);
    } else {
        errorMessage_ = QStringLiteral("Unable to decode text content with any supported encoding");
    }
    isProcessingText_ = false;
    hasLoadingTask_ = false;
    render();
}

// Downloads the object into a folder of its own. The folder is noted as pending before the fetch
// starts, so that cancelLoadingTask can remove it at any moment; once the copy is complete,
// responsibility passes to quickLookURL_ and cleanupQuickLookFile.
void FilePreviewContent::loadQuickLookPreview() {
    if (!object_)
        return;
    isLoadingQuickLook_ = true;
    cancelLoadingTask();
    const std::uint64_t generation = ++generation_;
    cancel_ = core::CancellationToken();
    hasLoadingTask_ = true;
    const QString folder = QuickLookCopies::makeFolder();
    pendingQuickLookFolder_ = folder;
    render();
    // An empty name means that the folder could not be made. It goes through applyFailure like a
    // failed fetch, so retryAfterFailure applies to it as well.
    if (folder.isEmpty()) {
        applyFailure(std::make_exception_ptr(std::runtime_error("The preview folder could not be created.")));
        return;
    }
    // The object's name is reduced to one path component: a name of ".." becomes "file", so the
    // copy cannot land outside its folder.
    const QString path = QuickLookCopies::filePath(folder, QString::fromStdString(object_->fileName()));
    auto mark = std::make_shared<FetchMark>();
    continueOnGuiThread(
        fetchObjectData(viewModel_, *object_, std::filesystem::path(path.toStdString()), {}, cancel_), this,
        [this, generation, folder, path, mark](QFuture<void> fetched) mutable {
            mark.reset();
            const bool current = isCurrent(generation);
            try {
                // Rethrows the fetch's error, if there was one, which sorts the outcome into the
                // handlers below.
                fetched.waitForFinished();
            } catch (const core::CancellationError&) {
                // cancelLoadingTask may have removed the folder already, and then this does
                // nothing. It is still needed when the download put its file in place during that
                // removal, because the folder is then kept as ours.
                QuickLookCopies::removeFolder(folder);
                if (current)
                    isLoadingQuickLook_ = false;
                return;
            } catch (...) {
                QuickLookCopies::removeFolder(folder);
                if (current) {
                    pendingQuickLookFolder_.clear();
                    applyFailure(std::current_exception());
                }
                return;
            }
            // The download succeeded but is no longer wanted, and no field refers to this folder
            // any more, so it has to be removed here.
            if (!current) {
                QuickLookCopies::removeFolder(folder);
                return;
            }
            // The copy is made private before its address is published. Clearing the pending name
            // matters just as much: otherwise the next cancelLoadingTask would delete the copy on
            // show.
            QuickLookCopies::sealCopy(path);
            pendingQuickLookFolder_.clear();
            quickLookURL_ = QUrl::fromLocalFile(path);
            isLoadingQuickLook_ = false;
            hasLoadingTask_ = false;
            render();
        },
        [folder] { QuickLookCopies::removeFolder(folder); });
}

// Copies what was loaded, so for a truncated file only the part on show. Without text the
// clipboard keeps its contents.
void FilePreviewContent::copyAllText() {
    if (!textContent_)
        return;
    viewModel_.recordEvent("preview.copy_all_text");
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setText(*textContent_);
}

// Counts what a reader sees as characters, not code units: an "e" followed by a combining accent
// is one. For "ab" the finder stops at 1 and 2 and then returns -1, which gives 2. It walks the
// whole text on each call.
QString FilePreviewContent::characterCountText() const {
    qsizetype count = 0;
    if (textContent_) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, *textContent_);
        while (finder.toNextBoundary() != -1)
            ++count;
    }
    return QString::number(count) + QStringLiteral(" characters");
}

// The order of the tests is the order of precedence: loading hides everything, then the archive
// block, then an error, and only then the contents. It can be called at any time, since the same
// fields give the same page.
void FilePreviewContent::render() {
    QWidget* page = emptyPage_;
    QString state = QStringLiteral("empty");
    const auto show = [&](QWidget* widget, const char* name) {
        page = widget;
        state = QString::fromLatin1(name);
    };
    if (isLoading_) {
        show(loadingPage_, "loading");
    } else if (isArchivedBlocked_ && object_) {
        blockedView_->setObject(*object_);
        show(blockedPage_, "blocked");
    } else if (errorMessage_) {
        errorText_->setText(*errorMessage_);
        show(errorPage_, "error");
    } else if (object_ && !isFolderKey(object_->key)) {
        switch (previewKind(*object_)) {
        case PreviewKind::image:
            // Loading and errors were dealt with above, so a missing image here means that there
            // is nothing to show. The text and PDF cases rely on the same order.
            if (!image_.isNull())
                show(imageView_, "image");
            else
                show(imageFailurePage_, "imageFailure");
            break;
        case PreviewKind::text:
            if (isProcessingText_) {
                show(processingPage_, "processingText");
            } else if (!textContent_) {
                show(textFailurePage_, "textFailure");
            } else {
                characterCount_->setText(characterCountText());
                banner_->setVisible(isTruncated_);
                bannerText_->setText(QStringLiteral("Large file: Showing first 200KB of ") +
                                     byteCountText(originalSize_));
                show(textPanel_, "text");
            }
            break;
        case PreviewKind::pdf:
            if (pdfDocument_)
                show(pdfView_, "pdf");
            else
                show(pdfFailurePage_, "pdfFailure");
            break;
        case PreviewKind::other:
            if (quickLookURL_) {
                quickLookView_->setUrl(*quickLookURL_);
                show(quickLookView_, "quickLook");
            } else {
                // The type is judged from the name alone, because no local file exists yet that
                // could be read.
                const QMimeType type = QMimeDatabase().mimeTypeForFile(
                    QString::fromStdString(object_->fileName()), QMimeDatabase::MatchExtension);
                placeholderIcon_->setPixmap(fileTypeIcon(type, style()).pixmap(100, 100));
                quickLookSpinner_->setVisible(isLoadingQuickLook_);
                // Objects over the limit show only their icon and offer no button. During a
                // download the spinner takes the button's place, so a second one cannot be started
                // from here.
                showPreviewButton_->setVisible(!isLoadingQuickLook_ && object_->size <= quickLookSizeLimit);
                show(placeholderPage_, "quickLookPlaceholder");
            }
            break;
        }
    }
    stack_->setCurrentWidget(page);
    if (state != shownState_) {
        // Recorded before the signal goes out, so a listener that leads back into render does not
        // set off the same signal again.
        shownState_ = state;
        emit shownStateChanged(state);
    }
}

} // namespace ferrowyn
