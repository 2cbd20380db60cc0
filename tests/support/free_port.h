#pragma once

#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QRandomGenerator>
#include <QTcpServer>

#include <algorithm>

namespace vantle::test {

// A port free at this moment on every address, as the agent listens (one free
// on 127.0.0.1 alone may be held over ::1), for a program started next to
// bind. It is picked outside the range the kernel hands to outgoing
// connections: any connection on a busy machine may take a port from that
// range before the program binds it, and the program then cannot listen.
inline quint16 freePort() {
    int first = 32768;
    int last = 60999;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
        if (bounds.size() == 2 && bounds[0].toInt() > 0 && bounds[1].toInt() >= bounds[0].toInt()) {
            first = bounds[0].toInt();
            last = bounds[1].toInt();
        }
    }
    // Unprivileged ports below the range, then those above it.
    const int below = std::max(0, first - 1024);
    const int above = std::max(0, 65535 - last);
    for (int attempt = 0; attempt < 200 && below + above > 0; ++attempt) {
        const int pick = int(QRandomGenerator::global()->bounded(below + above));
        const auto port = quint16(pick < below ? 1024 + pick : last + 1 + (pick - below));
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, port))
            return port;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

} // namespace vantle::test
