#pragma once

#include <QString>

#include <optional>

namespace vantle {

// What cannot be kept across a restart and why, in one line ("cannot keep the
// pairing (read-only file system): ..."); empty when everything is saved.
// `pairingFailure` is the pairing store's last failed save, if any.
QString storageProblemLine(const std::optional<QString>& pairingFailure, bool identityKept);

} // namespace vantle
