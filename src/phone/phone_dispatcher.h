#pragma once

#include "phone/phone_host.h"
#include "phone/phone_route.h"
#include "phone/replay_guard.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QUuid>

#include <functional>

namespace vantle {

// One message from a phone: opens "enc" (each box once), applies the gates
// (sealed once keyed, authenticated unless the handshake) and hands it to the
// handler its type names in the table. Anything else is dropped without an
// answer.
class PhoneDispatcher {
public:
    explicit PhoneDispatcher(ClientFields clients);

    void addRoutes(const QList<PhoneRoute>& routes);

    // `outer`: the message as the transport gave it, not opened from "enc".
    QCoro::Task<void> handleMessage(QByteArray bytes, QUuid clientID, bool outer);

    // Told when a phone's sealed message opened with its session key: the
    // phone holds the key, not merely a device id seen in clear.
    std::function<void(const QUuid&)> onSealedMessageOpened;

private:
    QCoro::Task<void> handleEnvelope(WireEnvelope envelope, QUuid clientID, bool outer);

    ClientFields clients_;
    QHash<QString, PhoneRoute> routes_;
    ReplayGuard replays_;
};

} // namespace vantle
