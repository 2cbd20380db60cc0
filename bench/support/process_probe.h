#pragma once

// What another process costs, read from /proc: CPU time, memory and open
// descriptors. Zero when the process is gone.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>

#include <unistd.h>

namespace vantle {

// User plus system CPU seconds of the record at `path` (a process's stat or
// one of its threads').
inline double statCpuSeconds(const QString& path) {
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which may hold spaces: utime is field 14.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(fields.value(11).toLongLong() + fields.value(12).toLongLong());
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// User plus system CPU seconds.
inline double processCpuSeconds(qint64 pid) {
    return statCpuSeconds(QStringLiteral("/proc/%1/stat").arg(pid));
}

// The same of the process's main thread alone.
inline double mainThreadCpuSeconds(qint64 pid) {
    return statCpuSeconds(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
}

// CPU seconds of each of a process's threads, by thread id, with their names.
struct ThreadCpu {
    QString name;
    double seconds = 0;
};
inline QHash<qint64, ThreadCpu> threadCpuSeconds(qint64 pid) {
    QHash<qint64, ThreadCpu> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        const QString name =
            comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed()) : tid;
        threads.insert(tid.toLongLong(), {name, statCpuSeconds(tasks.filePath(tid + "/stat"))});
    }
    return threads;
}

// The thread that took most CPU between two readings: its name and seconds.
inline ThreadCpu busiestThread(const QHash<qint64, ThreadCpu>& before,
                               const QHash<qint64, ThreadCpu>& after) {
    ThreadCpu busiest;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const double seconds = it->seconds - before.value(it.key()).seconds;
        if (seconds > busiest.seconds)
            busiest = {it->name, seconds};
    }
    return busiest;
}

// A "Key:" line of /proc/<pid>/status in KiB (VmRSS:, VmHWM:).
inline qint64 processStatusKiB(qint64 pid, const char* key) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    return 0;
}

inline int processOpenDescriptors(qint64 pid) {
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

// Of a process's open descriptors, those that are other processes' /proc
// records (/proc/<n>/stat): the agent keeps them open between passes.
inline int processRecordDescriptors(qint64 pid) {
    const QDir folder(QStringLiteral("/proc/%1/fd").arg(pid));
    int records = 0;
    for (const QString& name :
         folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        const QString target = QFile::symLinkTarget(folder.filePath(name));
        const QStringList parts = target.split(QLatin1Char('/'));
        bool numeric = false;
        if (parts.size() == 4 && parts[1] == QLatin1String("proc") &&
            parts[3] == QLatin1String("stat")) {
            parts[2].toLongLong(&numeric);
            records += numeric ? 1 : 0;
        }
    }
    return records;
}

// The processes /proc lists: in a PID namespace of one's own, its own.
inline int listedProcessCount() {
    int count = 0;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        name.toLongLong(&numeric);
        count += numeric ? 1 : 0;
    }
    return count;
}

} // namespace vantle
