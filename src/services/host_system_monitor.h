#pragma once

#include "platform/host_statistics.h"
#include "runtime/cancel_token.h"
#include "runtime/clock.h"
#include "runtime/wait_list.h"
#include "services/system_monitor.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

// Measures the machine's load: a sample every 5 s for as long as sampling
// runs, and one more on demand. Processor shares and byte rates are taken
// over the time since the previous sample, whichever asked for it; samples
// are taken one at a time, in the order they were asked for.
class HostSystemMonitor : public QObject, public SystemMonitor {
    Q_OBJECT
public:
    static constexpr Duration kSamplePeriod{5000};
    // The first sample has no earlier processor reading: it measures over
    // this pause instead.
    static constexpr Duration kFirstCpuBaseline{250};

    // Null statistics: this machine's.
    explicit HostSystemMonitor(std::shared_ptr<HostStatistics> statistics = nullptr,
                               Duration firstCpuBaseline = kFirstCpuBaseline,
                               QObject* parent = nullptr);
    ~HostSystemMonitor() override;

    // Starts the loop (a second call while it runs does nothing).
    void startSampling() override;
    // Ends the loop and waits for the readings under way on the monitor's
    // thread; an on-demand sample still works afterwards.
    QCoro::Task<void> stop() override;
    bool isSampling() const { return sampling_.has_value(); }

    // One sample now. It is not stored as `latest` and not handed to
    // `onMetrics`, but the next sample measures from it.
    QCoro::Task<AgentSystemMetrics> sampleNow() override;

    // The last sample of the loop.
    const std::optional<AgentSystemMetrics>& latest() const { return latest_; }

    // What one reading of the system gave, before it is related to the
    // previous one.
    struct Reading {
        std::optional<std::vector<ProcessorTicks>> baselineTicks;
        std::optional<std::vector<ProcessorTicks>> ticks;
        int processorCount = 1;
        qint64 physicalMemory = 0;
        std::optional<qint64> availableMemory;
        ByteCounters disk;
        ByteCounters network;
        std::optional<double> uptime;
    };
    static Reading read(HostStatistics& statistics, std::optional<Duration> cpuBaseline);

private:
    QCoro::Task<void> samplingLoop(CancelToken token);
    AgentSystemMetrics::CPUSample cpuSample(const Reading& reading);
    static AgentSystemMetrics::MemorySample memorySample(const Reading& reading);
    void ioRates(const Reading& reading, AgentSystemMetrics& sample);

    std::shared_ptr<HostStatistics> statistics_;
    Duration firstCpuBaseline_;
    QThreadPool worker_; // one thread: readings run one after the other
    int readingsUnderWay_ = 0;
    WaitList readingsDone_; // stops waiting for the readings on worker_
    bool cpuBaselineAsked_ = false;

    // The baseline of the next sample; touched on the main thread only.
    std::optional<std::vector<ProcessorTicks>> previousTicks_;
    ByteCounters previousDisk_;
    ByteCounters previousNetwork_;
    MonotonicTime previousSampleTime_;
    bool firstSample_ = true;

    std::optional<CancelToken> sampling_;
    std::optional<AgentSystemMetrics> latest_;
};

} // namespace vantle
