#include "discovery/process_snapshot.h"

namespace vantle {

QList<qint32> ProcessSnapshot::allPids() const {
    std::lock_guard lock(mutex_);
    if (!pids_)
        pids_ = base().allPids();
    return *pids_;
}

std::optional<ProcessRecord> ProcessSnapshot::record(qint32 pid) const {
    {
        std::lock_guard lock(mutex_);
        if (const auto kept = records_.constFind(pid); kept != records_.cend())
            return *kept;
    }
    // Read outside the lock: the agent scan reads its slices side by side.
    std::optional<ProcessRecord> read = base().record(pid);
    std::lock_guard lock(mutex_);
    // One answer per process for the whole pass, whoever read it first.
    if (const auto kept = records_.constFind(pid); kept != records_.cend())
        return *kept;
    records_.insert(pid, read);
    return read;
}

QMap<QString, QString>
ProcessSnapshot::ptwManifests(const std::function<QMap<QString, QString>()>& read) const {
    std::lock_guard lock(manifestsMutex_);
    if (!manifests_)
        manifests_ = read();
    return *manifests_;
}

} // namespace vantle
