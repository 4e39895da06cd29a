/*
 * Keeps one process-wide recorder behind a mutex; record copies it under the lock but calls it
 * after unlocking, so a recorder may safely call back here.
 */
#include "app/storage/RequestFailureLog.h"

#include <mutex>

namespace ferrowyn::RequestFailureLog {

namespace {

std::mutex mutex;
Recorder recorder;

} // namespace

void setRecorder(Recorder next) {
    const std::lock_guard lock(mutex);
    recorder = std::move(next);
}

void record(S3RequestFailureRecord failure) {
    Recorder current;
    {
        const std::lock_guard lock(mutex);
        current = recorder;
    }
    if (current)
        current(std::move(failure));
}

} // namespace ferrowyn::RequestFailureLog
