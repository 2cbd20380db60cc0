#pragma once

#include <QByteArray>
#include <QString>

namespace vantle {

// Writes `data` to `path` so that readers see either the old or the new file,
// never a part: a temporary file beside it, created with `mode`, synced, then
// renamed over the target. False (and the old file untouched) on any error.
bool writeFileAtomically(const QString& path, const QByteArray& data, int mode = 0600);

// How a write of a file of the user's ended.
enum class UserFileWrite {
    written,
    notWritable, // its owner and mode do not let this user write it: left alone
    interrupted, // an earlier in-place write left its copy beside it: left alone
    failed,      // any other failure, the file as it was
};

// Writes `data` to the regular file `path` (no link is followed) so that it
// stays the user's own file: one the user could not write by its owner and
// mode is left alone, whatever this process may do. A file with other hard
// links, or owned by another user or group, is rewritten in place, keeping
// its inode, owner, mode and extended attributes; its old content waits in
// inPlaceBackupPath(path) until the new one is synced, so a crash in between
// leaves the user both. Any other file is replaced atomically keeping its
// mode; a missing one is made with `newFileMode`.
UserFileWrite writeUserOwnedFile(const QString& path, const QByteArray& data, int newFileMode);
// Where the old content of `path` is kept during an in-place write.
QString inPlaceBackupPath(const QString& path);

// Renames `path` to `newPath` in the same folder, replacing what is there in
// one step. False when nothing was moved.
bool renameOver(const QString& path, const QString& newPath);

// Renames `path` (whatever is there, a link itself and not its target) to
// `newPath` in the same folder, never over something already there. False
// when nothing was moved.
bool moveAside(const QString& path, const QString& newPath);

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
