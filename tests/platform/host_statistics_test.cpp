// The kernel's figures read from a fixture root, and from this machine.
#include "platform/host_statistics.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace vantle {
namespace {

void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(HostStatisticsTest, FixtureRootGivesExactFigures) {
    QTemporaryDir root;
    write(root.filePath("proc/stat"), "cpu  2 0 2 6\ncpu0 1 0 1 3\ncpu1 1 0 1 3\n");
    write(root.filePath("proc/meminfo"), "MemTotal: 4096 kB\nMemAvailable: 1024 kB\n");
    write(root.filePath("proc/uptime"), "3600.50 100.00\n");
    write(root.filePath("proc/net/dev"),
          "h\nh\n lo: 9 0 0 0 0 0 0 0 9 0\n eth0: 10 0 0 0 0 0 0 0 20 0\n");
    write(root.filePath("proc/diskstats"), "8 0 sda 0 0 4 0 0 0 8 0\n"
                                           "8 1 sda1 0 0 4 0 0 0 8 0\n"
                                           "7 0 loop0 0 0 4 0 0 0 8 0\n");
    // /sys/block holds whole disks only; loop devices are virtual.
    QDir().mkpath(root.filePath("sys/devices/pci0000:00/block/sda"));
    QDir().mkpath(root.filePath("sys/devices/virtual/block/loop0"));
    QDir().mkpath(root.filePath("sys/block"));
    QFile::link("../devices/pci0000:00/block/sda", root.filePath("sys/block/sda"));
    QFile::link("../devices/virtual/block/loop0", root.filePath("sys/block/loop0"));

    const auto stats = HostStatistics::createDefault(root.path());
    const auto ticks = stats->processorTicks();
    ASSERT_TRUE(ticks);
    ASSERT_EQ(ticks->size(), 2u);
    EXPECT_EQ((*ticks)[1], (ProcessorTicks{1, 1, 0, 1, 3}));
    EXPECT_EQ(stats->physicalMemory(), 4096 * 1024);
    EXPECT_EQ(stats->availableMemory(), 1024 * 1024);
    EXPECT_EQ(stats->uptime(), 3600.5);
    EXPECT_EQ(stats->networkBytes(), (ByteCounters{10, 20}));
    EXPECT_EQ(stats->diskBytes(), (ByteCounters{4 * 512, 8 * 512}));
}

TEST(HostStatisticsTest, EmptyRootFallsBackWithoutFailing) {
    QTemporaryDir root;
    const auto stats = HostStatistics::createDefault(root.path());
    EXPECT_EQ(stats->processorTicks(), std::nullopt);
    EXPECT_GE(stats->processorCount(), 1);
    EXPECT_EQ(stats->availableMemory(), std::nullopt);
    EXPECT_GT(stats->physicalMemory(), 0); // the system's own figure
    EXPECT_EQ(stats->diskBytes(), ByteCounters{});
    EXPECT_EQ(stats->networkBytes(), ByteCounters{});
    EXPECT_EQ(stats->uptime(), std::nullopt);
}

TEST(HostStatisticsTest, ThisMachineGivesPlausibleFigures) {
    const auto stats = HostStatistics::createDefault();
    const auto ticks = stats->processorTicks();
    ASSERT_TRUE(ticks);
    EXPECT_FALSE(ticks->empty());
    const qint64 pages = sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE);
    // MemTotal leaves out what the kernel keeps for itself.
    EXPECT_LE(stats->physicalMemory(), pages);
    EXPECT_GT(stats->physicalMemory(), pages / 2);
    const auto available = stats->availableMemory();
    ASSERT_TRUE(available);
    EXPECT_LE(*available, stats->physicalMemory());
    const auto uptime = stats->uptime();
    ASSERT_TRUE(uptime);
    EXPECT_GT(*uptime, 0);
}

} // namespace
} // namespace vantle
