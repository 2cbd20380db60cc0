#pragma once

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

// Replaces a file of the user's in one step (a synced temporary file renamed
// over it): an existing file keeps its mode, and a symbolic link keeps
// pointing at the file it names, which is what gets replaced. A new file gets
// `newFileMode`. False on any failure (a full disk included), with the old
// file untouched.
bool writeUserFile(const QString& path, const QByteArray& bytes, int newFileMode = 0644);

// Creates a folder and its parents when missing (mode 0755 for new ones).
bool makeFolder(const QString& path);

} // namespace vantle
