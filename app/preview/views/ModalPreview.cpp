/*
 * Turns one object into a local file that a Quick Look view can show, or passes a folder key to
 * the view model's folder download. An object goes through an archive check if it is listed as
 * archived, then a confirmation, a download on a worker thread and a finish on the GUI thread. The
 * source is captured once at the start and handed on by value, so changing the selection while a
 * question is open does not redirect the download. Progress, failure and success share one
 * notification id, and each step after a wait first checks that this object still exists.
 */
#include "app/preview/views/ModalPreview.h"
#include "app/services/GuiContinuation.h"

#include "app/browser/S3ViewModel.h"
#include "app/preview/views/QuickLookPanel.h"
#include "app/browser/PreviewDataFetch.h"
#include "app/preview/QuickLookCopies.h"
#include "app/services/NotificationManager.h"
#include "app/storage/ArchiveRestore.h"
#include "app/storage/S3BackgroundActor.h"
#include "app/storage/S3Service.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace ferrowyn {

namespace {

// "photos/" is a folder and "photos/a.jpg" is not. The empty test has to come first, because
// back() on an empty string is undefined.
bool isFolderKey(const std::string& key) {
    return !key.empty() && key.back() == '/';
}

} // namespace

ModalPreview::ModalPreview(S3ViewModel& viewModel, QObject* parent) : QObject(parent), viewModel_(viewModel) {
    QuickLookCopies::removeLeftovers();
}

ModalPreview::~ModalPreview() {
    QuickLookCopies::removeOwn();
}

void ModalPreview::showModalPreview(const S3ObjectSummary& object) {
    const bool folder = isFolderKey(object.key);
    viewModel_.recordEvent("preview.show_modal", {{"is_folder", folder}});
    if (folder) {
        // A folder's preview is its download, the same as the file list's download of a folder.
        [](S3ViewModel* viewModel, S3ObjectSummary folder) -> QCoro::Task<> {
            // The view model and the summary are parameters, not captures: parameters are kept in
            // the coroutine's frame, while captures would die with the temporary lambda once this
            // statement ends, even if the download is still suspended.
            co_await viewModel->downloadFolder(std::move(folder));
        }(&viewModel_, object);
        return;
    }
    previewWithQuickLook(object);
}

void ModalPreview::previewWithQuickLook(const S3ObjectSummary& object) {
    viewModel_.recordEvent("preview.open", {{"is_folder", false}});
    const auto& bucket = viewModel_.selectedBucket();
    // With no open bucket or no actor, the name stays empty or the service null. Neither is
    // refused here; fetchQuickLook tests both after the confirmation.
    const Source source{bucket ? bucket->name : std::string(),
                        viewModel_.backgroundActor() ? viewModel_.backgroundActor()->currentService()
                                                     : nullptr,
                        OperationScope::ofSelection(viewModel_), QApplication::activeWindow()};
    if (!S3ViewModel::isArchivedOrRestoring(object))
        return loadQuickLook(object, source);
    // Listed as archived: read it again, and go ahead only when the restored copy is there now.
    [](QPointer<ModalPreview> self, S3ViewModel* viewModel, S3ObjectSummary object, Source source) -> QCoro::Task<> {
        // The pointer is tested after the await, since this object can be destroyed while the
        // check runs. A refusal ends the preview here without a further message.
        if (co_await viewModel->ensureNotArchived(object, "preview") && self)
            self->loadQuickLook(object, source);
    }(QPointer<ModalPreview>(this), &viewModel_, object, source);
}

void ModalPreview::loadQuickLook(const S3ObjectSummary& object, const Source& source) {
    // The copy goes to a temporary folder: asked first, and fetched once confirmed.
    [](QPointer<ModalPreview> self, S3ViewModel* viewModel, S3ObjectSummary object, Source source) -> QCoro::Task<> {
        auto asking = viewModel->confirmPreview();
        const bool confirmed = co_await std::move(asking);
        if (confirmed && self)
            self->fetchQuickLook(object, source);
    }(QPointer<ModalPreview>(this), &viewModel_, object, source);
}

