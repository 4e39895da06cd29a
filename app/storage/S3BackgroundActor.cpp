/*
 * Turns blocking S3 service calls into futures by running them on a dedicated thread pool. Each
 * call on the actor takes the current service under a mutex and keeps its own shared hold on it,
 * so replacing the service does not disturb calls already started or queued. Configuring builds a
 * service on the pool and installs it only if no newer change has come in between, which a
 * generation counter decides. The operation context skips that lookup and stays with the one
 * service it was given. Failures reach the caller through the future.
 */
#include "app/storage/S3BackgroundActor.h"

#include "app/storage/PoolFuture.h"
#include "app/storage/ProcessPools.h"

#include "app/model/S3Error.h"

#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace ferrowyn {

namespace {

// Storage calls block for as long as their requests take, so they get threads of their own rather
// than the application-wide pool. Never destroyed: a call still running at exit holds its own
// service, and nothing should wait for it while the application shuts down.
QThreadPool& storageThreadPool() {
    // The pool is made once, on first use. With 4 ideal threads it gets 8, with 16 it gets 16;
    // calls beyond that wait in the pool's queue.
    static QThreadPool& pool = makeProcessPool(std::max(8, QThread::idealThreadCount()));
    return pool;
}

template <typename T, typename Work> QFuture<T> runInBackground(Work work) {
    return runOnPool<T>(storageThreadPool(), std::move(work));
}

// The future is already finished when returned, so a caller sees the error without any pool thread
// being used. The finish call matters: a promise destroyed unfinished would cancel its future.
template <typename T> QFuture<T> failedFuture(std::exception_ptr error) {
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.setException(std::move(error));
    promise.finish();
    return future;
}

} // namespace

// The state is shared rather than a plain member so that a set-up still running on the pool can
// outlive the actor.
S3BackgroundActor::S3BackgroundActor(ServiceFactory serviceFactory)
    : serviceFactory_(std::move(serviceFactory)), state_(std::make_shared<State>()) {}

// Returns its own shared hold, or null when none is set. The lock covers only the copy, never a
// request.
std::shared_ptr<S3Service> S3BackgroundActor::currentService() const {
    std::lock_guard lock(state_->mutex);
    return state_->service;
}

// Raising the generation also defeats a set-up still under way. If configureService took 5, this
// makes it 6, and the service built for 5 is dropped when it arrives. Passing null leaves no
// service, so later calls fail at once.
void S3BackgroundActor::useService(std::shared_ptr<S3Service> service) {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->service = std::move(service);
}

QFuture<void> S3BackgroundActor::configureService(core::S3Credentials credentials) {
    std::uint64_t generation = 0;
    {
        // Numbering and dropping happen together on the caller's thread, before the task is
        // queued. From here until the new service is installed, calls on the actor fail instead of
        // reaching the old credentials' service.
        std::lock_guard lock(state_->mutex);
        generation = ++state_->generation;
        state_->service.reset();
    }
    return runInBackground<void>(
        [state = state_, factory = serviceFactory_, credentials = std::move(credentials), generation] {
            // The service was dropped when this set-up was asked for, so a failure leaves none.
            std::shared_ptr<S3Service> service = factory(credentials);
            // A factory that returns null counts as a failure and reaches the caller as an
            // exception in the future, like one that throws.
            if (!service)
                throw S3Error::invalidResponse();
            // Locked only after the factory has returned, so a slow set-up does not hold up other
            // calls.
            std::lock_guard lock(state->mutex);
            // With two set-ups numbered 6 and 7, number 6 is discarded even if it finishes last.
            // Its future still finishes without an error, so success does not prove that its
            // service is the current one.
            if (state->generation == generation)
                state->service = std::move(service);
        });
}

namespace {

// Runs `call` on the service read now; without one, fails at once without sending anything.
template <typename T, typename Call>
QFuture<T> forward(const std::shared_ptr<S3Service>& service, Call call) {
    if (!service)
        return failedFuture<T>(std::make_exception_ptr(S3Error::invalidResponse()));
    // The captured pointer keeps the service alive until the task is gone, even if the actor has
    // switched or been destroyed meanwhile.
    return runInBackground<T>([service, call = std::move(call)]() mutable { return call(*service); });
}

} // namespace

// Arguments are taken by value and moved into the task because it runs after this method has
// returned; references to the caller's strings could dangle by then. The other forwarding methods
// do the same.
QFuture<S3ObjectsPage> S3BackgroundActor::listObjectsPage(std::string bucket,
                                                          std::optional<std::string> continuationToken,
                                                          core::CancellationToken cancel) {
    return forward<S3ObjectsPage>(currentService(), [bucket = std::move(bucket),
                                                     continuationToken = std::move(continuationToken),
                                                     cancel](S3Service& service) {
        return service.listObjectsPage(bucket, std::string(), continuationToken, cancel);
    });
}

