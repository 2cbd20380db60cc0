#pragma once

#include <QByteArray>
#include <QString>

namespace vantle {

// A short name for a phone's public key that the user can compare and type:
// the first five characters of the lower-case base32 (RFC 4648 alphabet, no
// padding) of the key's SHA-256.
QString pairingTag(const QByteArray& publicKey);

} // namespace vantle
