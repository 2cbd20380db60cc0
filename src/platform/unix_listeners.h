#pragma once

#include <QStringList>
#include <QtGlobal>

namespace vantle {

// The paths of the Unix sockets a process listens on (a server's own
// socket), read from the kernel. Empty when there are none or the process
// cannot be read. Reads /proc: call off the main thread.
QStringList listeningUnixSockets(qint32 pid);

} // namespace vantle
