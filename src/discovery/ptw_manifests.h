#pragma once

#include <QMap>
#include <QString>

namespace vantle::ProcessScanner {

// The wrapper manifests of ~/.vantle/sessions and the older ~/.brannoc/sessions:
// a map from each live wrapped session's tty to its socket path. Manifests whose
// process is gone are deleted, with the session's own socket beside them.
// Blocks for file-system calls; any thread.
QMap<QString, QString> readPtwManifests();

} // namespace vantle::ProcessScanner
