#pragma once

// What the soak's fake agents did, from their logs, and what a phone must
// therefore have received.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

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

// How many numbered lines the agent had written by `at` (every one, from its
// "exit" note, once it exited by then).
qint64 linesWritten(const QList<AgentNote>& notes, double at);
// When the agent exited by itself, if it did.
std::optional<double> exitedAt(const QList<AgentNote>& notes);

// The states the phone may show at `at`: the last one the agent noted at
// least `settle` seconds before, and any it noted since. Empty when it noted
// none that early.
QSet<QString> acceptableStates(const QList<AgentNote>& notes, double at, double settle);

// A state a phone was sent for one entry, when it came and, if known, when
// the agent sent it.
struct ShownState {
    double at = 0;
    QString state;
    std::optional<double> sentAt{};
};

// Every change of state a phone was sent for an agent's entry, against the
// changes the agent noted: in the agent's order, none missing, none the agent
// did not make, none after its end but "exited", none later than the limit.
struct StateFigures {
    int entries = 0;     // agents' entries judged
    int judged = 0;      // changes the agent made that the phone had to get
    int missing = 0;     // of these, never sent
    int unexplained = 0; // sent, but no change of the agent's then, or out of its order
    int afterEnd = 0;    // sent after the agent exited, other than "exited"
    int endedMidRun = 0; // "ended" for an agent that finished by itself
    int late = 0;        // came later than the limit
    StateFigures& operator+=(const StateFigures& other);
    int failures() const { return missing + unexplained + afterEnd + endedMidRun + late; }
};
struct StateVerdict : StateFigures {
    std::vector<double> latencies;
    QStringList problems;
};
// `shown` from the first listing on; judged from `from` (the agent applies
// what a session did before it found the session only then) to `judgedAt`.
StateVerdict checkStates(const QList<AgentNote>& notes, const std::vector<ShownState>& shown,
                         double from, double judgedAt, double settle, double limit);

// The chat messages the agent wrote at least `settle` seconds before `at`.
QStringList expectedChat(const QList<AgentNote>& notes, double at, double settle);

} // namespace vantle::soak
