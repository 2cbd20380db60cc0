#pragma once

// Parsers of the kernel's /proc and /sys texts. They take whatever bytes the
// files hold and drop what does not parse; nothing here reads a file.

#include "systemtext/kernel_counters.h"

#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vantle::KernelText {

// The "cpuN" lines of /proc/stat, in file order.
std::vector<ProcessorTicks> parseProcessorTicks(QByteArrayView stat);

// /proc/meminfo in bytes.
struct MemoryInfo {
    std::optional<qint64> total;
    std::optional<qint64> available;
    std::optional<qint64> free;
    std::optional<qint64> inactive;
};
MemoryInfo parseMemoryInfo(QByteArrayView meminfo);
// MemAvailable, else free plus inactive (kernels before 3.14); nullopt when
// neither is there.
std::optional<qint64> availableMemory(const MemoryInfo& info);

// Sectors of 512 bytes read and written by the devices named in `disks`,
// summed from /proc/diskstats, in bytes.
ByteCounters parseDiskBytes(QByteArrayView diskstats, const QSet<QString>& disks);

// Bytes received and sent, summed from /proc/net/dev over the interfaces that
// count (loopback and tunnels do not).
ByteCounters parseNetworkBytes(QByteArrayView netdev);
bool countsAsNetworkInterface(const QString& name);

// The first figure of /proc/uptime.
std::optional<double> parseUptime(QByteArrayView uptime);

// The "wchar" figure of /proc/PID/io: bytes the process handed to write calls.
std::optional<quint64> parseWrittenChars(QByteArrayView io);
// The "voluntary_ctxt_switches" and "nonvoluntary_ctxt_switches" figures of
// /proc/PID/status summed: how often the process was taken off a processor.
// Absent unless both are there.
std::optional<quint64> parseContextSwitches(QByteArrayView status);
// The process ids of a /proc "children" file, in order; what does not parse
// as a positive id is left out.
QList<qint32> parseProcessIds(QByteArrayView text);

// The paths of the listening Unix stream sockets in /proc/net/unix whose
// inode is one of `inodes`; abstract and unnamed sockets are left out.
QStringList parseListeningUnixSockets(QByteArrayView netUnix, const QSet<quint64>& inodes);
// The inode of a socket as a descriptor's link under /proc/PID/fd names it
// ("socket:[N]"); absent for any other target.
std::optional<quint64> socketInode(QByteArrayView linkTarget);

// The fields of a /proc/PID/stat line the process table uses: "pid (comm)
// state ppid pgrp session tty_nr tpgid ...". A number that does not parse
// reads as 0, as the kernel never writes one so.
struct ProcessStat {
    QByteArrayView commandName; // points into the line
    QByteArrayView state;       // "R", "S", "Z", ...
    qint32 parent = 0;
    qint32 processGroup = 0;
    quint32 terminalNumber = 0; // tty_nr, the controlling terminal's device
    qint32 foregroundGroup = 0; // tpgid
    std::optional<quint64> startTicks;
    quint64 argumentsAt = 0; // arg_start; 0 on kernels that do not give it
};
// Absent when the line has no "(comm)" or fewer than 20 fields after it.
// Walks the line once and keeps nothing: it runs for every process of a pass.
std::optional<ProcessStat> parseProcessStat(QByteArrayView line);

// "/dev/pts/N" for the device number of a pseudo-terminal (as /proc gives
// tty_nr), empty for any other device.
QString pseudoTerminalPath(quint32 ttyNumber);

// A power supply as its /sys "uevent" file describes it.
struct PowerSupply {
    QString type;   // "Battery", "Mains", "USB", ...
    QString status; // a battery's "Charging", "Discharging", "Full", ...
    QString scope;  // "Device" for a peripheral's battery
};
PowerSupply parsePowerSupply(QByteArrayView uevent);
// Whether the machine runs on battery: the first battery of the system itself
// (peripherals aside) that reports a status decides; none gives false.
bool onBattery(const std::vector<PowerSupply>& supplies);

} // namespace vantle::KernelText
