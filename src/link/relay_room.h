#pragma once

#include <QString>

namespace vantle {

// The relay room in which this machine and its phones meet: the lower-case hex
// SHA-256 of "vantle-room:v1:" followed by the normalised pairing code. The
// phone derives the same name from the same code.
QString relayRoomForPairingCode(const QString& pairingCode);

} // namespace vantle
