#pragma once

#include <QObject>

#include <optional>

class QWidget;

namespace ferrowyn {

// The application's own start-up measure: with FERROWYN_STARTUP_TIMING set, the first paint of the
// main window prints "first-paint-ms <milliseconds since the process started>" on standard error, and
// every paint after it that shows more of the bucket list prints "paint-ms <milliseconds> connections
// <rows> buckets <rows>" (the connection and bucket rows the sidebar's list holds then). With the value "exit" the application
// quits once a paint shows a bucket list under every connection, or two seconds after the first paint
// (the start-up benchmark runs it so).
class StartupTiming : public QObject {
    Q_OBJECT
public:
    static constexpr const char* variable = "FERROWYN_STARTUP_TIMING";

    // Watches the window when the variable is set; otherwise does nothing.
    static void watch(QWidget* window);
    // Milliseconds since this process started (the kernel's start time, 10 ms steps); none when unknown.
    static std::optional<double> millisecondsSinceProcessStart();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    void paintDrawn();
    bool reported_ = false;
    bool queued_ = false;
    int shownBuckets_ = -1;
};

} // namespace ferrowyn
