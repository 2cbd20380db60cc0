#include "discovery/vantle_sync.h"

#include "discovery/discovery_log.h"
#include "discovery/json_files.h"
#include "appinfo/app_paths.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vantle {

namespace {

// An optional member: absent or null gives nothing, a text gives it, anything else fails.
bool optionalText(const QJsonObject& object, const char* key, std::optional<QString>& out) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

} // namespace

std::optional<VantleSyncRecord> VantleSyncRecord::decode(const QByteArray& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue agent = object.value(QLatin1String("agent"));
    const QJsonValue cwd = object.value(QLatin1String("cwd"));
    const QJsonValue ts = object.value(QLatin1String("ts"));
    if (!agent.isString() || !cwd.isString() || !ts.isDouble())
        return std::nullopt;
    VantleSyncRecord record;
    record.agent = agent.toString();
    record.cwd = cwd.toString();
    record.ts = ts.toDouble();
    if (!optionalText(object, "sessionID", record.sessionID) ||
        !optionalText(object, "transcriptPath", record.transcriptPath) ||
        !optionalText(object, "title", record.title))
        return std::nullopt;
    return record;
}

VantleSync& VantleSync::shared() {
    static VantleSync instance;
    return instance;
}

std::optional<VantleSyncRecord> VantleSync::record(const QString& agent, const QString& sessionID) {
    refreshIfStale();
    const auto it = pins_.constFind(agent + QLatin1Char('|') + sessionID);
    if (it == pins_.constEnd())
        return std::nullopt;
    return *it;
}

void VantleSync::refreshIfStale() {
    const MonotonicTime now = Clock::current().monotonicNow();
    if (lastScan_ && now - *lastScan_ <= ttl)
        return;
    lastScan_ = now;
    const auto files = readJsonFiles(AppPaths::vantleSessionsDirectory());
    if (!files) {
        pins_.clear();
        return;
    }
    QHash<QString, VantleSyncRecord> pins;
    for (const auto& file : *files) {
        auto record = VantleSyncRecord::decode(file.second);
        if (!record) {
            qCDebug(lcDiscovery) << "session record unreadable, skipped:" << file.first;
            continue;
        }
        const QString key = record->agent + QLatin1Char('|') + record->cwd;
        const auto existing = pins.constFind(key);
        if (existing != pins.constEnd() && existing->ts > record->ts)
            continue;
        pins.insert(key, std::move(*record));
    }
    pins_ = std::move(pins);
}

} // namespace vantle
