#pragma once

#include <QString>

#include <optional>

namespace vantle {

// Which file a path led to: a file replaced under the same name is another one.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// One state of a file as stat tells it. Any write moves the change time, even
// one that puts back the old modification time and size.
struct FileStamp {
    FileIdentity identity;
    qint64 modifiedNs = 0; // nanoseconds since the epoch
    qint64 changedNs = 0;
    qint64 size = 0;
    bool operator==(const FileStamp&) const = default;
};

// The time now on the clock the stamps are taken from, in their units.
qint64 fileTimeNowNs();

// The stamp of what `path` leads to (links followed); none when nothing is there.
std::optional<FileStamp> fileStamp(const QString& path);

} // namespace vantle
