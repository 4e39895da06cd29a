#pragma once

#include "core/Cancellation.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace ferrowyn {

// The step threads still running. When the process ends, its teardown waits for them a little, so a
// step that lost its race and ends late never runs into what the teardown already destroyed (the
// loggers the step writes to). Made after the logging registry, so it is torn down before it.
class TimeLimitedStepThreads {
public:
    static TimeLimitedStepThreads& instance() {
        static TimeLimitedStepThreads threads;
        return threads;
    }
    void started() {
        const std::lock_guard lock(mutex_);
        ++running_;
    }
    void finished() {
        {
            const std::lock_guard lock(mutex_);
            --running_;
        }
        idle_.notify_all();
    }
    // No step is running (its outcome may still wait in the event queue).
    bool idle() {
        const std::lock_guard lock(mutex_);
        return running_ == 0;
    }
    // Waits up to `timeout` for every step to end; true when none runs.
    bool waitUntilIdle(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
    }
    ~TimeLimitedStepThreads() { waitUntilIdle(std::chrono::seconds(10)); }

private:
    TimeLimitedStepThreads();
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

// One blocking step (a network call, a service set-up), run on a thread of its own and awaited on the
// GUI thread, optionally raced against a timer. When the timer wins, the step's token is cancelled and
// the timeout error is thrown at once: the losing step is never waited for, and since it holds no
// shared pool thread, a step that ignores cancellation delays no later step. Its late outcome is
// dropped. Otherwise the step's own value or error comes back, by a queued call to the GUI thread.
template <typename T> class TimeLimitedStep {
public:
    static QCoro::Task<T> run(std::function<T()> work, core::CancellationToken workCancel,
                              std::chrono::milliseconds limit, std::exception_ptr timeoutError) {
        const std::shared_ptr<State> state = start(std::move(work));
        // Awaiters are named: GCC 12 destroys temporaries of a co_await expression twice.
        FinishedOrTimedOut race{state, limit};
        const bool timedOut = co_await race;
        if (timedOut) {
            workCancel.cancel();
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
        TimeLimitedStepThreads& threads = TimeLimitedStepThreads::instance();
        threads.started();
        std::thread([state, work = std::move(work), &threads] {
            std::optional<T> value;
            std::exception_ptr error;
            try {
                value = work();
            } catch (...) {
                error = std::current_exception();
            }
            // Counted done once the outcome is handed on: the teardown waits for that.
            struct Done {
                TimeLimitedStepThreads& threads;
                ~Done() { threads.finished(); }
            } done{threads};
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
        }).detach();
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
