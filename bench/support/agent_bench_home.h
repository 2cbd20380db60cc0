#pragma once

#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

namespace vantle {

// Points HOME and the XDG folders of this process (and so of the agent it
// starts) into `home`, so a bench never touches the user's files.
inline void useBenchHome(const QTemporaryDir& home) {
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
}

// A loopback port free at this moment, for the agent's --port.
inline quint16 freeLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace vantle
