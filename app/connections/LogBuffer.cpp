/*
 * Appends to and reads a string under one mutex that is held until return.
 */
#include "app/connections/LogBuffer.h"

namespace ferrowyn {

void LogBuffer::append(const QString& text) {
    const std::lock_guard guard(lock_);
    text_ += text;
}

QString LogBuffer::text() const {
    const std::lock_guard guard(lock_);
    return text_;
}

} // namespace ferrowyn
