#include "appinfo/cloud_database.h"

namespace vantle {

QCoro::Task<std::optional<CloudDatabase::AccountStatus>> MemoryCloudDatabase::accountStatus() {
    calls << QStringLiteral("accountStatus");
    co_return status;
}

QCoro::Task<bool> MemoryCloudDatabase::saveZone(QString zone) {
    calls << QStringLiteral("saveZone");
    if (!zones.contains(zone))
        zones << zone;
    co_return true;
}

QCoro::Task<std::optional<CloudRecord>> MemoryCloudDatabase::fetch(QString zone, QString name) {
    calls << QStringLiteral("fetch");
    const auto found = records.constFind(zone + '/' + name);
    if (failFetch || found == records.constEnd())
        co_return std::nullopt;
    co_return *found;
}

QCoro::Task<bool> MemoryCloudDatabase::save(CloudRecord record) {
    calls << QStringLiteral("save");
    if (!zones.contains(record.zone))
        co_return false;
    records.insert(record.zone + '/' + record.name, record);
    co_return true;
}

} // namespace vantle
