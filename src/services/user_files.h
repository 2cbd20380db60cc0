#pragma once

#include "platform/atomic_file.h"
#include "services/install_report.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vantle {

// SHA-256 of bytes as 64 lower-case hexadecimal digits.
QString sha256Hex(const QByteArray& bytes);
QString sha256Hex(const QString& text); // of the UTF-8 bytes

// Reads a small file of the user's: a regular file only (a FIFO or device at
// the path never blocks), following a symbolic link. Nothing when it is
// missing, not a regular file, larger than `maxBytes` or unreadable.
std::optional<QByteArray> readUserFile(const QString& path, qint64 maxBytes = 4 * 1024 * 1024);

// Writes a file of the user's so that it stays theirs (writeUserOwnedFile):
// a symbolic link keeps pointing at the file it names, which is what gets
// written. A new file gets `newFileMode`. On any failure (a full disk
// included) the old file is as it was.
UserFileWrite writeUserFile(const QString& path, const QByteArray& bytes, int newFileMode = 0644);

// The line a user reads when `path` (shown home-relative as `shown`) could not
// be written: "Could not update ~/.bashrc: it is not writable by you".
QString userFileProblem(UserFileWrite result, const QString& path, const QString& shown);
// Puts a write of a user's file in `report`: `shown` as changed, or the problem.
void reportUserFileWrite(InstallReport& report, UserFileWrite result, const QString& path,
                         const QString& shown);

// Creates a folder and its parents when missing (mode 0755 for new ones).
bool makeFolder(const QString& path);

} // namespace vantle
