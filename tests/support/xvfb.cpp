#include "support/xvfb.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTest>

namespace vantle::test {
namespace {

// Whether any X server holds display `number`: its lock, its socket file, or
// its socket's abstract name, which outlives both when a server that lost
// them (another server's start removes the file of one it races) runs on.
bool displayTaken(int number) {
    const QString name = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
    if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) || QFile::exists(name))
        return true;
    QFile sockets(QStringLiteral("/proc/net/unix"));
    if (!sockets.open(QIODevice::ReadOnly))
        return false;
    const QByteArray abstractName = "@" + name.toUtf8();
    for (const QByteArray& line : sockets.readAll().split('\n'))
        if (line.endsWith(abstractName))
            return true;
    return false;
}

} // namespace

QString startXvfb(QProcess& xvfb, const QString& size) {
    // A display number far above those picked from 0 upwards (-displayfd
    // alone, and a desktop's): servers that start beside each other from
    // the same low numbers race for them, and a client may reach the other.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int number = QRandomGenerator::global()->bounded(1000, 30000);
        if (displayTaken(number))
            continue;
        // -displayfd: the server writes the number once it takes clients.
        // -noreset: by default the server resets when its last client
        // leaves, and closes a client that connects meanwhile (a program
        // starting while a probe such as xdotool has just left).
        xvfb.start("Xvfb", {":" + QString::number(number), "-displayfd", "1", "-noreset", "-screen",
                            "0", size + "x24", "-nolisten", "tcp"});
        if (!xvfb.waitForStarted(10000))
            return {};
        QByteArray said;
        (void)QTest::qWaitFor(
            [&] {
                said += xvfb.readAllStandardOutput();
                return said.contains('\n') || xvfb.state() == QProcess::NotRunning;
            },
            30000);
        if (said.trimmed() == QByteArray::number(number))
            return ":" + QString::number(number);
        // Taken meanwhile, or the server did not start: another number.
        xvfb.kill();
        xvfb.waitForFinished(5000);
    }
    return {};
}

} // namespace vantle::test
