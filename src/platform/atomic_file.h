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
    // Something is at the path that is no file of this user's (see readOwnFile).
    bool foreign = false;
    QByteArray data;
};
FileRead readWholeFile(const QString& path, qint64 limit = 64 * 1024 * 1024);

// The same for one of the program's own files (pairing, secrets, settings):
// a symbolic link is never followed, and a link, a FIFO, a folder or a file of
// another user reads as a failure with `foreign` set.
FileRead readOwnFile(const QString& path, qint64 limit);

} // namespace vantle
