#include "services/device_record_publisher.h"

#include "runtime/clock.h"

#include <QUuid>

namespace vantle {

const QString DeviceRecordPublisher::kContainer = QStringLiteral("iCloud.app.vantle");
const QString DeviceRecordPublisher::kZone = QStringLiteral("VantleDevices");
const QString DeviceRecordPublisher::kRecordType = QStringLiteral("MacDevice");
const QString DeviceRecordPublisher::kRecordNameKey = QStringLiteral("cloudkit.macRecordName");

DeviceRecordPublisher::DeviceRecordPublisher(std::shared_ptr<CloudDatabase> database,
                                             std::shared_ptr<UserDefaults> defaults,
                                             Sources sources)
    : database_(std::move(database)), defaults_(std::move(defaults)), sources_(std::move(sources)) {
}

QString DeviceRecordPublisher::recordName(UserDefaults& defaults) {
    if (const auto stored = defaults.string(kRecordNameKey))
        return *stored;
    const QString name =
        QStringLiteral("mac-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    defaults.setString(kRecordNameKey, name);
    return name;
}

CloudRecord DeviceRecordPublisher::fill(CloudRecord record, const Sources& sources,
                                        const QString& identity, const QDateTime& now) {
    const std::optional<QString> name =
        sources.localizedName ? sources.localizedName() : std::nullopt;
    record.fields.insert(QStringLiteral("name"),
                         name && !name->isEmpty() ? *name : QStringLiteral("Mac"));
    record.fields.insert(QStringLiteral("model"),
                         sources.modelName ? sources.modelName() : QString());
    record.fields.insert(QStringLiteral("code"),
                         sources.pairingCode ? sources.pairingCode() : QString());
    record.fields.insert(QStringLiteral("identity"), identity);
    record.fields.insert(QStringLiteral("updatedAt"), now);
    return record;
}

QCoro::Task<void> DeviceRecordPublisher::publish(QString identity) {
    // The run keeps what it needs: it may outlive the registry.
    const std::shared_ptr<CloudDatabase> database = database_;
    const std::shared_ptr<UserDefaults> defaults = defaults_;
    const Sources sources = sources_;
    auto asking = database->accountStatus();
    const auto status = co_await asking;
    if (status != CloudDatabase::AccountStatus::available)
        co_return;

    auto savingZone = database->saveZone(kZone);
    co_await savingZone; // an existing zone or a failure: go on

    const QString name = recordName(*defaults);
    auto fetching = database->fetch(kZone, name);
    std::optional<CloudRecord> fetched = co_await fetching;
    CloudRecord record;
    if (fetched) {
        record = std::move(*fetched);
    } else {
        record.type = kRecordType;
        record.zone = kZone;
        record.name = name;
    }
    record = fill(std::move(record), sources, identity, Clock::current().now());
    auto saving = database->save(record);
    co_await saving; // the outcome is not read
}

} // namespace vantle
