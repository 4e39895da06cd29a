#include "app/browser/S3ViewModel.h"

#include "app/services/NotificationManager.h"
#include "core/Cancellation.h"

#include <QCoro/QCoroFuture>
#include <QPointer>

namespace ferrowyn {

StorageCapabilities S3ViewModel::storageCapabilities() const {
    const auto& connection = currentDataSource.get();
    if (!connection)
        return StorageCapabilities::forEndpoint(std::nullopt);
    return StorageCapabilities::forEndpoint(connection->credentials.endpoint);
}

S3Provider S3ViewModel::currentProvider() const {
    return storageCapabilities().provider;
}

QCoro::Task<std::optional<S3ObjectMetadata>> S3ViewModel::fetchObjectMetadata(S3ObjectSummary object) {
    if (object.key.ends_with('/'))
        co_return std::nullopt;
    const auto bucket = selectedBucket.get();
    if (!bucket)
        co_return std::nullopt;
    QPointer<S3ViewModel> self(this);
    std::optional<S3ObjectMetadata> metadata;
    std::exception_ptr failure;
    try {
        auto request = backgroundActor->getObjectMetadata(object.key, bucket->name, lifetime_);
        metadata = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        try {
            std::rethrow_exception(failure);
        } catch (const core::CancellationError&) {
            // Not a failure.
        } catch (const std::exception& error) {
            self->recordError("object.metadata_fetch", &error);
        } catch (...) {
            self->recordError("object.metadata_fetch", nullptr);
        }
    }
    co_return metadata;
}

} // namespace ferrowyn
