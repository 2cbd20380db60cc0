#pragma once

#include <QByteArray>
#include <QString>

namespace vantle {

// The short name of a pairing request that the user sees and answers by: the
// first five characters of the lower-case base32 (RFC 4648 alphabet, no
// padding) of the SHA-256 of the phone's raw public key. Bound to the key, so
// a second phone asking under the same name and device id shows another tag.
QString pairingTag(const QByteArray& publicKey);

// The form a typed tag is compared in: spaces around it dropped, lower case.
QString normalizedPairingTag(const QString& typed);

// Whether `text` (normalized) has the form of a tag: five of a-z and 2-7.
bool isPairingTag(const QString& text);

} // namespace vantle
