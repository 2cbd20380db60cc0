#include "discovery/process_snapshot.h"

namespace vantle {

QList<qint32> ProcessSnapshot::allPids() const {
    std::lock_guard lock(mutex_);
    if (!pids_)
        pids_ = base().allPids();
    return *pids_;
}

std::optional<ProcessRecord> ProcessSnapshot::record(qint32 pid) const {
    std::unique_lock lock(mutex_);
    // One read per process for the whole pass: a slice that asks for a record
    // another slice reads now takes that read's answer.
    read_.wait(lock, [&] { return !reading_.contains(pid); });
    if (const auto kept = records_.constFind(pid); kept != records_.cend())
        return *kept;
    reading_.insert(pid);
    // Read outside the lock: the agent scan reads its slices side by side.
    lock.unlock();
    std::optional<ProcessRecord> read = base().record(pid);
    lock.lock();
    reading_.remove(pid);
    records_.insert(pid, read);
    read_.notify_all();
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
