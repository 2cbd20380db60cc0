#include "platform/atomic_file.h"
#include "platform/host_statistics.h"
#include "systemtext/kernel_text.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace vantle {

namespace {

// The kernel's figures read from files under a root folder.
class ProcHostStatistics final : public HostStatistics {
public:
    explicit ProcHostStatistics(QString root) : root_(std::move(root)) {}

    std::optional<std::vector<ProcessorTicks>> processorTicks() override {
        const auto text = read("proc/stat");
        if (!text)
            return std::nullopt;
        auto ticks = KernelText::parseProcessorTicks(*text);
        if (ticks.empty())
            return std::nullopt;
        return ticks;
    }

    int processorCount() override {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? int(online) : 1;
    }

    qint64 physicalMemory() override {
        if (const auto text = read("proc/meminfo"))
            if (const auto total = KernelText::parseMemoryInfo(*text).total)
                return *total;
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        return pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0;
    }

    std::optional<qint64> availableMemory() override {
        const auto text = read("proc/meminfo");
        if (!text)
            return std::nullopt;
        return KernelText::availableMemory(KernelText::parseMemoryInfo(*text));
    }

    ByteCounters diskBytes() override {
        const auto text = read("proc/diskstats");
        if (!text)
            return {};
        return KernelText::parseDiskBytes(*text, physicalDisks());
    }

    ByteCounters networkBytes() override {
        const auto text = read("proc/net/dev");
        if (!text)
            return {};
        return KernelText::parseNetworkBytes(*text);
    }

    std::optional<double> uptime() override {
        const auto text = read("proc/uptime");
        if (!text)
            return std::nullopt;
        return KernelText::parseUptime(*text);
    }

private:
    std::optional<QByteArray> read(const QString& relative) const {
        // /proc files report a size of 0, so the read is bounded instead.
        FileRead file = readWholeFile(QDir(root_).filePath(relative), 1024 * 1024);
        if (!file.ok)
            return std::nullopt;
        return std::move(file.data);
    }

    // Whole disks (never their partitions, which would count twice) that are
    // backed by a device: loop, RAM and mapper devices live under "virtual".
    QSet<QString> physicalDisks() const {
        QSet<QString> disks;
        const QDir block(QDir(root_).filePath("sys/block"));
        for (const QFileInfo& entry :
             block.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
            const QString target = entry.isSymLink() ? entry.symLinkTarget() : QString();
            if (!target.contains(QLatin1String("/devices/virtual/")))
                disks.insert(entry.fileName());
        }
        return disks;
    }

    QString root_;
};

} // namespace

std::unique_ptr<HostStatistics> HostStatistics::createDefault(const QString& root) {
    return std::make_unique<ProcHostStatistics>(root);
}

} // namespace vantle
