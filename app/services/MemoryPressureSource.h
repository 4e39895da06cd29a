#pragma once

#include <QObject>

#include <memory>

namespace ferrowyn {

// Tells the browser that the system is short of memory (warning or critical level). The system
// source watches the kernel's memory pressure stall information through a trigger on
// /proc/pressure/memory; where the kernel offers none, there is no source and nothing is signalled.
class MemoryPressureSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The one system source of the process, made on first use; null without pressure information.
    // GUI thread only.
    static std::shared_ptr<MemoryPressureSource> system();

signals:
    void memoryPressure();
};

} // namespace ferrowyn
