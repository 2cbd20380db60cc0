#include "launcher/running_agent.h"

#include <QFile>
#include <QList>

#include <algorithm>

namespace vantle::RunningAgent {

QByteArray note(const Facts& facts) {
    QByteArray text;
    if (facts.port)
        text += "port " + QByteArray::number(*facts.port) + '\n' + "listening " +
                (facts.listening ? "yes" : "no") + '\n';
    if (!facts.unit.isEmpty())
        text += "unit " + facts.unit.toUtf8() + '\n';
    if (!facts.socket.isEmpty())
        text += "socket " + QFile::encodeName(facts.socket) + '\n';
    return text;
}

Facts parse(const QByteArray& note) {
    Facts facts;
    for (const QByteArray& line : note.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space <= 0)
            continue;
        const QByteArray key = line.left(space);
        const QByteArray value = line.mid(space + 1).trimmed();
        if (key == "port") {
            bool ok = false;
            const uint port = value.toUInt(&ok);
            if (ok && port > 0 && port <= 65535)
                facts.port = quint16(port);
        } else if (key == "listening") {
            facts.listening = value == "yes";
        } else if (key == "unit") {
            // A unit name as systemctl takes it, nothing a terminal would act on.
            const bool plain = !value.isEmpty() && value.size() <= 128 &&
                               std::all_of(value.begin(), value.end(), [](char c) {
                                   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                          (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                                          c == '.' || c == '@';
                               });
            if (plain)
                facts.unit = QString::fromLatin1(value);
        } else if (key == "socket") {
            // An absolute path that fits a socket's address, nothing a
            // terminal would act on; whose socket it is, is checked on connect.
            const bool path = value.startsWith('/') && value.size() <= kMaxSocketPath &&
                              std::none_of(value.begin(), value.end(), [](char c) {
                                  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
                              });
            const QString decoded = QFile::decodeName(value);
            if (path && QFile::encodeName(decoded) == value)
                facts.socket = decoded;
        }
    }
    return facts;
}

QString serviceUnit(const QByteArray& cgroup, bool startedAsService) {
    if (!startedAsService)
        return {};
    // The unified hierarchy's line ("0::/user.slice/…/app.slice/x.service").
    for (const QByteArray& line : cgroup.split('\n')) {
        if (!line.startsWith("0::"))
            continue;
        const QByteArray last = line.mid(line.lastIndexOf('/') + 1).trimmed();
        if (last.endsWith(".service") && last.size() > 8)
            return parse("unit " + last).unit;
    }
    return {};
}

QStringList alreadyRunningLines(std::optional<qint64> pid, const Facts& facts) {
    QString first = pid ? QStringLiteral("Vantle is already running (pid %1)").arg(*pid)
                        : QStringLiteral("Vantle is already running");
    if (facts.port && facts.listening)
        first += QStringLiteral(", listening for phones on port %1").arg(*facts.port);
    else if (facts.port)
        first +=
            QStringLiteral(", waiting for port %1, which another program holds").arg(*facts.port);
    QString stop;
    if (!facts.unit.isEmpty()) {
        QString unit = facts.unit;
        if (unit.endsWith(QLatin1String(".service")))
            unit.chop(8);
        stop = QStringLiteral("to stop it: systemctl --user stop %1").arg(unit);
    } else if (pid) {
        stop = QStringLiteral("to stop it: Ctrl-C in its terminal, or kill %1").arg(*pid);
    }
    QStringList lines{first};
    if (!stop.isEmpty())
        lines << stop;
    return lines;
}

} // namespace vantle::RunningAgent