// Runs on the GUI thread up to the download, then returns. The folder made here is removed when
// the download is cancelled or fails, and kept on success because the view reads from it.
void ModalPreview::fetchQuickLook(const S3ObjectSummary& object, const Source& source) {
    NotificationManager* toasts = viewModel_.notificationManager();
    // Captures the object by value because the continuation calls it after this method has
    // returned. An error the view model recognises as archived only clears the notification; any
    // other replaces the progress with the error text.
    const auto fail = [this, toasts, object](const std::exception& error) {
        viewModel_.recordError("preview.open", &error, {{"is_folder", false}});
        if (viewModel_.blockIfArchivedError(error, object, "preview")) {
            if (toasts)
                toasts->dismiss(NotificationManager::defaultId);
            return;
        }
        if (toasts)
            toasts->error(QStringLiteral("Preview failed"),
                          QStringLiteral("Failed to preview file: ") + QString::fromStdString(error.what()),
                          NotificationManager::defaultId, 0);
    };
    const QString folder = QuickLookCopies::makeFolder();
    // These checks come before startLoadingPreview, so this early return leaves no loading state
    // to undo.
    if (folder.isEmpty() || source.bucket.empty() || !source.service) {
        fail(std::runtime_error(folder.isEmpty() ? "The preview folder could not be created."
                                                 : "No bucket is open."));
        return;
    }
    const QString path = QuickLookCopies::filePath(folder, QString::fromStdString(object.fileName()));
    viewModel_.editing().startLoadingPreview();
    const QString title = QStringLiteral("Preparing preview");
    if (toasts)
        toasts->progress(title, QStringLiteral("Downloading..."), 0.0, false, {}, {}, NotificationManager::defaultId, 0);
    QPointer<NotificationManager> progressTo(toasts);
    // Posts each report to the GUI thread, because the handler is called from the download. The
    // notification manager may be gone by the time the report is delivered, hence the guarded
    // pointer.
    S3Service::ProgressHandler progress = [progressTo, title](double fraction) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [progressTo, title, fraction] {
                // A fraction that is not finite is skipped, as converting it to int would be
                // undefined. Rounding down turns 0.456 into "45%" and 0.999 into "99%", so "100%"
                // appears only at 1.0.
                if (progressTo && std::isfinite(fraction))
                    progressTo->progress(title, QStringLiteral("%1%").arg(static_cast<int>(std::floor(100 * fraction))),
                                         fraction, false, {}, {}, NotificationManager::defaultId, 0);
            },
            Qt::QueuedConnection);
    };
    // The worker gets its own copies and a shared hold on the service, and does not touch this
    // object.
    continueOnGuiThread(
        QtConcurrent::run([service = source.service, key = object.key, bucket = source.bucket,
                           destination = std::filesystem::path(path.toStdString()), progress] {
            service->downloadObjectToFile(key, bucket, std::nullopt, destination, progress);
        }),
        this,
        [this, toasts, fail, folder, path, window = source.window,
         shown = PreviewedObject{object, source.scope}](QFuture<void> fetched) {
            // Comes before the outcome is examined, so success, cancellation and failure all end
            // the loading state.
            viewModel_.editing().stopLoadingPreview();
            try {
                // Rethrows in this thread whatever the worker threw, which is what the handlers
                // below sort out.
                fetched.waitForFinished();
            } catch (const core::CancellationError&) {
                // A cancellation ends quietly: the partial copy goes and no error is recorded or
                // shown.
                QuickLookCopies::removeFolder(folder);
                if (toasts)
                    toasts->dismiss(NotificationManager::defaultId);
                return;
            } catch (const std::exception& error) {
                QuickLookCopies::removeFolder(folder);
                fail(error);
                return;
            }
            // The copy is sealed before it is announced, so no listener receives the path earlier.
            // The window is passed as null if it was closed meanwhile.
            QuickLookCopies::sealCopy(path);
            if (toasts)
                toasts->dismiss(NotificationManager::defaultId);
            emit QuickLookHub::instance().presentQuickLookPreview(QUrl::fromLocalFile(path), shown,
                                                                  window.data());
        },
        [folder] { QuickLookCopies::removeFolder(folder); });
}

} // namespace ferrowyn
