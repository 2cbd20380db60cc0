#pragma once

#include <QString>
#include <QUuid>

namespace vantle {

// A pairing request awaiting the user's approval.
struct PendingPairing {
    QUuid id;
    QUuid clientID; // the connection that asked
    QUuid deviceID; // the phone
    QString name;   // as the phone announced itself
    bool operator==(const PendingPairing&) const = default;
};

} // namespace vantle
