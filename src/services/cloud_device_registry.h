#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace vantle {

// The record that describes this machine to the user's other devices.
class CloudDeviceRegistry {
public:
    virtual ~CloudDeviceRegistry() = default;
    // False when no publish can reach a database: none is worth starting.
    virtual bool canPublish() const { return true; }
    // Writes the record with the identity's base64 public key; never fails to
    // its caller.
    virtual QCoro::Task<void> publish(QString identity) = 0;
};

// Publishes nowhere.
class NullCloudDeviceRegistry final : public CloudDeviceRegistry {
public:
    bool canPublish() const override { return false; }
    QCoro::Task<void> publish(QString) override { co_return; }
};

} // namespace vantle
