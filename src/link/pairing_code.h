#pragma once

#include <QString>

namespace vantle {

// The one form in which a pairing code is compared, hashed into the relay room
// and used as the session-key salt: trimmed of white space and line breaks at
// both ends, then upper-cased. The phone does the same with what the user typed.
QString normalizePairingCode(const QString& code);

} // namespace vantle
