#include "app/browser/PreviewDataFetch.h"

#include "app/browser/S3ViewModel.h"
#include "app/model/S3Error.h"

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

} // namespace

QFuture<std::string> fetchObjectBytes(S3ViewModel& viewModel, const S3ObjectSummary& object,
                                      std::optional<std::string> range, std::optional<std::string> versionId,
                                      core::CancellationToken cancel) {
    const auto& bucket = viewModel.selectedBucket.get();
    if (!bucket || !viewModel.backgroundActor)
        return failed<std::string>(std::make_exception_ptr(S3Error::invalidResponse()));
    if (!versionId)
        return viewModel.backgroundActor->downloadObject(object.key, bucket->name, std::move(range), {},
                                                         std::move(cancel));
    const std::shared_ptr<S3Service> service = viewModel.backgroundActor->currentService();
    if (!service)
        return failed<std::string>(std::make_exception_ptr(S3Error::invalidResponse()));
    return QtConcurrent::run([service, key = object.key, name = bucket->name, range = std::move(range),
                              versionId = std::move(versionId), cancel = std::move(cancel)] {
        return service->downloadObject(key, name, range, versionId, {}, cancel);
    });
}

QFuture<void> fetchObjectData(S3ViewModel& viewModel, const S3ObjectSummary& object,
                              std::filesystem::path destination, S3Service::ProgressHandler progress,
                              core::CancellationToken cancel) {
    const auto& bucket = viewModel.selectedBucket.get();
    if (!bucket || !viewModel.backgroundActor)
        return failed<void>(std::make_exception_ptr(S3Error::invalidResponse()));
    return viewModel.backgroundActor->downloadObjectToFile(object.key, bucket->name, std::move(destination),
                                                           std::move(progress), std::move(cancel));
}

} // namespace ferrowyn
