#include "app/shell/TerminationSignals.h"

#include <QSocketNotifier>

#include <spdlog/spdlog.h>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ferrowyn {

namespace {

// The pipe lives for the process: a signal may arrive while an instance is being replaced.
struct SelfPipe {
    std::array<int, 2> ends{-1, -1};
    ~SelfPipe() {
        for (int end : ends)
            if (end >= 0)
                ::close(end);
    }
};
SelfPipe selfPipe;
std::array<int, 2>& pipeEnds = selfPipe.ends;

void onSignal(int signalNumber) {
    const auto byte = static_cast<unsigned char>(signalNumber);
    // Only async-signal-safe calls here; a full pipe drops the signal, which one already pending covers.
    [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        spdlog::warn("termination signals not watched: no pipe");
        return;
    }
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    if (!notifier_)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void TerminationSignals::readPipe() {
    unsigned char byte = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1)
        emit terminationRequested(byte);
}

} // namespace ferrowyn
