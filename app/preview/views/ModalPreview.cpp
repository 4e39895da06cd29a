#include "app/preview/views/ModalPreview.h"
#include "app/services/GuiContinuation.h"

#include "app/browser/S3ViewModel.h"
#include "app/preview/views/QuickLookPanel.h"
#include "app/browser/PreviewDataFetch.h"
#include "app/preview/QuickLookCopies.h"
#include "app/services/NotificationManager.h"
#include "app/storage/ArchiveRestore.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>

#include <spdlog/spdlog.h>

namespace ferrowyn {

namespace {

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
        // A folder's preview is its download, which the downloads code provides.
        spdlog::info("preview of a folder asked for; folder downloads are not available here");
        return;
    }
    previewWithQuickLook(object);
}

void ModalPreview::previewWithQuickLook(const S3ObjectSummary& object) {
    viewModel_.recordEvent("preview.open", {{"is_folder", false}});
    if (!S3ViewModel::isArchivedOrRestoring(object))
        return confirmAndLoad(object);
    // Listed as archived: read it again, and go ahead only when the restored copy is there now.
    [](QPointer<ModalPreview> self, S3ViewModel* viewModel, S3ObjectSummary object) -> QCoro::Task<> {
        if (co_await viewModel->ensureNotArchived(object, "preview") && self)
            self->confirmAndLoad(object);
    }(QPointer<ModalPreview>(this), &viewModel_, object);
}

void ModalPreview::confirmAndLoad(const S3ObjectSummary& object) {
    // A preview downloads the file like an opening does, so it asks first when the settings say so.
    if (!viewModel_.confirmTemporaryDownload(
            QStringLiteral("Preview File"),
            QStringLiteral("This will download the file to a temporary directory and then show a Quick Look "
                           "preview.\n\nYou can change this behavior later in Settings > Advanced."),
            QStringLiteral("Preview")))
        return;
    loadQuickLook(object);
}

void ModalPreview::loadQuickLook(const S3ObjectSummary& object) {
    const QString folder = QuickLookCopies::makeFolder();
    if (folder.isEmpty()) {
        if (viewModel_.notificationManager)
            viewModel_.notificationManager->error(
                QStringLiteral("Preview failed"),
                QStringLiteral("Failed to preview file: The preview folder could not be created."));
        return;
    }
    const QString path = QuickLookCopies::filePath(folder, QString::fromStdString(object.fileName()));
    viewModel_.isLoadingPreview = true;
    continueOnGuiThread(
        fetchObjectData(viewModel_, object, std::filesystem::path(path.toStdString())), this,
        [this, object, folder, path](QFuture<void> fetched) {
            viewModel_.isLoadingPreview = false;
            try {
                fetched.waitForFinished();
            } catch (const core::CancellationError&) {
                QuickLookCopies::removeFolder(folder);
                return;
            } catch (const std::exception& error) {
                QuickLookCopies::removeFolder(folder);
                viewModel_.recordError("preview.open", &error, {{"is_folder", false}});
                if (viewModel_.blockIfArchivedError(error, object, "preview"))
                    return;
                if (viewModel_.notificationManager)
                    viewModel_.notificationManager->error(QStringLiteral("Preview failed"),
                                                          QStringLiteral("Failed to preview file: ") +
                                                              QString::fromStdString(error.what()),
                                                          NotificationManager::defaultId, 0);
                return;
            }
            emit QuickLookHub::instance().presentQuickLookPreview(QUrl::fromLocalFile(path));
        },
        [folder] { QuickLookCopies::removeFolder(folder); });
}

} // namespace ferrowyn
