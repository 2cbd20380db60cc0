#pragma once

#include <QDateTime>
#include <QList>

namespace vantle {

// One sample of the machine's load.
struct AgentSystemMetrics {
    struct CPUSample {
        double totalPercent = 0; // busy share of all processors, 0 to 100
        int coreCount = 0;
        QList<double> perCore; // in the system's processor order
        bool operator==(const CPUSample&) const = default;
    };
    struct MemorySample {
        qint64 totalBytes = 0;
        qint64 usedBytes = 0;
        qint64 availableBytes = 0;
        double usedPercent = 0;
        bool operator==(const MemorySample&) const = default;
    };
    struct DiskSample {
        qint64 readBytesPerSec = 0;
        qint64 writeBytesPerSec = 0;
        bool operator==(const DiskSample&) const = default;
    };
    struct NetworkSample {
        qint64 inBytesPerSec = 0;
        qint64 outBytesPerSec = 0;
        bool operator==(const NetworkSample&) const = default;
    };

    QDateTime timestamp;
    CPUSample cpu;
    MemorySample memory;
    DiskSample disk;
    NetworkSample network;
    double uptime = 0; // seconds since the system started
};

} // namespace vantle
