#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>

// Readable Qt texts in assertion messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* os) {
    *os << '[' << texts.join(", ").toStdString() << ']';
}

namespace ferrowyn::test {

// Ends the application inside main(), before static objects go: a QApplication destroyed at exit
// would run its clean-up after parts of Qt are already gone.
class GuiApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override { application.reset(); }
    std::unique_ptr<QApplication> application;
};

// The one QApplication of the test binary, made on first use and kept to the end of the run. Widgets
// need a QApplication; a plain QCoreApplication made earlier by another test cannot be upgraded.
inline QApplication* guiApplication() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return existing;
    if (QCoreApplication::instance())
        return nullptr;
    static int argc = 1;
    static char name[] = "test_services";
    static char* argv[] = {name, nullptr};
    // GoogleTest takes ownership of the environment.
    auto* environment = new GuiApplicationEnvironment;
    ::testing::AddGlobalTestEnvironment(environment);
    environment->application = std::make_unique<QApplication>(argc, argv);
    return environment->application.get();
}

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

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(guiApplication(), nullptr) << "a QCoreApplication already exists"; }
    void TearDown() override { flushDeferredDeletes(); }
};

} // namespace ferrowyn::test
