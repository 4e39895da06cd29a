#pragma once

// Running the Qt event loop in tests, with no widget: what the tests of the application's logic and
// of its windows share.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <ostream>

// Readable Qt texts in assertion messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* os) {
    *os << '[' << texts.join(", ").toStdString() << ']';
}

namespace ferrowyn::test {

// Runs the event loop for about the given time, so that timers and queued calls get their turn.
inline void runEventLoop(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds or a generous deadline passes; returns the condition.
// A condition that asks the server through a command line client blocks this thread for seconds on a
// loaded machine; the application then gets as long to run as the check took, so that polling never
// starves the work it waits for.
template <typename Condition> bool runEventLoopUntil(Condition condition, int deadlineMilliseconds = 30000) {
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        QElapsedTimer check;
        check.start();
        if (condition())
            return true;
        if (elapsed.hasExpired(deadlineMilliseconds))
            return condition();
        runEventLoop(std::max<int>(5, static_cast<int>(check.elapsed())));
    }
}

// Deletes what deleteLater left behind.
inline void flushDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace ferrowyn::test
