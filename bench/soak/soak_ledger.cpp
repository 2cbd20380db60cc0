#include "soak_ledger.h"

#include <QFile>

#include <algorithm>

#include <time.h>

namespace vantle::soak {

double monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QList<AgentNote> readNotes(const QString& path) {
    QList<AgentNote> notes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return notes;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3)
            continue; // a line being written
        bool ok = false;
        const double at = fields[0].toDouble(&ok);
        if (!ok)
            continue;
        notes.append({at, QString::fromUtf8(fields[1]),
                      QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + 2))});
    }
    return notes;
}

qint64 linesWritten(const QList<AgentNote>& notes, double at) {
    qint64 lines = 0;
    for (const AgentNote& note : notes) {
        if (note.at > at)
            break;
        if (note.kind == QLatin1String("line") || note.kind == QLatin1String("exit"))
            lines = std::max(lines, note.value.toLongLong());
    }
    return lines;
}

std::optional<double> exitedAt(const QList<AgentNote>& notes) {
    if (!notes.isEmpty() && notes.last().kind == QLatin1String("exit"))
        return notes.last().at;
    return std::nullopt;
}

QSet<QString> acceptableStates(const QList<AgentNote>& notes, double at, double settle) {
    QSet<QString> states;
    QString settled;
    for (const AgentNote& note : notes) {
        if (note.kind != QLatin1String("state") || note.at > at)
            continue;
        if (note.at <= at - settle)
            settled = note.value;
        else
            states.insert(note.value);
    }
    if (settled.isEmpty())
        return {};
    states.insert(settled);
    return states;
}

StateFigures& StateFigures::operator+=(const StateFigures& other) {
    for (auto [into, from] :
         {std::pair{&entries, &other.entries}, std::pair{&judged, &other.judged},
          std::pair{&missing, &other.missing}, std::pair{&unexplained, &other.unexplained},
          std::pair{&afterEnd, &other.afterEnd}, std::pair{&endedMidRun, &other.endedMidRun},
          std::pair{&late, &other.late}})
        *into += *from;
    return *this;
}

StateVerdict checkStates(const QList<AgentNote>& notes, const std::vector<ShownState>& shown,
                         double from, double judgedAt, double settle, double limit) {
    StateVerdict verdict;
    verdict.entries = 1;
    const auto problem = [&verdict](const QString& text) {
        if (verdict.problems.size() < 6)
            verdict.problems.append(text);
    };
    std::vector<const AgentNote*> changes;
    for (const AgentNote& note : notes)
        if (note.kind == QLatin1String("state") &&
            (changes.empty() || changes.back()->value != note.value))
            changes.push_back(&note);
    const std::optional<double> exit = exitedAt(notes);
    // Placed by when the agent sent it, and timed by when it came: a phone
    // that reads late still reads in the agent's order, and a state read
    // late is not one the agent never made.
    const auto sent = [](const ShownState& state) { return state.sentAt.value_or(state.at); };

    // Where the phone stood at `from`: the change of the agent's it showed.
    QString base;
    for (const ShownState& state : shown)
        if (sent(state) <= from)
            base = state.state;
    qsizetype matched = -1; // the agent's last change the phone is known to have
    const QSet<QString> acceptable = acceptableStates(notes, from, settle);
    for (qsizetype i = 0; i < qsizetype(changes.size()) && changes[size_t(i)]->at <= from; ++i)
        if (changes[size_t(i)]->value == base || changes[size_t(i)]->at <= from - settle)
            matched = i;
    if (!acceptable.isEmpty() && !acceptable.contains(base) && !(exit && *exit <= from)) {
        ++verdict.unexplained;
        problem(QStringLiteral("showed \"%1\" at %2, its agent made it %3")
                    .arg(base)
                    .arg(from, 0, 'f', 3)
                    .arg(QStringList(acceptable.values()).join('/')));
    }

    for (const ShownState& state : shown) {
        if (sent(state) <= from)
            continue;
        if (state.state == QLatin1String("ended") && exit) {
            ++verdict.endedMidRun;
            problem(QStringLiteral("\"ended\" at %1 for an agent that finished at %2")
                        .arg(state.at, 0, 'f', 3)
                        .arg(*exit, 0, 'f', 3));
            continue;
        }
        if (state.state == QLatin1String("exited") && exit && sent(state) >= *exit)
            continue;
        // Back to where the agent stands, after a state it never had.
        if (matched >= 0 && changes[size_t(matched)]->value == state.state)
            continue;
        qsizetype next = matched + 1;
        while (next < qsizetype(changes.size()) &&
               (changes[size_t(next)]->value != state.state ||
                changes[size_t(next)]->at > sent(state)))
            ++next;
        if (next >= qsizetype(changes.size()) || changes[size_t(next)]->at > sent(state)) {
            if (exit && sent(state) >= *exit) {
                ++verdict.afterEnd;
                problem(QStringLiteral("\"%1\" at %2, after its agent exited at %3")
                            .arg(state.state)
                            .arg(state.at, 0, 'f', 3)
                            .arg(*exit, 0, 'f', 3));
            } else {
                ++verdict.unexplained;
                problem(QStringLiteral("\"%1\" at %2: no change of its agent's to it since %3")
                            .arg(state.state)
                            .arg(state.at, 0, 'f', 3)
                            .arg(matched >= 0 ? changes[size_t(matched)]->at : 0, 0, 'f', 3));
            }
            continue;
        }
        for (qsizetype skipped = matched + 1; skipped < next; ++skipped) {
            ++verdict.judged;
            ++verdict.missing;
            problem(QStringLiteral("\"%1\" noted at %2 never came")
                        .arg(changes[size_t(skipped)]->value)
                        .arg(changes[size_t(skipped)]->at, 0, 'f', 3));
        }
        const AgentNote& change = *changes[size_t(next)];
        ++verdict.judged;
        const double latency = state.at - change.at;
        verdict.latencies.push_back(latency);
        if (latency > limit) {
            ++verdict.late;
            problem(QStringLiteral("\"%1\" noted at %2 came %3 s later")
                        .arg(change.value)
                        .arg(change.at, 0, 'f', 3)
                        .arg(latency, 0, 'f', 1));
        }
        matched = next;
    }
    for (qsizetype rest = matched + 1; rest < qsizetype(changes.size()); ++rest) {
        const AgentNote& change = *changes[size_t(rest)];
        if (change.at <= from || change.at > judgedAt - settle)
            continue;
        ++verdict.judged;
        ++verdict.missing;
        problem(QStringLiteral("\"%1\" noted at %2 never came").arg(change.value).arg(change.at, 0, 'f', 3));
    }
    return verdict;
}

QStringList expectedChat(const QList<AgentNote>& notes, double at, double settle) {
    QStringList texts;
    for (const AgentNote& note : notes)
        if (note.kind == QLatin1String("chat") && note.at <= at - settle)
            texts.append(note.value);
    return texts;
}

} // namespace vantle::soak
