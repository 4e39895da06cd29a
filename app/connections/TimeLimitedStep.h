#pragma once

#include "core/Cancellation.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>

namespace ferrowyn {

// One network step of a connection raced against a timer on the GUI thread. When the timer wins, the
// step's token is cancelled, the step is awaited until it has ended when it honours cancellation, and
// the timeout error is thrown; otherwise the step's own value or error comes back.
template <typename T> class TimeLimitedStep {
public:
    // `waitForCancelledWork`: false for work that cannot be cancelled, whose late result is dropped.
    static QCoro::Task<T> run(QFuture<T> work, core::CancellationToken workCancel, std::chrono::milliseconds limit,
                              std::exception_ptr timeoutError, bool waitForCancelledWork) {
        const bool timedOut = co_await FinishedOrTimedOut{work, limit};
        if (timedOut) {
            workCancel.cancel();
            if (waitForCancelledWork) {
                try {
                    co_await work;
                } catch (...) {
                    // The loser's outcome is discarded.
                }
            }
            std::rethrow_exception(timeoutError);
        }
        co_return co_await work;
    }

private:
    // Resumes when the future has finished or the limit has passed, whichever comes first.
    struct FinishedOrTimedOut {
        QFuture<T> future;
        std::chrono::milliseconds limit;
        bool timedOut = false;

        bool await_ready() const { return future.isFinished(); }
        void await_suspend(std::coroutine_handle<> awaiting) {
            auto* watcher = new QFutureWatcher<T>();
            auto* timer = new QTimer(watcher);
            timer->setSingleShot(true);
            auto resumed = std::make_shared<bool>(false);
            const auto resume = [this, watcher, timer, resumed, awaiting](bool byTimer) {
                if (*resumed)
                    return;
                *resumed = true;
                timer->stop();
                timedOut = byTimer;
                watcher->deleteLater();
                awaiting.resume();
            };
            QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [resume] { resume(false); });
            QObject::connect(timer, &QTimer::timeout, watcher, [resume] { resume(true); });
            watcher->setFuture(future);
            timer->start(limit);
        }
        bool await_resume() const { return timedOut; }
    };
};

} // namespace ferrowyn
