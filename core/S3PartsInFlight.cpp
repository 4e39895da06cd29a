#include "core/S3PartsInFlight.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrowyn::core {

void S3PartsInFlight::run(std::size_t count, std::size_t limit, const PartWork& work, const PartsDone& done,
                          const CancellationToken& cancel) {
    throwIfCancelled(cancel);
    if (count == 0)
        return;
    if (limit <= 1) {
        // One part at a time, all on this thread.
        for (std::size_t index = 0; index < count; ++index) {
            throwIfCancelled(cancel);
            work(index, cancel);
            if (done)
                done(index + 1);
        }
        throwIfCancelled(cancel);
        return;
    }
    // The parts see their own token: the caller's cancellation or a failing part stops them all.
    const CancellationToken stop;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0, finished = 0, running = 0;
    std::exception_ptr failure;

    const auto worker = [&] {
        for (;;) {
            std::size_t index = 0;
            {
                std::lock_guard lock(mutex);
                if (failure || next == count || stop.isCancelled())
                    break;
                index = next++;
            }
            try {
                work(index, stop);
                std::lock_guard lock(mutex);
                ++finished;
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                stop.cancel();
            }
            changed.notify_all();
        }
        std::lock_guard lock(mutex);
        --running;
        changed.notify_all();
    };

    const std::size_t threads = std::clamp<std::size_t>(limit, 1, count);
    std::vector<std::thread> pool;
    pool.reserve(threads);
    {
        std::lock_guard lock(mutex);
        running = threads;
    }
    for (std::size_t i = 0; i < threads; ++i)
        pool.emplace_back(worker);

    std::size_t reported = 0;
    std::unique_lock lock(mutex);
    while (running > 0) {
        changed.wait_for(lock, std::chrono::milliseconds(20));
        if (cancel.isCancelled())
            stop.cancel();
        // Every part is reported, one count at a time, until a failure or a cancellation.
        while (finished > reported && !failure && !stop.isCancelled() && done) {
            const std::size_t count = ++reported;
            lock.unlock();
            std::exception_ptr reportFailure;
            try {
                done(count);
            } catch (...) {
                reportFailure = std::current_exception();
            }
            lock.lock();
            if (reportFailure && !failure) {
                failure = reportFailure;
                stop.cancel();
            }
            if (cancel.isCancelled())
                stop.cancel();
        }
    }
    lock.unlock();
    for (std::thread& thread : pool)
        thread.join();
    if (cancel.isCancelled())
        throw CancellationError();
    if (failure)
        std::rethrow_exception(failure);
    while (done && reported < finished)
        done(++reported);
}

} // namespace ferrowyn::core
