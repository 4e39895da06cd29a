#pragma once

#include "core/Cancellation.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ferrowyn {

// One blocking network step of a connection, run on a pool thread and awaited on the GUI thread,
// optionally raced against a timer. When the timer wins, the step's token is cancelled, the step is
// awaited until it has ended when it honours cancellation, and the timeout error is thrown; otherwise
// the step's own value or error comes back. The outcome reaches the GUI thread by a queued call.
template <typename T> class TimeLimitedStep {
public:
    // `waitForCancelledWork`: false for work that cannot be cancelled, whose late result is dropped.
    static QCoro::Task<T> run(std::function<T()> work, core::CancellationToken workCancel,
                              std::chrono::milliseconds limit, std::exception_ptr timeoutError,
                              bool waitForCancelledWork) {
        const std::shared_ptr<State> state = start(std::move(work));
        // Awaiters are named: GCC 12 destroys temporaries of a co_await expression twice.
        FinishedOrTimedOut race{state, limit};
        const bool timedOut = co_await race;
        if (timedOut) {
            workCancel.cancel();
            if (waitForCancelledWork && !state->finished) {
                Finished finished{state};
                co_await finished;
            }
            std::rethrow_exception(timeoutError);
        }
        co_return take(*state);
    }

    // The step without a time limit.
    static QCoro::Task<T> run(std::function<T()> work) {
        const std::shared_ptr<State> state = start(std::move(work));
        if (!state->finished) {
            Finished finished{state};
            co_await finished;
        }
        co_return take(*state);
    }

private:
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool finished = false;                      // GUI thread
        std::vector<std::function<void()>> waiters; // GUI thread
    };

    static std::shared_ptr<State> start(std::function<T()> work) {
        auto state = std::make_shared<State>();
        QThreadPool::globalInstance()->start([state, work = std::move(work)] {
            std::optional<T> value;
            std::exception_ptr error;
            try {
                value = work();
            } catch (...) {
                error = std::current_exception();
            }
            auto* application = QCoreApplication::instance();
            if (!application)
                return;
            QMetaObject::invokeMethod(
                application,
                [state, value = std::move(value), error]() mutable {
                    state->value = std::move(value);
                    state->error = error;
                    state->finished = true;
                    const auto waiters = std::move(state->waiters);
                    for (const auto& waiter : waiters)
                        waiter();
                },
                Qt::QueuedConnection);
        });
        return state;
    }

    static T take(State& state) {
        if (state.error)
            std::rethrow_exception(state.error);
        return std::move(*state.value);
    }

    struct Finished {
        std::shared_ptr<State> state;
        bool await_ready() const { return state->finished; }
        void await_suspend(std::coroutine_handle<> awaiting) {
            state->waiters.push_back([awaiting] { awaiting.resume(); });
        }
        void await_resume() const {}
    };

    // Resumes when the step has finished or the limit has passed, whichever comes first.
    struct FinishedOrTimedOut {
        struct Race {
            bool decided = false;
            bool timedOut = false;
            std::coroutine_handle<> awaiting;
            void decide(bool byTimer) {
                if (decided)
                    return;
                decided = true;
                timedOut = byTimer;
                awaiting.resume();
            }
        };

        std::shared_ptr<State> state;
        std::chrono::milliseconds limit;
        std::shared_ptr<Race> race = std::make_shared<Race>();

        bool await_ready() const { return state->finished; }
        void await_suspend(std::coroutine_handle<> awaiting) {
            race->awaiting = awaiting;
            state->waiters.push_back([race = race] { race->decide(false); });
            QTimer::singleShot(limit, QCoreApplication::instance(), [race = race] { race->decide(true); });
        }
        bool await_resume() const { return race->timedOut; }
    };
};

} // namespace ferrowyn
