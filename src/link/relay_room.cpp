#include "link/relay_room.h"

#include "link/crypto.h"
#include "link/pairing_code.h"

namespace vantle {

QString relayRoomForPairingCode(const QString& pairingCode) {
    const QByteArray text = "vantle-room:v1:" + normalizePairingCode(pairingCode).toUtf8();
    return QString::fromLatin1(crypto::sha256(text).toHex());
}

} // namespace vantle
