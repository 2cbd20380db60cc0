#pragma once

#include "platform/file_stamp.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vantle {

// A regular file opened for reading at given positions. Size and identity are
// taken from the opened descriptor, so they describe the file that is read even
// when the path is replaced meanwhile. Closed when destroyed; movable only.
class OpenedFile {
public:
    // Absent when nothing readable is there or it is not a regular file (a FIFO
    // or device never blocks the open).
    static std::optional<OpenedFile> open(const QString& path);

    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&& other) noexcept;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile();

    qint64 size() const { return size_; }
    const FileIdentity& identity() const { return identity_; }
    // When the file's contents last changed, in nanoseconds since the epoch.
    qint64 modifiedNs() const { return modifiedNs_; }

    // Up to `length` bytes from `offset`; fewer at the end of the file, absent
    // on a read error.
    std::optional<QByteArray> read(qint64 offset, qint64 length) const;

private:
    OpenedFile(int fd, qint64 size, FileIdentity identity, qint64 modifiedNs)
        : fd_(fd), size_(size), identity_(identity), modifiedNs_(modifiedNs) {}

    int fd_ = -1;
    qint64 size_ = 0;
    FileIdentity identity_;
    qint64 modifiedNs_ = 0;
};

} // namespace vantle
