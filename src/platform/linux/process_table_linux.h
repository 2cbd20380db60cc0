#pragma once

#include "platform/process_table.h"

namespace vantle {

// The process table read from /proc.
class LinuxProcessTable final : public ProcessTable {
public:
    QList<qint32> allPids() const override;
    QStringList arguments(qint32 pid) const override;
    std::optional<QString> environmentVariable(qint32 pid, const QString& name) const override;
    QString workingDirectory(qint32 pid) const override;
    QString openedFile(qint32 pid, int descriptor) const override;
    std::optional<ProcessRecord> record(qint32 pid) const override;
    std::optional<QDateTime> startTime(qint32 pid) const override;
    std::optional<quint64> writtenBytes(qint32 pid) const override;
    std::optional<quint64> wakeups(qint32 pid) const override;

    // "/dev/pts/N" for the device number of a pseudo-terminal (as /proc gives
    // tty_nr), empty for any other device.
    static QString pseudoTerminalPath(quint32 ttyNumber);
};

} // namespace vantle
