#pragma once

#include "phone/phone_host.h"
#include "phone/phone_route.h"

#include <QObject>

#include <memory>

namespace vantle {

class FileSystemWatcher;
class Outbox;
class SecretStore;
class UserDefaults;

// The phone's tokens (alert pushes, Live Activity, push-to-start), kept and
// answered with the push key, and its decisions on watched file changes.
class TokenHandlers : public QObject, public PhoneHandlers {
public:
    TokenHandlers(PushFields push, UserDefaults& defaults, std::shared_ptr<SecretStore> secrets,
                  FileSystemWatcher& watcher, Outbox& outbox);

    QList<PhoneRoute> routes() override;

private:
    QCoro::Task<void> handlePushToken(WireEnvelope envelope, QUuid clientID);
    QCoro::Task<void> handleActivityToken(WireEnvelope envelope);
    QCoro::Task<void> handlePushToStartToken(WireEnvelope envelope);
    QCoro::Task<void> handleFileChangeAction(WireEnvelope envelope, bool approve);

    PushFields push_;
    UserDefaults& defaults_;
    std::shared_ptr<SecretStore> secrets_;
    FileSystemWatcher& watcher_;
    Outbox& outbox_;
};

} // namespace vantle
