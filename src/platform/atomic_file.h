#pragma once

#include <QByteArray>
#include <QString>

namespace vantle {

// Writes `data` to `path` so that readers see either the old or the new file,
// never a part: a temporary file beside it, created with `mode`, synced, then
// renamed over the target. False (and the old file untouched) on any error.
bool writeFileAtomically(const QString& path, const QByteArray& data, int mode = 0600);

// Reads a whole file. `missing` tells an absent file from one that could not be
// read; `limit` guards against an unexpectedly huge file (read as a failure).
struct FileRead {
    bool ok = false;
    bool missing = false;
    QByteArray data;
};
FileRead readWholeFile(const QString& path, qint64 limit = 64 * 1024 * 1024);

} // namespace vantle
