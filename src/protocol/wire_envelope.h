#pragma once

#include "protocol/wire_record.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

namespace vantle {

// Every message in both directions. `payload` holds the payload record's own
// JSON bytes, so on the wire it is JSON inside base64 inside JSON.
struct WireEnvelope {
    qint64 v = 1; // written as 1, never checked on receipt
    QString type;
    QUuid id;
    double ts = 0; // seconds since 1970, with fraction
    QByteArray payload;

    static constexpr auto wireFields() {
        using R = WireEnvelope;
        return std::tuple{wireField("v", &R::v), wireField("type", &R::type),
                          wireField("id", &R::id), wireField("ts", &R::ts),
                          wireField("payload", &R::payload)};
    }
    bool operator==(const WireEnvelope&) const = default;
};

// Payload of an "enc" envelope: a sealed box (12-byte nonce, ciphertext,
// 16-byte tag) whose plaintext is the complete JSON of the inner envelope.
struct WireEncrypted {
    QByteArray ct;

    static constexpr auto wireFields() {
        using R = WireEncrypted;
        return std::tuple{wireField("ct", &R::ct)};
    }
    bool operator==(const WireEncrypted&) const = default;
};

} // namespace vantle
