#pragma once

// What the soak's fake agents did, from their logs, and what a phone must
// therefore have received.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <map>

namespace vantle::soak {

// Seconds on the monotonic clock the fake agents note their times with.
double monotonicNow();

// One line of a fake agent's log: "<seconds> <kind> <value>".
struct AgentNote {
    double at = 0;
    QString kind; // "chat", "state", "hook" (its run time) or "exit"
    QString value;
};
QList<AgentNote> readNotes(const QString& path);

// A session's output as one phone received it: chunks by sequence, where a
// replayed chunk and the same chunk live count once.
struct StreamVerdict {
    qint64 missingChunks = 0; // sequence numbers absent between the first and the last
    qint64 linesChecked = 0;  // "line <name> <n>" from the first seen to the last
    qint64 missingLines = 0;
    qint64 firstLine = 0;
    qint64 lastLine = 0;
};
StreamVerdict checkStream(const std::map<quint64, QByteArray>& chunks, const QString& name);

// The states the phone may show at `at`: the last one the agent noted at
// least `settle` seconds before, and any it noted since. Empty when it noted
// none that early.
QSet<QString> acceptableStates(const QList<AgentNote>& notes, double at, double settle);

// Whether "running" that the phone shows at `at`, since `since`, after the
// agent's turn ended, is the agent reading transcript activity as work: a
// transcript written less than 4 s before the screen pass visits a session
// marks it running, and the idle that follows within 1.5 s of a mark is
// smoothed into "running". So a write just before the turn's end brings
// "running" back after the hook's "idle", until the pass's next visit.
// `active` is how long after the agent's last write (its last chat note) that
// "running" may start; `visit` how much later still the pass may correct it.
bool runningFromTranscript(const QList<AgentNote>& notes, double since, double at, double active,
                           double visit);

// The chat messages the agent wrote at least `settle` seconds before `at`.
QStringList expectedChat(const QList<AgentNote>& notes, double at, double settle);

} // namespace vantle::soak
