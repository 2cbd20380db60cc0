// The metrics monitor over fixture /proc and /sys roots and a manual clock,
// and once over this machine.
#include "services/host_system_monitor.h"

#include "runtime/work_under_way.h"
#include "support/coro_test.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace vantle {
namespace {

using namespace vantle::test;

// A machine whose counters the test sets: two processors, one disk, one
// network interface besides loopback.
class FixtureMachine {
public:
    FixtureMachine() {
        QDir().mkpath(root.filePath("sys/devices/pci0000:00/block/sda"));
        QDir().mkpath(root.filePath("sys/block"));
        QFile::link("../devices/pci0000:00/block/sda", root.filePath("sys/block/sda"));
        write("proc/meminfo", "MemTotal: 8388608 kB\nMemAvailable: 2097152 kB\n");
        write("proc/uptime", "86400.25 1.00\n");
        set({100, 900}, {0, 1000}, 0, 0, 0, 0);
    }

    // Busy and idle ticks per processor, disk sectors, network bytes.
    void set(std::pair<int, int> cpu0, std::pair<int, int> cpu1, quint64 sectorsRead,
             quint64 sectorsWritten, quint64 received, quint64 sent) {
        write("proc/stat", QString("cpu  1 1 1 1\ncpu0 %1 0 0 %2 0 0 0 0\ncpu1 %3 0 0 %4 0 0 0 0\n")
                               .arg(cpu0.first)
                               .arg(cpu0.second)
                               .arg(cpu1.first)
                               .arg(cpu1.second)
                               .toUtf8());
        write("proc/diskstats",
              QString("8 0 sda 1 0 %1 0 1 0 %2 0 0 0 0\n8 1 sda1 1 0 999 0 1 0 999 0 0 0 0\n")
                  .arg(sectorsRead)
                  .arg(sectorsWritten)
                  .toUtf8());
        write("proc/net/dev",
              QString("h\nh\n lo: 777 0 0 0 0 0 0 0 777 0\n eth0: %1 0 0 0 0 0 0 0 %2 0\n")
                  .arg(received)
                  .arg(sent)
                  .toUtf8());
    }

    void write(const QString& relative, const QByteArray& text) {
        QDir().mkpath(QFileInfo(root.filePath(relative)).path());
        QFile file(root.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QTemporaryDir root;
};

class SystemMonitorTest : public ::testing::Test {
protected:
    AgentSystemMetrics sample() {
        return runTask(monitor.sampleNow()).value_or(AgentSystemMetrics{});
    }

    ManualClock clock;
    ScopedClock useClock{clock};
    FixtureMachine machine;
    HostSystemMonitor monitor{HostStatistics::createDefault(machine.root.path()), Duration(0)};
};

TEST_F(SystemMonitorTest, RatesAndProcessorSharesCoverTheTimeSinceThePreviousSample) {
    const AgentSystemMetrics first = sample();
    // No earlier counters: the rates are 0, and so is the processor share
    // over a baseline in which nothing moved.
    EXPECT_EQ(first.disk, AgentSystemMetrics::DiskSample{});
    EXPECT_EQ(first.network, AgentSystemMetrics::NetworkSample{});
    EXPECT_EQ(first.cpu.totalPercent, 0);
    EXPECT_EQ(first.cpu.coreCount, 2);
    EXPECT_EQ(first.memory.totalBytes, 8LL << 30);
    EXPECT_EQ(first.memory.availableBytes, 2LL << 30);
    EXPECT_EQ(first.memory.usedBytes, 6LL << 30);
    EXPECT_EQ(first.memory.usedPercent, 75);
    EXPECT_EQ(first.uptime, 86400.25);
    EXPECT_EQ(first.timestamp, clock.now());

    // 2 s later: processor 0 busy 30 of 100 ticks, processor 1 fully busy.
    machine.set({130, 970}, {100, 1000}, 4096, 8192, 2'000'000, 1'000'000);
    clock.advance(std::chrono::seconds(2));
    const AgentSystemMetrics second = sample();
    EXPECT_EQ(second.cpu.perCore, (QList<double>{30, 100}));
    EXPECT_EQ(second.cpu.totalPercent, 65);
    EXPECT_EQ(second.disk.readBytesPerSec, 4096 * 512 / 2);
    EXPECT_EQ(second.disk.writeBytesPerSec, 8192 * 512 / 2);
    EXPECT_EQ(second.network.inBytesPerSec, 1'000'000);
    EXPECT_EQ(second.network.outBytesPerSec, 500'000);

    // Counters that went back (a reset, a device gone) give 0, not a
    // negative rate; an unchanged processor is 0 % busy.
    machine.set({130, 970}, {50, 500}, 0, 8192, 0, 3'000'000);
    clock.advance(std::chrono::seconds(1));
    const AgentSystemMetrics third = sample();
    EXPECT_EQ(third.cpu.perCore, (QList<double>{0, 0}));
    EXPECT_EQ(third.cpu.totalPercent, 0);
    EXPECT_EQ(third.disk.readBytesPerSec, 0);
    EXPECT_EQ(third.disk.writeBytesPerSec, 0);
    EXPECT_EQ(third.network.inBytesPerSec, 0);
    EXPECT_EQ(third.network.outBytesPerSec, 2'000'000);
}

TEST_F(SystemMonitorTest, LoopSamplesEveryFiveSecondsAndAnExtraSampleMovesItsBaseline) {
    QList<AgentSystemMetrics> delivered;
    monitor.onMetrics = [&](const AgentSystemMetrics& metrics) { delivered.append(metrics); };
    monitor.startSampling();
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 1; }));
    ASSERT_TRUE(monitor.latest());
    EXPECT_EQ(monitor.latest()->timestamp, delivered[0].timestamp);

