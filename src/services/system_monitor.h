#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>

#include <functional>

namespace vantle {

// One metrics sample of the machine.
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
    bool operator==(const AgentSystemMetrics&) const = default;
};

// Samples the machine's load.
class SystemMonitor {
public:
    virtual ~SystemMonitor() = default;

    // One fresh sample, not stored as the latest and not handed to `onMetrics`;
    // the rates after it are measured from it.
    virtual QCoro::Task<AgentSystemMetrics> sampleNow() = 0;
    // Samples every 5 s until stopped, each sample to `onMetrics` on the main thread.
    virtual void startSampling() = 0;
    virtual QCoro::Task<void> stop() = 0;

    // Set by the core.
    std::function<void(const AgentSystemMetrics&)> onMetrics;
};

// Measures nothing: every sample is zero and none comes by itself.
class NullSystemMonitor final : public SystemMonitor {
public:
    QCoro::Task<AgentSystemMetrics> sampleNow() override { co_return AgentSystemMetrics{}; }
    void startSampling() override {}
    QCoro::Task<void> stop() override { co_return; }
};

} // namespace vantle
