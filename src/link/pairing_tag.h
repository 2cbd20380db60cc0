#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

namespace vantle {

// The name of a pairing request that the user sees and answers by: the first
// ten characters (50 bits) of the lower-case base32 (RFC 4648 alphabet, no
// padding) of the SHA-256 of everything an approval grants, shown in two
// groups of five joined by "-". Hashed in this order: the label
// "vantle-pairing-tag-v2", the key's length (4 bytes, big-endian) and its raw
// bytes, the device id's 16 bytes (RFC 4122 order), the length of the name's
// UTF-8 (4 bytes, big-endian) and those bytes. The name is the one the phone
// announced, before the agent makes it printable. So a request that reuses
// someone's key under another device id or name shows another tag, and a
// request made to show a given tag takes about 2^50 tries.
QString pairingTag(const QByteArray& publicKey, const QUuid& deviceID, const QString& name);

// A typed tag in its shown form: spaces around it dropped, lower case, the
// "-" between the groups put in where it was left out. Anything that is not
// a whole tag (a part of one included) comes back trimmed and lower-cased,
// which isPairingTag() refuses.
QString normalizedPairingTag(const QString& typed);

// Whether `text` is a tag in its shown form: two groups of five of a-z and
// 2-7, joined by "-".
bool isPairingTag(const QString& text);

} // namespace vantle
