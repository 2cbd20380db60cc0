#pragma once

#include "platform/process_table.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace vantle::ProcessScanner {

// The wrapper manifests of ~/.vantle/sessions and the older ~/.brannoc/sessions:
// a map from each live wrapped session's tty to its socket path. Manifests whose
// process is gone are deleted, with the session's own socket beside them.
// Whether a session's process is gone is read from `table`; a pass's snapshot
// keeps the answer of its first call for the rest of the pass. Blocks for
// file-system calls; any thread.
QMap<QString, QString> readPtwManifests(const ProcessTable& table = ProcessTable::current());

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
