#pragma once

#include "platform/process_table.h"

#include <QHash>

#include <mutex>

namespace vantle {

// The process table as one discovery pass sees it: the list of processes and
// each one's record are read at the first ask and kept, so the pass's scans,
// which each walk every process, read the kernel's records once between them.
// Every other fact is read afresh from the underlying table. Safe from any
// thread.
class ProcessSnapshot final : public ProcessTable {
public:
    explicit ProcessSnapshot(const ProcessTable& base) : base_(&base) {}

    // The table it reads: what outlives the pass is kept by that one.
    const ProcessTable& base() const { return *base_; }
    // The underlying table when `table` is a snapshot, else `table` itself.
    static const ProcessTable& baseOf(const ProcessTable& table);

    QList<qint32> allPids() const override;
    std::optional<ProcessRecord> record(qint32 pid) const override;

    QStringList arguments(qint32 pid) const override { return base_->arguments(pid); }
    std::optional<QString> environmentVariable(qint32 pid, const QString& name) const override {
        return base_->environmentVariable(pid, name);
    }
    QString workingDirectory(qint32 pid) const override { return base_->workingDirectory(pid); }
    QString openedFile(qint32 pid, int descriptor) const override {
        return base_->openedFile(pid, descriptor);
    }
    std::optional<QDateTime> startTime(qint32 pid) const override { return base_->startTime(pid); }
    std::optional<quint64> writtenBytes(qint32 pid) const override {
        return base_->writtenBytes(pid);
    }
    std::optional<quint64> wakeups(qint32 pid) const override { return base_->wakeups(pid); }

private:
    const ProcessTable* base_;
    mutable std::mutex mutex_;
    mutable std::optional<QList<qint32>> pids_;
    mutable QHash<qint32, std::optional<ProcessRecord>> records_;
};

} // namespace vantle