QFuture<std::vector<S3BucketSummary>> S3BackgroundActor::listBuckets(core::CancellationToken cancel) {
    return forward<std::vector<S3BucketSummary>>(
        currentService(), [cancel](S3Service& service) { return service.listBuckets(cancel); });
}

// The whole content stays in memory until the task ends. The progress handler is passed to the
// service on a pool thread, and nothing here brings its calls back to the caller's thread.
QFuture<void> S3BackgroundActor::uploadFile(std::string data, std::string key, std::string bucket,
                                            std::optional<std::string> contentType,
                                            S3Service::ProgressHandler progressHandler,
                                            core::CancellationToken cancel) {
    return forward<void>(currentService(),
                         [data = std::move(data), key = std::move(key), bucket = std::move(bucket),
                          contentType = std::move(contentType), progressHandler = std::move(progressHandler),
                          cancel](S3Service& service) {
                             service.uploadFile(data, key, bucket, contentType, progressHandler, cancel);
                         });
}

// The result is the object's content as one string held in memory; downloadObjectToFile takes a
// destination path instead.
QFuture<std::string> S3BackgroundActor::downloadObject(std::string key, std::string bucket,
                                                       std::optional<std::string> range,
                                                       S3Service::ProgressHandler progressHandler,
                                                       core::CancellationToken cancel) {
    return forward<std::string>(
        currentService(), [key = std::move(key), bucket = std::move(bucket), range = std::move(range),
                           progressHandler = std::move(progressHandler), cancel](S3Service& service) {
            return service.downloadObject(key, bucket, range, std::nullopt, progressHandler, cancel);
        });
}

QFuture<void> S3BackgroundActor::downloadObjectToFile(std::string key, std::string bucket,
                                                      std::filesystem::path destination,
                                                      S3Service::ProgressHandler progressHandler,
                                                      core::CancellationToken cancel) {
    return forward<void>(currentService(), [key = std::move(key), bucket = std::move(bucket),
                                            destination = std::move(destination),
                                            progressHandler = std::move(progressHandler),
                                            cancel](S3Service& service) {
        service.downloadObjectToFile(key, bucket, std::nullopt, destination, progressHandler, cancel);
    });
}

QFuture<S3ObjectMetadata> S3BackgroundActor::getObjectMetadata(std::string key, std::string bucket,
                                                               core::CancellationToken cancel) {
    return forward<S3ObjectMetadata>(
        currentService(), [key = std::move(key), bucket = std::move(bucket), cancel](S3Service& service) {
            return service.getObjectMetadata(key, bucket, cancel);
        });
}

S3BackgroundOperationContext::S3BackgroundOperationContext(std::shared_ptr<S3Service> service)
    : service_(std::move(service)) {
    // Tests the member because the parameter has been moved from. Refusing null here means the
    // methods below do not meet forward's missing-service failure.
    if (!service_)
        throw std::invalid_argument("S3BackgroundOperationContext needs a service");
}

// Uses the held service instead of asking an actor, so successive pages of one listing come from
// the same service even if the actor is reconfigured between them.
QFuture<S3ObjectsPage> S3BackgroundOperationContext::listObjectsPage(
    std::string bucket, std::optional<std::string> continuationToken, core::CancellationToken cancel) {
    return forward<S3ObjectsPage>(service_, [bucket = std::move(bucket),
                                             continuationToken = std::move(continuationToken),
                                             cancel](S3Service& service) {
        return service.listObjectsPage(bucket, std::string(), continuationToken, cancel);
    });
}

QFuture<void> S3BackgroundOperationContext::downloadObjectToFile(std::string key, std::string bucket,
                                                                 std::filesystem::path destination,
                                                                 S3Service::ProgressHandler progressHandler,
                                                                 core::CancellationToken cancel) {
    return forward<void>(
        service_, [key = std::move(key), bucket = std::move(bucket), destination = std::move(destination),
                   progressHandler = std::move(progressHandler), cancel](S3Service& service) {
            service.downloadObjectToFile(key, bucket, std::nullopt, destination, progressHandler, cancel);
        });
}

// The future carries no value, so a failure can show only as an exception.
QFuture<void> S3BackgroundOperationContext::deleteFiles(std::vector<std::string> keys, std::string bucket,
                                                        core::CancellationToken cancel) {
    return forward<void>(service_, [keys = std::move(keys), bucket = std::move(bucket), cancel](
                                       S3Service& service) { service.deleteFiles(keys, bucket, cancel); });
}

// Unlike deleteFiles, this returns a list of delete failures as the value. A future that finishes
// without an exception is therefore not enough; the caller must also read the list.
QFuture<std::vector<core::S3DeleteFailure>>
S3BackgroundOperationContext::deleteFilesReportingRefused(std::vector<std::string> keys, std::string bucket,
                                                          core::CancellationToken cancel) {
    return forward<std::vector<core::S3DeleteFailure>>(
        service_, [keys = std::move(keys), bucket = std::move(bucket), cancel](S3Service& service) {
            return service.deleteFilesReportingRefused(keys, bucket, cancel);
        });
}

} // namespace ferrowyn
