#pragma once

#include <QObject>

class QSocketNotifier;

namespace ferrowyn {

// Turns SIGTERM and SIGINT into a Qt signal on the GUI thread (a self-pipe read by a socket
// notifier), so the termination clean-up runs for them as for a quit from the menu.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return notifier_ != nullptr; }

signals:
    void terminationRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace ferrowyn
