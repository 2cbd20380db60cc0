#include "services/host_system_monitor.h"

#include "runtime/periodic_loop.h"
#include "runtime/work_under_way.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <map>
#include <thread>

namespace vantle {

namespace {

// Bytes per second from two running totals; a total that went back (a
// counter reset, a device gone) gives 0.
qint64 rate(quint64 now, quint64 before, double seconds) {
    if (now < before)
        return 0;
    const double perSecond = double(now - before) / seconds;
    if (perSecond >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    return qint64(perSecond);
}

double share(quint64 busy, quint64 all) {
    return all == 0 ? 0.0 : qBound(0.0, double(busy) / double(all) * 100.0, 100.0);
}

} // namespace

HostSystemMonitor::HostSystemMonitor(std::shared_ptr<HostStatistics> statistics,
                                     Duration firstCpuBaseline, QObject* parent)
    : QObject(parent),
      statistics_(statistics ? std::move(statistics) : HostStatistics::createDefault()),
      firstCpuBaseline_(firstCpuBaseline), previousSampleTime_(Clock::current().monotonicNow()) {
    worker_.setMaxThreadCount(1);
}

HostSystemMonitor::~HostSystemMonitor() {
    if (sampling_)
        sampling_->cancel();
    worker_.waitForDone();
    // A stop still waiting ends without touching the monitor.
    readingsUnderWay_ = 0;
    readingsDone_.wakeAll();
}

void HostSystemMonitor::startSampling() {
    if (sampling_)
        return;
    sampling_ = CancelToken();
    samplingLoop(*sampling_);
}

QCoro::Task<void> HostSystemMonitor::stop() {
    if (sampling_) {
        sampling_->cancel();
        sampling_.reset();
    }
    const QPointer<HostSystemMonitor> self(this);
    while (self && self->readingsUnderWay_ > 0)
        co_await readingsDone_;
}

QCoro::Task<void> HostSystemMonitor::samplingLoop(CancelToken token) {
    const QPointer<HostSystemMonitor> self(this);
    auto sampling = periodicLoop(
        kSamplePeriod, token,
        [self, token]() -> QCoro::Task<bool> {
            if (!self)
                co_return false;
            auto reading = self->sampleNow();
            AgentSystemMetrics sample = co_await reading;
            if (!self || token.isCancelled())
                co_return false;
            self->latest_ = sample;
            if (self->onMetrics)
                self->onMetrics(sample);
            co_return bool(self);
        },
        LoopStart::atOnce);
    co_await sampling;
}

HostSystemMonitor::Reading HostSystemMonitor::read(HostStatistics& statistics,
                                                   std::optional<Duration> cpuBaseline) {
    Reading reading;
    if (cpuBaseline) {
        reading.baselineTicks = statistics.processorTicks();
        // A pause on the reading's own thread, not a timer: the two readings
        // are one measurement.
        std::this_thread::sleep_for(*cpuBaseline);
    }
    reading.ticks = statistics.processorTicks();
    reading.processorCount = statistics.processorCount();
    reading.physicalMemory = statistics.physicalMemory();
    reading.availableMemory = statistics.availableMemory();
    reading.disk = statistics.diskBytes();
    reading.network = statistics.networkBytes();
    reading.uptime = statistics.uptime();
    return reading;
}

QCoro::Task<AgentSystemMetrics> HostSystemMonitor::sampleNow() {
    QPointer<HostSystemMonitor> self(this);
    std::optional<Duration> baseline;
    if (!cpuBaselineAsked_) {
        cpuBaselineAsked_ = true;
        baseline = firstCpuBaseline_;
    }
    // Counted until its result is taken, on the monitor's own pool as on the
    // program-wide one, so a stop of the agent waits for it.
    const WorkUnderWay::Mark counted;
    ++readingsUnderWay_;
    auto reading =
        QtConcurrent::run(&worker_, &HostSystemMonitor::read, std::ref(*statistics_), baseline);
    const Reading result = co_await reading;
    AgentSystemMetrics sample;
    if (!self)
        co_return sample;
    // Readings finish in the order they were asked for, so each is related
    // to the one before it here, on the main thread.
    sample.cpu = cpuSample(result);
    sample.memory = memorySample(result);
    ioRates(result, sample);
    sample.timestamp = Clock::current().now();
    sample.uptime = result.uptime.value_or(0);
    // Last: a stop woken here may end the monitor.
    if (--readingsUnderWay_ == 0)
        readingsDone_.wakeAll();
    co_return sample;
}

AgentSystemMetrics::CPUSample HostSystemMonitor::cpuSample(const Reading& reading) {
    AgentSystemMetrics::CPUSample cpu;
    if (!reading.ticks) {
        cpu.coreCount = reading.processorCount;
        previousTicks_.reset();
        cpuBaselineAsked_ = false;
        return cpu;
    }
    const auto& before = previousTicks_ ? previousTicks_ : reading.baselineTicks;
    std::map<int, ProcessorTicks> earlier;
    if (before)
        for (const ProcessorTicks& ticks : *before)
            earlier.emplace(ticks.processor, ticks);

    quint64 busy = 0;
    quint64 all = 0;
    cpu.coreCount = int(reading.ticks->size());
    for (const ProcessorTicks& now : *reading.ticks) {
        const auto found = earlier.find(now.processor);
        const bool comparable = found != earlier.end() && now.user >= found->second.user &&
                                now.nice >= found->second.nice &&
                                now.system >= found->second.system &&
                                now.idle >= found->second.idle;
        if (!comparable) {
            cpu.perCore.append(0);
            continue;
        }
        const quint64 coreBusy = now.busy() - found->second.busy();
        const quint64 coreAll = now.all() - found->second.all();
        cpu.perCore.append(share(coreBusy, coreAll));
        busy += coreBusy;
        all += coreAll;
    }
    cpu.totalPercent = share(busy, all);
    previousTicks_ = reading.ticks;
    return cpu;
}

AgentSystemMetrics::MemorySample HostSystemMonitor::memorySample(const Reading& reading) {
    AgentSystemMetrics::MemorySample memory;
    memory.totalBytes = reading.physicalMemory;
    if (!reading.availableMemory) {
        memory.availableBytes = memory.totalBytes;
        return memory;
    }
    memory.availableBytes = *reading.availableMemory;
    memory.usedBytes =
        memory.totalBytes > memory.availableBytes ? memory.totalBytes - memory.availableBytes : 0;
    memory.usedPercent =
        memory.totalBytes > 0 ? double(memory.usedBytes) / double(memory.totalBytes) * 100 : 0;
    return memory;
}

void HostSystemMonitor::ioRates(const Reading& reading, AgentSystemMetrics& sample) {
    const MonotonicTime now = Clock::current().monotonicNow();
    const double elapsed = std::chrono::duration<double>(now - previousSampleTime_).count();
    if (firstSample_) {
        firstSample_ = false;
    } else if (elapsed > 0) {
        sample.disk.readBytesPerSec = rate(reading.disk.first, previousDisk_.first, elapsed);
        sample.disk.writeBytesPerSec = rate(reading.disk.second, previousDisk_.second, elapsed);
        sample.network.inBytesPerSec = rate(reading.network.first, previousNetwork_.first, elapsed);
        sample.network.outBytesPerSec =
            rate(reading.network.second, previousNetwork_.second, elapsed);
    }
    previousDisk_ = reading.disk;
    previousNetwork_ = reading.network;
    previousSampleTime_ = now;
}

} // namespace vantle
