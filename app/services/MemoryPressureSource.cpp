#include "app/services/MemoryPressureSource.h"

#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace ferrowyn {

namespace {

// A pressure stall trigger: the kernel signals (POLLPRI) when tasks stalled on memory for 150 ms
// within a 2 s window, which is where the system starts reclaiming hard.
class PressureStallSource final : public MemoryPressureSource {
public:
    static std::shared_ptr<PressureStallSource> open() {
        const int fd = ::open("/proc/pressure/memory", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        static constexpr char trigger[] = "some 150000 2000000";
        if (::write(fd, trigger, std::strlen(trigger) + 1) < 0) {
            ::close(fd);
            return nullptr;
        }
        return std::shared_ptr<PressureStallSource>(new PressureStallSource(fd));
    }

    ~PressureStallSource() override {
        delete notifier_;
        ::close(fd_);
    }

private:
    explicit PressureStallSource(int fd)
        : fd_(fd), notifier_(new QSocketNotifier(fd, QSocketNotifier::Exception)) {
        connect(notifier_, &QSocketNotifier::activated, this, &MemoryPressureSource::memoryPressure);
    }

    int fd_;
    QSocketNotifier* notifier_;
};

} // namespace

std::shared_ptr<MemoryPressureSource> MemoryPressureSource::system() {
    static std::weak_ptr<MemoryPressureSource> shared;
    static bool unavailable = false;
    if (auto existing = shared.lock())
        return existing;
    if (unavailable)
        return nullptr;
    auto source = std::static_pointer_cast<MemoryPressureSource>(PressureStallSource::open());
    if (!source)
        unavailable = true;
    shared = source;
    return source;
}

} // namespace ferrowyn
