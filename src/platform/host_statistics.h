#pragma once

#include "systemtext/kernel_counters.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vantle {

// The machine's load counters. Every call reads the system afresh and may
// block briefly: call off the main thread.
class HostStatistics {
public:
    virtual ~HostStatistics() = default;

    // Each online processor in the system's order; nullopt when unreadable.
    virtual std::optional<std::vector<ProcessorTicks>> processorTicks() = 0;
    // The processors the system has online (at least 1).
    virtual int processorCount() = 0;
    virtual qint64 physicalMemory() = 0;
    // Memory that can be handed out without swapping; nullopt when unknown.
    virtual std::optional<qint64> availableMemory() = 0;
    // Bytes read and written by the physical disks since boot (0 when unknown).
    virtual ByteCounters diskBytes() = 0;
    // Bytes received and sent by the counted interfaces since boot.
    virtual ByteCounters networkBytes() = 0;
    // Seconds since the system started; nullopt when unreadable.
    virtual std::optional<double> uptime() = 0;

    // The kernel's figures under `root` ("/" normally; tests give a fixture).
    static std::unique_ptr<HostStatistics> createDefault(const QString& root = QStringLiteral("/"));
};

} // namespace vantle
