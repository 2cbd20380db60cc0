#include "discovery/process_table_views.h"

#include <QHash>

namespace vantle {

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
