#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace vantle::RunningAgent {

// What the running agent tells a second start through its lock file: the
// port it serves phones on (or waits for) and the service unit that runs it.
struct Facts {
    std::optional<quint16> port;
    bool listening = false;
    QString unit; // empty: not started by the service manager
    // The socket it takes commands on: `vantle-agent pairing` finds it here
    // whatever its own shell's XDG_RUNTIME_DIR or HOME spelling.
    QString socket{};
    bool operator==(const Facts&) const = default;
};

QByteArray note(const Facts& facts);
// Reads a note; lines it does not know, or with bad values, are dropped.
Facts parse(const QByteArray& note);

// The longest path a local socket can have (without its final NUL).
constexpr qsizetype kMaxSocketPath = 107;

// The unit this process runs in, from its /proc/self/cgroup text, when the
// service manager started it (`startedAsService`: INVOCATION_ID is set).
QString serviceUnit(const QByteArray& cgroup, bool startedAsService);

// What a second start says: which port the running agent serves and how to
// stop it. Each line without its prefix.
QStringList alreadyRunningLines(std::optional<qint64> pid, const Facts& facts);

} // namespace vantle::RunningAgent
