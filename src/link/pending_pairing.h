#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

namespace vantle {

// A pairing request awaiting the user's approval.
struct PendingPairing {
    QUuid id;
    QUuid clientID; // the connection that asked
    QUuid deviceID; // the phone
    QString name;   // as the phone announced itself
    // The key the phone offered with its request: another handshake on the
    // same connection (the relay's phones share one) cannot swap it.
    QByteArray clientPub{};
    // `pairingTag` of that key: what the card, the notification and the
    // console show and what a typed answer names.
    QString tag{};
    QDateTime since{};
    bool operator==(const PendingPairing&) const = default;
};

} // namespace vantle
