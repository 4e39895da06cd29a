#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

namespace ferrowyn {

// Runs `handler` with the finished future on the GUI thread, but only while `receiver` still lives;
// `orphaned` (if given) runs instead when the receiver is gone, to release what the work left behind.
// QFuture::then(receiver, ...) is not enough here: Qt 6.4 asserts when its context object is destroyed
// before the future finishes, which is the common case for a view replaced while its fetch runs.
template <typename T, typename Handler>
void continueOnGuiThread(QFuture<T> future, QObject* receiver, Handler handler,
                         std::function<void()> orphaned = {}) {
    QPointer<QObject> guard(receiver);
    future.then(QCoreApplication::instance(),
                [guard, handler = std::move(handler), orphaned = std::move(orphaned)](QFuture<T> done) mutable {
                    if (guard)
                        handler(std::move(done));
                    else if (orphaned)
                        orphaned();
                });
}

} // namespace ferrowyn
