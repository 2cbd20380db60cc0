#pragma once

#include "discovery/process_table_views.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace vantle {

// The process table as one discovery pass sees it: the list of processes and
// each one's record are read at the first ask and kept, so the pass's scans,
// which each walk every process, read the kernel's records once between them.
// Every other fact is read afresh from the underlying table. Safe from any
// thread.
class ProcessSnapshot final : public ForwardingProcessTable {
public:
    // `base()` outlives the pass: what is kept beyond it is kept by that table.
    explicit ProcessSnapshot(const ProcessTable& base) : ForwardingProcessTable(base) {}

    QList<qint32> allPids() const override;
    std::optional<ProcessRecord> record(qint32 pid) const override;

    // The wrapper manifests (tty to socket) as `read` gave them at the pass's
    // first ask: the scans that need them list the sessions folder once.
    QMap<QString, QString>
    ptwManifests(const std::function<QMap<QString, QString>()>& read) const;

private:
    mutable std::mutex manifestsMutex_;
    mutable std::optional<QMap<QString, QString>> manifests_;
    mutable std::mutex mutex_;
    mutable std::optional<QList<qint32>> pids_;
    // The pass's values; the system table keeps only open files to read them afresh.
    mutable QHash<qint32, std::optional<ProcessRecord>> records_;
    // Records another thread reads now: an ask for one waits for that read.
    mutable QSet<qint32> reading_;
    mutable std::condition_variable read_;
};

} // namespace vantle
