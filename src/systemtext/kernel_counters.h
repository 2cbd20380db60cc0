#pragma once

#include <QtGlobal>

namespace vantle {

// One processor's time counters since boot, in the kernel's ticks.
struct ProcessorTicks {
    int processor = 0; // the kernel's processor number
    quint64 user = 0;
    quint64 nice = 0;
    quint64 system = 0; // kernel time, interrupts and time stolen by a hypervisor
    quint64 idle = 0;   // idle time, waits for I/O included

    quint64 busy() const { return user + system + nice; }
    quint64 all() const { return user + system + idle + nice; }
    bool operator==(const ProcessorTicks&) const = default;
};

// Two running byte totals: read and written, or received and sent.
struct ByteCounters {
    quint64 first = 0;
    quint64 second = 0;
    bool operator==(const ByteCounters&) const = default;
};

} // namespace vantle
