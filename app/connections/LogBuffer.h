#pragma once

#include <QString>

#include <mutex>

namespace ferrowyn {

// The growing text of one login run's output, shared by the thread that reads the child's pipe and
// the one that waits for the child. Each append and each read is atomic: a read holds every append
// that finished before it and never part of one.
class LogBuffer {
public:
    LogBuffer() = default;
    LogBuffer(const LogBuffer&) = delete;
    LogBuffer& operator=(const LogBuffer&) = delete;

    void append(const QString& text);
    // A copy of the whole text at this moment.
    QString text() const;

private:
    mutable std::mutex lock_;
    QString text_;
};

} // namespace ferrowyn
