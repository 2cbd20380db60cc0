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

    qint64 size() const { return stamp_.size; }
    const FileIdentity& identity() const { return stamp_.identity; }
    // When the file's contents last changed, in nanoseconds since the epoch.
    qint64 modifiedNs() const { return stamp_.modifiedNs; }
    // The whole stamp of the opened file, change time included.
    const FileStamp& stamp() const { return stamp_; }

    // Up to `length` bytes from `offset`; fewer at the end of the file, absent
    // on a read error.
    std::optional<QByteArray> read(qint64 offset, qint64 length) const;

private:
    OpenedFile(int fd, const FileStamp& stamp) : fd_(fd), stamp_(stamp) {}

    int fd_ = -1;
    FileStamp stamp_;
};

} // namespace vantle
