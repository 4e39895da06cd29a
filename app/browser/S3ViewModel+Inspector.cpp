#include "app/browser/S3ViewModel.h"

#include "app/services/NotificationManager.h"
#include "core/Cancellation.h"

#include <QCoro/QCoroFuture>
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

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

std::string S3ViewModel::objectURL(const S3ObjectSummary& object) const {
    const auto& bucket = selectedBucket.get();
    if (!s3Service || !bucket)
        return {};
    return s3Service->publicURL(object.key, bucket->name);
}

std::optional<std::string> S3ViewModel::customDomainURL(const S3ObjectSummary& object) const {
    const auto& bucket = selectedBucket.get();
    if (!bucket)
        return std::nullopt;
    std::optional<std::string> domain = effectiveCustomDomainURL(bucket->name);
    if (!domain || domain->empty())
        return std::nullopt;
    while (!domain->empty() && domain->back() == '/')
        domain->pop_back();
    const QByteArray path = QUrl::toPercentEncoding(QString::fromStdString(object.key), "/");
    return *domain + "/" + path.toStdString();
}

namespace {

void copyURLText(NotificationManager* notifications, const std::string& url) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(url));
    if (notifications)
        notifications->success(QStringLiteral("URL Copied"));
}

} // namespace

void S3ViewModel::copyObjectURL(const S3ObjectSummary& object) {
    recordEvent("copy.object_url", {{"is_folder", object.key.ends_with('/')}});
    copyURLText(notificationManager, objectURL(object));
}

void S3ViewModel::copyCustomDomainURL(const S3ObjectSummary& object) {
    recordEvent("copy.custom_domain_url", {{"is_folder", object.key.ends_with('/')}});
    if (const auto url = customDomainURL(object))
        copyURLText(notificationManager, *url);
}

} // namespace ferrowyn
