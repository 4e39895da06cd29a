/*
 * Measures start-up by filtering paint events of the main window and of its bucket list. A paint
 * queues one check for the next turn of the event loop, which takes the time since process start,
 * counts the rows in the list's model and prints what is new. The flags and the highest bucket
 * count so far carry over between checks, so repeated paints of the same content stay silent.
 */
#include "app/shell/StartupTiming.h"

#include "app/sidebar/SidebarModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace ferrowyn {

// Subtracts the start time the kernel records, in clock ticks since boot, from the present time
// since boot.
std::optional<double> StartupTiming::millisecondsSinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const qsizetype end = text.lastIndexOf(')');
    // The search runs from the end because the command name may itself contain a closing
    // parenthesis.
    if (end < 0)
        return std::nullopt;
    // Skipping the parenthesis and the space makes fields[0] the file's field 3, so field 22 is
    // fields[19].
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    // starttime is field 22 of the file, the 20th after the name.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const double startTicks = fields[19].toDouble(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    // CLOCK_BOOTTIME also counts time spent suspended, as the kernel's start time does; a clock
    // without it would give too small a result after a suspend.
    if (!ok || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    const double nowMs = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    // With 100 ticks per second, a start at tick 12345 is 123450 ms; at 123.9 s since boot the
    // result is 450 ms.
    return nowMs - startTicks * 1000.0 / static_cast<double>(ticksPerSecond);
}

void StartupTiming::watch(QWidget* window) {
    if (!qEnvironmentVariableIsSet(variable))
        return;
    // The window owns the filter, and paintDrawn relies on that parent to find the list.
    auto* timing = new StartupTiming(window);
    window->installEventFilter(timing);
    // The list paints on its own when the cached bucket lists reach it.
    if (auto* list = window->findChild<QAbstractItemView*>(QStringLiteral("bucketList")))
        list->viewport()->installEventFilter(timing);
}

bool StartupTiming::eventFilter(QObject* watched, QEvent* event) {
    // The window and the list's viewport may both paint in one turn; the flag folds them into one
    // check.
    if (event->type() == QEvent::Paint && !queued_) {
        queued_ = true;
        QTimer::singleShot(0, this, [this] { paintDrawn(); }); // after this paint has been drawn
    }
    return QObject::eventFilter(watched, event);
}

void StartupTiming::paintDrawn() {
    queued_ = false;
    const double elapsed = millisecondsSinceProcessStart().value_or(-1);
    const bool exitWhenShown = qEnvironmentVariable(variable) == u"exit";
    if (!reported_) {
        reported_ = true;
        std::fprintf(stderr, "first-paint-ms %.0f\n", elapsed);
        if (exitWhenShown)
            QTimer::singleShot(2000, qApp, [] { QCoreApplication::quit(); });
    }
    int connections = 0;
    int buckets = 0;
    bool everyConnectionListed = false;
    if (auto* list = parent()->findChild<QAbstractItemView*>(QStringLiteral("bucketList")); list && list->model()) {
        const QAbstractItemModel* model = list->model();
        connections = model->rowCount();
        // An empty list must not count as fully listed, or the loop below would leave this true.
        everyConnectionListed = connections > 0;
        for (int row = 0; row < connections; ++row) {
            const QModelIndex connection = model->index(row, 0);
            int listed = 0; // bucket rows, not the loading or message row that stands in for them
            for (int child = 0; child < model->rowCount(connection); ++child)
                listed += model->index(child, 0, connection).data(SidebarModel::RowKindRole).toInt() ==
                                  int(SidebarModel::RowKind::bucket)
                              ? 1
                              : 0;
            buckets += listed;
            everyConnectionListed = everyConnectionListed && listed > 0;
        }
    }
    // The count starts at -1, so the first check prints even with no buckets: counts of 0, 0 and
    // 12 print for the first 0 and for 12.
    if (buckets > shownBuckets_) {
        shownBuckets_ = buckets;
        std::fprintf(stderr, "paint-ms %.0f connections %d buckets %d\n", elapsed, connections, buckets);
    }
    std::fflush(stderr);
    if (exitWhenShown && everyConnectionListed)
        QCoreApplication::quit();
}

} // namespace ferrowyn
