#include "platform/process_table.h"

#include "platform/linux/process_table_linux.h"

#include <QHash>

#include <atomic>

namespace vantle {

namespace {
std::atomic<const ProcessTable*> installedTable{nullptr};
std::atomic<quint64> failedListings{0};
} // namespace

quint64 ProcessTable::listingFailures() {
    return failedListings.load(std::memory_order_acquire);
}

void ProcessTable::noteListingFailure() {
    failedListings.fetch_add(1, std::memory_order_acq_rel);
}

const ProcessTable& ProcessTable::current() {
    static const LinuxProcessTable systemTable;
    const ProcessTable* table = installedTable.load(std::memory_order_acquire);
    return table ? *table : systemTable;
}

void ProcessTable::setCurrent(const ProcessTable* table) {
    installedTable.store(table, std::memory_order_release);
}

QList<qint32> SubtreeProcessTable::allPids() const {
    const QList<qint32> all = base().allPids();
    QHash<qint32, qint32> parentOf;
    parentOf.reserve(all.size());
    for (qint32 pid : all)
        if (auto rec = base().record(pid))
            parentOf.insert(pid, rec->parent);

    QHash<qint32, bool> inside; // memo of the ancestor walk
    auto isInside = [&](qint32 pid) {
        QList<qint32> path;
        bool result = false;
        for (qint32 p = pid; p > 0 && path.size() < 4096;) {
            if (roots_.contains(p)) {
                result = true;
                break;
            }
            if (auto known = inside.find(p); known != inside.end()) {
                result = *known;
                break;
            }
            path.append(p);
            auto parent = parentOf.find(p);
            if (parent == parentOf.end())
                break;
            p = *parent;
        }
        for (qint32 p : path)
            inside.insert(p, result);
        return result;
    };

    QList<qint32> pids;
    for (qint32 pid : all)
        if (parentOf.contains(pid) && isInside(pid))
            pids.append(pid);
    return pids;
}

} // namespace vantle
