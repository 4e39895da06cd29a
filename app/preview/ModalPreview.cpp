/*
 * Fetches one object into a preview folder and hands the local file to the Quick Look panel.
 * Folders and archived objects are turned away before any fetch. The rest of the work runs as a
 * continuation on the GUI thread, which clears the loading flag and then either announces the file
 * or removes the folder and reports the error. Leftover copies are cleared when the object is made
 * and its own when it is destroyed.
 */
#include "app/preview/ModalPreview.h"
#include "app/services/GuiContinuation.h"

#include "app/browser/S3ViewModel.h"
#include "app/filelist/QuickLookPanel.h"
#include "app/preview/PreviewDataFetch.h"
#include "app/preview/QuickLookCopies.h"
#include "app/services/NotificationManager.h"
#include "app/storage/ArchiveRestore.h"

#include <QUrl>

#include <spdlog/spdlog.h>

namespace ferrowyn {

namespace {

bool isFolderKey(const std::string& key) {
    // The empty test comes first because back() on an empty string is undefined.
    return !key.empty() && key.back() == '/';
}

bool isArchivedOrRestoring(const S3ObjectSummary& object) {
    const auto state = archiveRestoreState(object.storageClass, object.restoreInProgress,
                                           object.restoreExpiryDate, std::nullopt);
    // Just these two states block a preview; an object in any other state goes on to the fetch.
    return !isFolderKey(object.key) && (state.kind() == ArchiveRestoreState::Case::archived ||
                                        state.kind() == ArchiveRestoreState::Case::restoring);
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
        // A folder's preview is its download, which the downloads code provides.
        spdlog::info("preview of a folder asked for; folder downloads are not available here");
        return;
    }
    previewWithQuickLook(object);
}

void ModalPreview::showArchivedNotice(const S3ObjectSummary& object) {
    if (viewModel_.notificationManager)
        viewModel_.notificationManager->warning(QStringLiteral("Archived file"),
                                                QString::fromStdString(object.fileName()) +
                                                    QStringLiteral(": Archived - restore to open"));
}

void ModalPreview::previewWithQuickLook(const S3ObjectSummary& object) {
    viewModel_.recordEvent("preview.open", {{"is_folder", false}});
    // Tested before the folder is made, so this exit leaves nothing to clean up.
    if (isArchivedOrRestoring(object)) {
        showArchivedNotice(object);
        return;
    }
    const QString folder = QuickLookCopies::makeFolder();
    if (folder.isEmpty()) {
        if (viewModel_.notificationManager)
            viewModel_.notificationManager->error(
                QStringLiteral("Preview Failed"),
                QStringLiteral("Failed to preview file: The preview folder could not be created."));
        return;
    }
    const QString path = QuickLookCopies::filePath(folder, QString::fromStdString(object.fileName()));
    viewModel_.isLoadingPreview = true;
    continueOnGuiThread(
        fetchObjectData(viewModel_, object, std::filesystem::path(path.toStdString())), this,
        [this, object, folder, path](QFuture<void> fetched) {
            // Cleared before the outcome is known, so that each exit below leaves the flag off.
            viewModel_.isLoadingPreview = false;
            try {
                // Rethrows an exception stored by the fetch, which is how a failure reaches the
                // handlers below.
                fetched.waitForFinished();
            } catch (const core::CancellationError&) {
                // A cancelled fetch is no failure: the folder goes, but nothing is recorded or
                // shown. This handler stands first so that the general one cannot take the
                // cancellation.
                QuickLookCopies::removeFolder(folder);
                return;
            } catch (const std::exception& error) {
                QuickLookCopies::removeFolder(folder);
                viewModel_.recordError("preview.open", &error, {{"is_folder", false}});
                // The fetch can still report an archived object when the summary did not show it
                // as one. The user then gets the same notice as in the early check, not a general
                // failure.
                if (isObjectArchivedError(error)) {
                    showArchivedNotice(object);
                    return;
                }
                if (viewModel_.notificationManager)
                    viewModel_.notificationManager->error(QStringLiteral("Preview Failed"),
                                                          QStringLiteral("Failed to preview file: ") +
                                                              QString::fromStdString(error.what()),
                                                          NotificationManager::defaultId, 0);
                return;
            }
            // The folder stays on this path, since the panel is given the URL of the file inside
            // it.
            emit QuickLookHub::instance().presentQuickLookPreview(QUrl::fromLocalFile(path));
        },
        [folder] { QuickLookCopies::removeFolder(folder); });
}

} // namespace ferrowyn
