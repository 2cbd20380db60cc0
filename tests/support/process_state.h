#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace vantle::test {

// Fields of /proc/PID/stat after the program's name (state first); empty when
// the process is gone.
inline QList<QByteArray> statFields(int pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

// The process's state letter, 0 when it is gone.
inline char processState(int pid) {
    const QList<QByteArray> fields = statFields(pid);
    return fields.isEmpty() || fields[0].isEmpty() ? 0 : fields[0][0];
}

// Killed counts as ended even before whoever inherited it reaps it: the
// process here that takes orphans reaps them slowly.
inline bool processRuns(int pid) {
    const char state = processState(pid);
    return state != 0 && state != 'Z';
}

// Whether the process's group holds its terminal's foreground.
inline bool inForeground(int pid) {
    // state, ppid, pgrp, session, tty_nr, tpgid
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 5 && fields[2] == fields[5];
}

} // namespace vantle::test
