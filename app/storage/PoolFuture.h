#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>

namespace ferrowyn {

// Runs `work` on `pool` and hands its result, or what it threw, to the returned future.
template <typename T, typename Work> QFuture<T> runOnPool(QThreadPool& pool, Work work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool.start([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>)
                work();
            else
                promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

template <typename Work> auto runOnPool(QThreadPool& pool, Work work) {
    return runOnPool<std::invoke_result_t<Work>>(pool, std::move(work));
}

} // namespace ferrowyn
