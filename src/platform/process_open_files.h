#pragma once

#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace vantle {

// The paths of the files a process holds open, in descriptor order; files
// removed since they were opened are left out. Absent when the process cannot
// be read (gone, another user's, or no such facility here).
std::optional<QStringList> processOpenFiles(qint32 pid);

// The same for a process and those it started, the nearest first: an agent
// started through a launcher (a Node script) holds its files in a child.
// Absent when `pid` itself cannot be read.
std::optional<QStringList> processTreeOpenFiles(qint32 pid);

// The paths of the Unix sockets a process listens on (a server's own
// socket). Empty when there are none or the process cannot be read.
QStringList listeningUnixSockets(qint32 pid);

} // namespace vantle
