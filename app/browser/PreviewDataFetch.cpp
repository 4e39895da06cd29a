/*
 * Downloads one object's bytes, or writes them to a local path, and tells the view model when a
 * listed object has vanished. Both entry points take the bucket and the storage actor from the
 * view model on entry and return a future. Reads of the current version pass through markingGone,
 * which queues the mark for the application object's thread and lets the error travel on. A named
 * version is read from the service directly on a pool thread, without that step.
 */
#include "app/browser/PreviewDataFetch.h"

#include "app/browser/S3ViewModel.h"
#include "app/model/S3Error.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

namespace ferrowyn {

namespace {

template <typename T> QFuture<T> failed(std::exception_ptr error) {
    QPromise<T> promise;
    promise.start();
    promise.setException(std::move(error));
    promise.finish();
    return promise.future();
}

// A GET of the current version answered 404: the listed object is gone from the bucket it was read from.
template <typename T> QFuture<T> markingGone(QFuture<T> fetch, S3ViewModel& viewModel, const S3ObjectSummary& object) {
    // These references are read only before the function returns. The continuation holds copies,
    // because the selection can change while the download runs.
    const auto& bucket = viewModel.selectedBucket();
    const auto& connection = viewModel.currentDataSource();
    if (!bucket || !connection)
        return fetch;
    // No context object: a continuation bound to the view model asserts when the view model is gone before
    // the fetch fails. The failure is handed to the GUI thread, where the guard is read.
    return fetch.onFailed([model = QPointer<S3ViewModel>(&viewModel), object, bucket = *bucket,
                           connection = *connection](const std::exception& error) -> T {
        if (S3ViewModel::isNotFoundError(error))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [model, object, bucket, connection] {
                    // Another connection may be open by the time the queued call runs, so the ids
                    // are compared before the mark is made.
                    if (model && model->currentDataSource() &&
                        model->currentDataSource()->id == connection.id)
                        model->markObjectGone(object, bucket, connection);
                },
                Qt::QueuedConnection);
        // Rethrows the error being handled, so the caller's future still fails with it; the mark
        // is only a side effect.
        throw;
    });
}

} // namespace

QFuture<std::string> fetchObjectBytes(S3ViewModel& viewModel, const S3ObjectSummary& object,
                                      std::optional<std::string> range, std::optional<std::string> versionId,
                                      core::CancellationToken cancel) {
    const auto& bucket = viewModel.selectedBucket();
    if (!bucket || !viewModel.backgroundActor())
        return failed<std::string>(std::make_exception_ptr(S3Error::invalidResponse()));
    // A 404 for a named version says nothing about the current one, so only reads without a
    // version id may mark the object.
    if (!versionId)
        return markingGone(viewModel.backgroundActor()->downloadObject(
                               object.key, bucket->name, std::move(range), {}, std::move(cancel)),
                           viewModel, object);
    const std::shared_ptr<S3Service> service = viewModel.backgroundActor()->currentService();
    if (!service)
        return failed<std::string>(std::make_exception_ptr(S3Error::invalidResponse()));
    // The shared pointer keeps the service alive until the download returns, even if the view
    // model goes first.
    return QtConcurrent::run([service, key = object.key, name = bucket->name, range = std::move(range),
                              versionId = std::move(versionId), cancel = std::move(cancel)] {
        return service->downloadObject(key, name, range, versionId, {}, cancel);
    });
}

QFuture<void> fetchObjectData(S3ViewModel& viewModel, const S3ObjectSummary& object,
                              std::filesystem::path destination, S3Service::ProgressHandler progress,
                              core::CancellationToken cancel) {
    const auto& bucket = viewModel.selectedBucket();
    if (!bucket || !viewModel.backgroundActor())
        return failed<void>(std::make_exception_ptr(S3Error::invalidResponse()));
    return markingGone(
        viewModel.backgroundActor()->downloadObjectToFile(object.key, bucket->name, std::move(destination),
                                                          std::move(progress), std::move(cancel)),
        viewModel, object);
}

} // namespace ferrowyn
