#include "systemtext/kernel_text.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace vantle::KernelText {

namespace {

// The line's fields split on spaces and tabs, empty ones dropped.
QList<QByteArrayView> fields(QByteArrayView line) {
    QList<QByteArrayView> out;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const bool blank = i == line.size() || line[i] == ' ' || line[i] == '\t';
        if (blank && start >= 0) {
            out.append(line.sliced(start, i - start));
            start = -1;
        } else if (!blank && start < 0) {
            start = i;
        }
    }
    return out;
}

QList<QByteArrayView> lines(QByteArrayView text) {
    QList<QByteArrayView> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            out.append(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::optional<quint64> unsignedNumber(QByteArrayView text) {
    quint64 value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || ptr != end || text.isEmpty())
        return std::nullopt;
    return value;
}

quint64 fieldOrZero(const QList<QByteArrayView>& parts, qsizetype index) {
    if (index >= parts.size())
        return 0;
    return unsignedNumber(parts[index]).value_or(0);
}

} // namespace

std::vector<ProcessorTicks> parseProcessorTicks(QByteArrayView stat) {
    std::vector<ProcessorTicks> out;
    for (const QByteArrayView line : lines(stat)) {
        const auto parts = fields(line);
        // "cpu" alone is the sum over all processors; "cpuN" is one of them.
        if (parts.size() < 5 || !parts[0].startsWith("cpu") || parts[0].size() == 3)
            continue;
        const auto number = unsignedNumber(parts[0].sliced(3));
        if (!number || *number > quint64(std::numeric_limits<int>::max()))
            continue;
        bool valid = true;
        for (qsizetype i = 1; i < qMin<qsizetype>(parts.size(), 9); ++i)
            valid = valid && unsignedNumber(parts[i]).has_value();
        if (!valid)
            continue;
        // user nice system idle iowait irq softirq steal (guest time is
        // already inside user and nice).
        ProcessorTicks ticks;
        ticks.processor = int(*number);
        ticks.user = fieldOrZero(parts, 1);
        ticks.nice = fieldOrZero(parts, 2);
        ticks.system = fieldOrZero(parts, 3) + fieldOrZero(parts, 6) + fieldOrZero(parts, 7) +
                       fieldOrZero(parts, 8);
        ticks.idle = fieldOrZero(parts, 4) + fieldOrZero(parts, 5);
        out.push_back(ticks);
    }
    return out;
}

MemoryInfo parseMemoryInfo(QByteArrayView meminfo) {
    MemoryInfo info;
    for (const QByteArrayView line : lines(meminfo)) {
        const auto parts = fields(line);
        if (parts.size() < 2)
            continue;
        const auto kib = unsignedNumber(parts[1]);
        if (!kib || *kib > quint64(std::numeric_limits<qint64>::max() / 1024))
            continue;
        const qint64 bytes = qint64(*kib) * 1024;
        if (parts[0] == "MemTotal:")
            info.total = bytes;
        else if (parts[0] == "MemAvailable:")
            info.available = bytes;
        else if (parts[0] == "MemFree:")
            info.free = bytes;
        else if (parts[0] == "Inactive:")
            info.inactive = bytes;
    }
    return info;
}

std::optional<qint64> availableMemory(const MemoryInfo& info) {
    if (info.available)
        return info.available;
    if (info.free && info.inactive &&
        *info.inactive <= std::numeric_limits<qint64>::max() - *info.free)
        return *info.free + *info.inactive;
    return std::nullopt;
}

ByteCounters parseDiskBytes(QByteArrayView diskstats, const QSet<QString>& disks) {
    ByteCounters sum;
    for (const QByteArrayView line : lines(diskstats)) {
        // major minor name reads merged sectors-read ms writes merged sectors-written ...
        const auto parts = fields(line);
        if (parts.size() < 10 || !disks.contains(QString::fromUtf8(parts[2])))
            continue;
        const auto read = unsignedNumber(parts[5]);
        const auto written = unsignedNumber(parts[9]);
        if (!read || !written)
            continue;
        // The kernel counts in 512-byte sectors whatever the device's own size.
        sum.first += *read * 512;
        sum.second += *written * 512;
    }
    return sum;
}

