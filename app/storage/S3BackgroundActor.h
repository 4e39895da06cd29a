#pragma once

#include "app/model/S3BucketSummary.h"
#include "app/model/S3ObjectMetadata.h"
#include "app/model/S3ObjectSummary.h"
#include "app/storage/S3Service.h"
#include "core/Cancellation.h"
#include "core/S3Credentials.h"

#include <QFuture>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn {

// Stands between the browser and the current connection's storage service. Every call runs on the
// storage thread pool, never on the caller's thread; the returned future finishes there. Attach the
// continuation with continueOnGuiThread (app/services/GuiContinuation.h) to get the result back on the
// GUI thread through a queued call, safely even when the receiver is gone by then. Failures are the service's errors unchanged;
// with no service, S3Error invalidResponse ("Invalid response from S3 service") and nothing is sent.
class S3BackgroundActor {
public:
    // Makes the service of one connection; may throw. Runs on the storage thread pool.
    using ServiceFactory = std::function<std::shared_ptr<S3Service>(const core::S3Credentials&)>;

    explicit S3BackgroundActor(ServiceFactory serviceFactory);
    S3BackgroundActor(const S3BackgroundActor&) = delete;
    S3BackgroundActor& operator=(const S3BackgroundActor&) = delete;

    // Replaces the service with one for these credentials. The previous service is dropped at once,
    // so no call made from now on reaches the previous connection; a failed set-up leaves no service.
    // When set-ups overlap, the one asked for last wins.
    QFuture<void> configureService(core::S3Credentials credentials);
    // Takes a service already made (null: none) at once, winning over any set-up still running.
    void useService(std::shared_ptr<S3Service> service);

    // The first page, or the one `continuationToken` names, of the whole bucket (empty prefix).
    QFuture<S3ObjectsPage> listObjectsPage(std::string bucket, std::optional<std::string> continuationToken,
                                           core::CancellationToken cancel = {});
    QFuture<std::vector<S3BucketSummary>> listBuckets(core::CancellationToken cancel = {});
    QFuture<void> uploadFile(std::string data, std::string key, std::string bucket,
                             std::optional<std::string> contentType,
                             S3Service::ProgressHandler progressHandler = {},
                             core::CancellationToken cancel = {});
    // The current version's bytes, or those of `range`.
    QFuture<std::string> downloadObject(std::string key, std::string bucket, std::optional<std::string> range,
                                        S3Service::ProgressHandler progressHandler = {},
                                        core::CancellationToken cancel = {});
    QFuture<void> downloadObjectToFile(std::string key, std::string bucket, std::filesystem::path destination,
                                       S3Service::ProgressHandler progressHandler = {},
                                       core::CancellationToken cancel = {});
    QFuture<S3ObjectMetadata> getObjectMetadata(std::string key, std::string bucket,
                                                core::CancellationToken cancel = {});

    // The service calls made now would use; none before the first successful set-up.
    std::shared_ptr<S3Service> currentService() const;

private:
    // Shared with set-ups still running, which may finish after the actor is gone.
    struct State {
        std::mutex mutex;
        std::shared_ptr<S3Service> service; // guarded by mutex
        std::uint64_t generation = 0;       // guarded by mutex; counts set-ups asked for
    };

    const ServiceFactory serviceFactory_;
    const std::shared_ptr<State> state_;
};

// The service of one long background operation (emptying a bucket, deleting a selection,
// downloading folders), kept for the whole operation whatever the background actor holds meanwhile.
// Calls run on the storage thread pool like those of S3BackgroundActor.
class S3BackgroundOperationContext {
public:
    // `service` must not be null.
    explicit S3BackgroundOperationContext(std::shared_ptr<S3Service> service);

    const std::shared_ptr<S3Service>& service() const { return service_; }

    QFuture<S3ObjectsPage> listObjectsPage(std::string bucket, std::optional<std::string> continuationToken,
                                           core::CancellationToken cancel = {});
    QFuture<void> downloadObjectToFile(std::string key, std::string bucket, std::filesystem::path destination,
                                       S3Service::ProgressHandler progressHandler = {},
                                       core::CancellationToken cancel = {});
    QFuture<void> deleteFiles(std::vector<std::string> keys, std::string bucket,
                              core::CancellationToken cancel = {});
    // The keys the server refused, as S3Service::deleteFilesReportingRefused returns them.
    QFuture<std::vector<core::S3DeleteFailure>>
    deleteFilesReportingRefused(std::vector<std::string> keys, std::string bucket,
                                core::CancellationToken cancel = {});

private:
    const std::shared_ptr<S3Service> service_;
};

} // namespace ferrowyn
