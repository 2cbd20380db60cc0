#pragma once

#include "platform/file_stamp.h"

#include <QList>
#include <QString>

#include <string_view>

namespace vantle {

// One entry of a folder, from one directory read and one stat.
struct FolderEntry {
    QString name;
    bool regularFile = false; // both after following a symbolic link
    bool folder = false;
    qint64 modifiedMs = 0; // milliseconds since the epoch
    qint64 size = 0;
    FileStamp stamp;
};

// The entries of a folder, "." and ".." left out, in the order the file system
// gives them; empty when the folder cannot be read. An entry that vanishes
// while the folder is read, or a link that leads nowhere, is left out. Made
// for folders read again and again (the transcripts of every project): a
// QDir listing costs several times as much per file.
// Only the entries whose name ends with `nameEnd` when it is not empty: the
// others cost no stat.
QList<FolderEntry> listFolder(const QString& path, std::string_view nameEnd = {});

} // namespace vantle
