#pragma once

#include "protocol/wire_record.h"

namespace vantle {

// "system_metrics": GB is 2^30 bytes, MB/s is 2^20 bytes per second.
struct WireSystemMetrics {
    double cpuPercent = 0;
    double memoryUsedGB = 0;
    double memoryTotalGB = 0;
    double diskReadMBs = 0;
    double diskWriteMBs = 0;
    double networkInMBs = 0;
    double networkOutMBs = 0;
    double uptime = 0; // seconds

    static constexpr auto wireFields() {
        using R = WireSystemMetrics;
        return std::tuple{wireField("cpuPercent", &R::cpuPercent),
                          wireField("memoryUsedGB", &R::memoryUsedGB),
                          wireField("memoryTotalGB", &R::memoryTotalGB),
                          wireField("diskReadMBs", &R::diskReadMBs),
                          wireField("diskWriteMBs", &R::diskWriteMBs),
                          wireField("networkInMBs", &R::networkInMBs),
                          wireField("networkOutMBs", &R::networkOutMBs),
                          wireField("uptime", &R::uptime)};
    }
    bool operator==(const WireSystemMetrics&) const = default;
};

} // namespace vantle