bool countsAsNetworkInterface(const QString& name) {
    static const char* const skipped[] = {"lo", "utun", "ipsec", "anpi", "llw"};
    for (const char* prefix : skipped)
        if (name.startsWith(QLatin1String(prefix)))
            return false;
    return !name.isEmpty();
}

ByteCounters parseNetworkBytes(QByteArrayView netdev) {
    ByteCounters sum;
    for (const QByteArrayView line : lines(netdev)) {
        // "  eth0: rx-bytes packets errs drop fifo frame compressed multicast tx-bytes ..."
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QString name = QString::fromUtf8(line.first(colon)).trimmed();
        const auto parts = fields(line.sliced(colon + 1));
        if (parts.size() < 9 || !countsAsNetworkInterface(name))
            continue;
        const auto received = unsignedNumber(parts[0]);
        const auto sent = unsignedNumber(parts[8]);
        if (!received || !sent)
            continue;
        sum.first += *received;
        sum.second += *sent;
    }
    return sum;
}

std::optional<double> parseUptime(QByteArrayView uptime) {
    const auto parts = fields(lines(uptime).value(0));
    if (parts.isEmpty())
        return std::nullopt;
    double seconds = 0;
    const char* end = parts[0].data() + parts[0].size();
    const auto [ptr, error] = std::from_chars(parts[0].data(), end, seconds);
    if (error != std::errc() || ptr != end || !std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    return seconds;
}

namespace {

// The figures of "label: figure" lines, by the label's index in `labels`
// (absent where no line has it); nothing when a figure named does not parse.
template <std::size_t N>
std::optional<std::array<std::optional<quint64>, N>>
labelledFigures(QByteArrayView text, const std::array<QByteArrayView, N>& labels) {
    std::array<std::optional<quint64>, N> figures;
    for (const QByteArrayView line : lines(text)) {
        const auto parts = fields(line);
        if (parts.size() != 2)
            continue;
        const auto label = std::find(labels.begin(), labels.end(), parts[0]);
        if (label == labels.end())
            continue;
        quint64 value = 0;
        const char* end = parts[1].data() + parts[1].size();
        const auto [ptr, error] = std::from_chars(parts[1].data(), end, value);
        if (error != std::errc() || ptr != end)
            return std::nullopt;
        figures[std::size_t(label - labels.begin())] = value;
    }
    return figures;
}

} // namespace

std::optional<quint64> parseWrittenChars(QByteArrayView io) {
    const auto figures = labelledFigures<1>(io, {"wchar:"});
    return figures ? (*figures)[0] : std::nullopt;
}

std::optional<quint64> parseContextSwitches(QByteArrayView status) {
    const auto figures =
        labelledFigures<2>(status, {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"});
    if (!figures || !(*figures)[0] || !(*figures)[1])
        return std::nullopt;
    return *(*figures)[0] + *(*figures)[1];
}

QList<qint32> parseProcessIds(QByteArrayView text) {
    QList<qint32> pids;
    for (const QByteArrayView line : lines(text)) {
        for (const QByteArrayView field : fields(line)) {
            qint32 pid = 0;
            const char* end = field.data() + field.size();
            const auto [ptr, error] = std::from_chars(field.data(), end, pid);
            if (error == std::errc() && ptr == end && pid > 0)
                pids.append(pid);
        }
    }
    return pids;
}

QStringList parseListeningUnixSockets(QByteArrayView netUnix, const QSet<quint64>& inodes) {
    // "Num RefCount Protocol Flags Type St Inode Path": a listening socket
    // has the accept flag (0x10000) and the stream type (1).
    constexpr quint64 kAcceptFlag = 0x10000;
    QStringList paths;
    for (const QByteArrayView line : lines(netUnix)) {
        QList<QByteArrayView> parts;
        for (const QByteArrayView field : fields(line))
            parts.append(field);
        if (parts.size() < 8 || !parts[7].startsWith('/'))
            continue;
        // A path may hold blanks: it is the rest of the line.
        const QByteArrayView path = line.sliced(parts[7].data() - line.data());
        quint64 flags = 0;
        quint64 inode = 0;
        int type = 0;
        const auto number = [](QByteArrayView field, auto& out, int base) {
            const char* end = field.data() + field.size();
            const auto [ptr, error] = std::from_chars(field.data(), end, out, base);
            return error == std::errc() && ptr == end;
        };
        if (!number(parts[3], flags, 16) || !number(parts[4], type, 16) ||
            !number(parts[6], inode, 10))
            continue;
        if ((flags & kAcceptFlag) && type == 1 && inodes.contains(inode))
            paths.append(QFile::decodeName(path.toByteArray()));
    }
    return paths;
}

PowerSupply parsePowerSupply(QByteArrayView uevent) {
    PowerSupply supply;
    for (const QByteArrayView line : lines(uevent)) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArrayView key = line.first(eq);
        const QString value = QString::fromUtf8(line.sliced(eq + 1)).trimmed();
        if (key == "POWER_SUPPLY_TYPE")
            supply.type = value;
        else if (key == "POWER_SUPPLY_STATUS")
            supply.status = value;
        else if (key == "POWER_SUPPLY_SCOPE")
            supply.scope = value;
    }
    return supply;
}

bool onBattery(const std::vector<PowerSupply>& supplies) {
    for (const PowerSupply& supply : supplies) {
        if (supply.type != QLatin1String("Battery") || supply.scope == QLatin1String("Device") ||
            supply.status.isEmpty())
            continue;
        return supply.status == QLatin1String("Discharging");
    }
    return false;
}

std::optional<quint64> socketInode(QByteArrayView linkTarget) {
    if (!linkTarget.startsWith("socket:[") || !linkTarget.endsWith(']'))
        return std::nullopt;
    return unsignedNumber(linkTarget.sliced(8, linkTarget.size() - 9));
}

std::optional<ProcessStat> parseProcessStat(QByteArrayView line) {
    // comm may hold blanks and parentheses, so it ends at the last ')'.
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    // Counted from the state field on.
    constexpr int kState = 0, kPpid = 1, kPgrp = 2, kTtyNr = 4, kTpgid = 5, kStartTime = 19,
                  kArgStart = 45;
    ProcessStat stat;
    stat.commandName = line.sliced(open + 1, close - open - 1);
    QByteArrayView startTime;
    int index = 0;
    const char* p = line.data() + close + 1;
    const char* end = line.data() + line.size();
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\n'))
            ++p;
        const char* start = p;
        while (p < end && *p != ' ' && *p != '\n')
            ++p;
        if (p == start)
            continue;
        const QByteArrayView field(start, p - start);
        switch (index++) {
        case kState: stat.state = field; break;
        case kPpid: stat.parent = field.toInt(); break;
        case kPgrp: stat.processGroup = field.toInt(); break;
        case kTtyNr: stat.terminalNumber = field.toUInt(); break;
        case kTpgid: stat.foregroundGroup = field.toInt(); break;
        case kStartTime: startTime = field; break;
        case kArgStart: stat.argumentsAt = field.toULongLong(); break;
        default: break;
        }
    }
    if (index <= kStartTime)
        return std::nullopt;
    bool ok = false;
    if (const qulonglong ticks = startTime.toULongLong(&ok); ok)
        stat.startTicks = ticks;
    return stat;
}

QString pseudoTerminalPath(quint32 ttyNumber) {
    const quint32 major = (ttyNumber >> 8) & 0xfff;
    const quint32 minor = (ttyNumber & 0xff) | ((ttyNumber >> 12) & 0xfff00);
    // Pseudo-terminal slaves live on majors 136 to 143.
    if (ttyNumber == 0 || major < 136 || major > 143)
        return {};
    return QStringLiteral("/dev/pts/%1").arg((major - 136) * 256 + minor);
}

} // namespace vantle::KernelText