    // An on-demand sample 1 s in is neither stored nor delivered ...
    machine.set({100, 900}, {0, 1000}, 0, 0, 1000, 0);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(sample().network.inBytesPerSec, 1000);
    EXPECT_EQ(delivered.size(), 1);
    EXPECT_EQ(monitor.latest()->timestamp, delivered[0].timestamp);

    // ... but the next periodic sample measures from it: 4 s, not 5.
    machine.set({100, 900}, {0, 1000}, 0, 0, 9000, 0);
    clock.advance(std::chrono::seconds(4));
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(delivered[1].network.inBytesPerSec, 2000);
    EXPECT_EQ(monitor.latest()->timestamp, delivered[1].timestamp);

    runTask(monitor.stop());
    EXPECT_FALSE(monitor.isSampling());
    clock.advance(std::chrono::seconds(10));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(delivered.size(), 2);
}

// A machine whose processor reading holds until the test lets it go.
class HeldStatistics : public HostStatistics {
public:
    std::optional<std::vector<ProcessorTicks>> processorTicks() override {
        entered = true;
        released.wait();
        return std::nullopt;
    }
    int processorCount() override { return 1; }
    qint64 physicalMemory() override { return 0; }
    std::optional<qint64> availableMemory() override { return std::nullopt; }
    ByteCounters diskBytes() override { return {}; }
    ByteCounters networkBytes() override { return {}; }
    std::optional<double> uptime() override { return std::nullopt; }

    std::atomic<bool> entered{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};

QCoro::Task<void> stopThenNote(HostSystemMonitor& monitor, bool& stopped) {
    auto stopping = monitor.stop();
    co_await stopping;
    stopped = true;
}

TEST(SystemMonitorStopTest, TheStopWaitsForTheReadingOnTheMonitorsOwnThread) {
    ManualClock clock;
    ScopedClock useClock{clock};
    const auto statistics = std::make_shared<HeldStatistics>();
    HostSystemMonitor monitor(statistics, Duration(0));
    monitor.startSampling();
    ASSERT_TRUE(waitUntil([&] { return statistics->entered.load(); }));
    // The agent's stop counts it although it runs on no program-wide pool.
    EXPECT_GT(WorkUnderWay::count(), 0);

    bool stopped = false;
    auto stopping = stopThenNote(monitor, stopped);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_FALSE(stopped) << "the stop ended while the reading still ran";
    EXPECT_FALSE(monitor.isSampling());

    statistics->release.set_value();
    ASSERT_TRUE(waitUntil([&] { return stopped; }));
    EXPECT_TRUE(runTask(WorkUnderWay::settled(std::chrono::seconds(10))).value_or(false));
}

TEST(SystemMonitorFallbackTest, AnUnreadableSystemGivesZerosAndTheProcessorCount) {
    QTemporaryDir empty;
    const std::shared_ptr<HostStatistics> statistics = HostStatistics::createDefault(empty.path());
    HostSystemMonitor monitor(statistics, Duration(0));
    const auto metrics = runTask(monitor.sampleNow());
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->cpu.totalPercent, 0);
    EXPECT_EQ(metrics->cpu.coreCount, statistics->processorCount());
    EXPECT_TRUE(metrics->cpu.perCore.isEmpty());
    EXPECT_EQ(metrics->memory.usedBytes, 0);
    EXPECT_EQ(metrics->memory.availableBytes, metrics->memory.totalBytes);
    EXPECT_EQ(metrics->uptime, 0);
}

TEST(SystemMonitorMachineTest, ThisMachineGivesFiguresInRange) {
    HostSystemMonitor monitor;
    for (int i = 0; i < 2; ++i) {
        const auto metrics = runTask(monitor.sampleNow());
        ASSERT_TRUE(metrics);
        EXPECT_GE(metrics->cpu.totalPercent, 0);
        EXPECT_LE(metrics->cpu.totalPercent, 100);
        EXPECT_EQ(metrics->cpu.perCore.size(), metrics->cpu.coreCount);
        for (double share : metrics->cpu.perCore) {
            EXPECT_GE(share, 0);
            EXPECT_LE(share, 100);
        }
        EXPECT_GT(metrics->memory.totalBytes, 0);
        EXPECT_GT(metrics->memory.usedBytes, 0);
        EXPECT_LE(metrics->memory.usedBytes, metrics->memory.totalBytes);
        EXPECT_GT(metrics->uptime, 0);
        EXPECT_GE(metrics->disk.readBytesPerSec, 0);
        EXPECT_GE(metrics->network.outBytesPerSec, 0);
    }
}

} // namespace
} // namespace vantle
