#pragma once

#include "platform/process_table.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace vantle {
class ProcessSnapshot;
}

namespace vantle::ProcessScanner {

// The wrapper manifests of ~/.vantle/sessions and the older ~/.brannoc/sessions:
// a map from each live wrapped session's tty to its socket path. Manifests whose
// process is gone are deleted, with the session's own socket beside them.
// Whether a session's process is gone is read from `table`. Blocks for
// file-system calls; any thread.
QMap<QString, QString> readPtwManifests(const ProcessTable& table = ProcessTable::current());
// The same within a pass: the answer of the pass's first call stands for the
// rest of the pass.
QMap<QString, QString> readPtwManifests(const ProcessSnapshot& pass);

// One manifest file's fields. Absent unless the text is a non-empty object
// whose "pty_tty" and "socket_path" are texts; `pid` is absent unless it is a
// whole number in 1...INT32_MAX.
struct PtwManifest {
    QString tty;
    QString socketPath;
    std::optional<qint32> pid;
};
std::optional<PtwManifest> parsePtwManifest(const QByteArray& content);

} // namespace vantle::ProcessScanner
