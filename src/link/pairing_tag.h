#pragma once

#include <QByteArray>
#include <QString>

namespace vantle {

// The name of a pairing request that the user sees and answers by: the first
// ten characters (50 bits) of the lower-case base32 (RFC 4648 alphabet, no
// padding) of the SHA-256 of the phone's raw public key, shown in two groups
// of five joined by "-". Bound to the key, and long enough that no one can
// make a key to show a tag they were given.
QString pairingTag(const QByteArray& publicKey);

// A typed tag in its shown form: spaces around it dropped, lower case, the
// "-" between the groups put in where it was left out. Anything that is not
// a whole tag (a part of one included) comes back trimmed and lower-cased,
// which isPairingTag() refuses.
QString normalizedPairingTag(const QString& typed);

// Whether `text` is a tag in its shown form: two groups of five of a-z and
// 2-7, joined by "-".
bool isPairingTag(const QString& text);

} // namespace vantle
