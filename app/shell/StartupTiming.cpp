#include "app/shell/StartupTiming.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace ferrowyn {

std::optional<double> StartupTiming::millisecondsSinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const qsizetype end = text.lastIndexOf(')');
    if (end < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    // starttime is field 22 of the file, the 20th after the name.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const double startTicks = fields[19].toDouble(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (!ok || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    const double nowMs = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    return nowMs - startTicks * 1000.0 / static_cast<double>(ticksPerSecond);
}

void StartupTiming::watch(QWidget* window) {
    if (!qEnvironmentVariableIsSet(variable))
        return;
    window->installEventFilter(new StartupTiming(window));
}

bool StartupTiming::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && !reported_) {
        reported_ = true;
        // After this paint has been drawn.
        QTimer::singleShot(0, this, [] {
            const auto elapsed = millisecondsSinceProcessStart();
            std::fprintf(stderr, "first-paint-ms %.0f\n", elapsed.value_or(-1));
            std::fflush(stderr);
            if (qEnvironmentVariable(variable) == u"exit")
                QCoreApplication::quit();
        });
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ferrowyn
