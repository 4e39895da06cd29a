#pragma once

// What the benches that drive the browser's view model and its views share: secrets kept in memory,
// an event loop run until a condition holds, and a stamp of a widget's first paint.

#include "app/model/DataSourceSecretBackingStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ferrowyn::bench {

class MemorySecrets : public DataSourceSecretBackingStore {
public:
    void save(const std::string& account, const std::string& value) override { items_[account] = value; }
    std::optional<std::string> read(const std::string& account) override {
        const auto it = items_.find(account);
        return it == items_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void remove(const std::string& account) override { items_.erase(account); }

private:
    std::map<std::string, std::string> items_;
};

// Runs the event loop until `condition` holds; false after the deadline.
template <typename Condition> bool runUntil(Condition condition, int deadlineMilliseconds = 20000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.hasExpired(deadlineMilliseconds))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Stamps the time of the first paint of a widget after it was armed.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (armed && event->type() == QEvent::Paint && ready()) {
            paintedAt = clock.nsecsElapsed();
            armed = false;
        }
        return QObject::eventFilter(watched, event);
    }
    std::function<bool()> ready;
    QElapsedTimer clock;
    bool armed = false;
    qint64 paintedAt = -1;
};

} // namespace ferrowyn::bench
