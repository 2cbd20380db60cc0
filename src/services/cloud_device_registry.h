#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace vantle {

// The record that describes this machine to the user's other devices.
class CloudDeviceRegistry {
public:
    virtual ~CloudDeviceRegistry() = default;
    // Writes the record with the identity's base64 public key; never fails to
    // its caller.
    virtual QCoro::Task<void> publish(QString identity) = 0;
};

// Publishes nowhere.
class NullCloudDeviceRegistry final : public CloudDeviceRegistry {
public:
    QCoro::Task<void> publish(QString) override { co_return; }
};

} // namespace vantle
