#pragma once

#include "platform/process_table.h"

#include <QHash>

#include <mutex>

namespace vantle {

// The process table read from /proc. Each process's stat file is kept open
// between reads (a few hundred at most) and read again from its start: one
// system call per record instead of four. A kept file of a process that ended
// fails to read, so a new process under the same id is always opened afresh.
class LinuxProcessTable final : public ProcessTable {
public:
    LinuxProcessTable();
    ~LinuxProcessTable() override;
    LinuxProcessTable(const LinuxProcessTable&) = delete;
    LinuxProcessTable& operator=(const LinuxProcessTable&) = delete;

    QList<qint32> allPids() const override;
    QStringList arguments(qint32 pid) const override;
    std::optional<QString> environmentVariable(qint32 pid, const QString& name) const override;
    QString workingDirectory(qint32 pid) const override;
    QString openedFile(qint32 pid, int descriptor) const override;
    std::optional<ProcessRecord> record(qint32 pid) const override;
    std::optional<QDateTime> startTime(qint32 pid) const override;
    std::optional<quint64> writtenBytes(qint32 pid) const override;
    std::optional<quint64> wakeups(qint32 pid) const override;

    // How many stat files are kept open now.
    qsizetype keptStatFiles() const;

private:
    bool readStat(qint32 pid, QByteArray& out) const;

    mutable std::mutex keptMutex_;
    mutable qsizetype mostKept_; // as the descriptor limit allows, read again each listing
    // Open files, no records: each call reads afresh; a pass's records are ProcessSnapshot's.
    mutable QHash<qint32, int> keptStat_; // pid -> open /proc/PID/stat
};

} // namespace vantle
