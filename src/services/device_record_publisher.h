#pragma once

#include "appinfo/cloud_database.h"
#include "appinfo/user_defaults.h"
#include "services/cloud_device_registry.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

// Describes this machine in one record of the user's private cloud database:
// name, model, pairing code and identity key, with the time of the refresh.
// Every step that fails ends or skips silently. Main thread only.
class DeviceRecordPublisher final : public CloudDeviceRegistry {
public:
    static const QString kContainer;
    static const QString kZone;
    static const QString kRecordType;
    static const QString kRecordNameKey; // the user default holding the record's name

    // Where the record's values come from, read at each run.
    struct Sources {
        std::function<QString()> pairingCode;
        std::function<std::optional<QString>()> localizedName; // the user-given name
        std::function<QString()> modelName;
    };

    DeviceRecordPublisher(std::shared_ptr<CloudDatabase> database,
                          std::shared_ptr<UserDefaults> defaults, Sources sources);

    // One run: `identity` is the base64 of the identity public key.
    bool canPublish() const override { return database_->available(); }
    QCoro::Task<void> publish(QString identity) override;
    // The record's name, made and stored in `defaults` on first use.
    static QString recordName(UserDefaults& defaults);
    // The fields a run writes, in the order it writes them.
    static CloudRecord fill(CloudRecord record, const Sources& sources, const QString& identity,
                            const QDateTime& now);

private:
    std::shared_ptr<CloudDatabase> database_;
    std::shared_ptr<UserDefaults> defaults_;
    Sources sources_;
};

} // namespace vantle
