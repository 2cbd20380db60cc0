#pragma once

#include <QByteArray>
#include <QString>

namespace vantle {

// Reads of files that other programs write (agent transcripts, histories,
// command files). Only regular files are read: a FIFO, a device or a folder at
// the path never blocks the reader and never reads as content, and the size cap
// keeps a runaway file from filling memory.
struct BoundedRead {
    enum class Status {
        ok,
        missing,        // nothing at the path (or a folder on the way is missing)
        notRegularFile, // a folder, FIFO, device, socket, or a link where none is followed
        tooLarge,       // larger than the cap of a whole-file read
        unreadable,     // exists but could not be opened or read
    };

    Status status = Status::missing;
    QByteArray bytes;
    qint64 offset = 0;   // where `bytes` start in the file
    qint64 fileSize = 0; // size of the file when it was opened

    bool ok() const { return status == Status::ok; }
};

// A short English description of a status, for debug logs.
const char* boundedReadStatusName(BoundedRead::Status status);

// The whole file, refused as tooLarge when it holds more than `maxBytes`.
BoundedRead readBoundedFile(const QString& path, qint64 maxBytes);

// At most the first `maxBytes` bytes of a file of any size.
BoundedRead readBoundedFileHead(const QString& path, qint64 maxBytes);

// At most the last `maxBytes` bytes of a file of any size; `offset` tells where
// they start.
BoundedRead readBoundedFileTail(const QString& path, qint64 maxBytes);

// The whole file `name` inside `folder`, never following a symbolic link in
// `name` (so a link cannot lead out of the folder); `name` is relative and may
// hold several components, but no "." or ".." ones. Refused as tooLarge above
// `maxBytes`.
BoundedRead readBoundedFileInFolder(const QString& folder, const QString& name, qint64 maxBytes);

} // namespace vantle
