#include "soak_ledger.h"

#include <QFile>
#include <QRegularExpression>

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

StreamVerdict checkStream(const std::map<quint64, QByteArray>& chunks, const QString& name) {
    StreamVerdict verdict;
    if (chunks.empty())
        return verdict;
    QByteArray stream;
    quint64 expected = chunks.begin()->first;
    for (const auto& [sequence, data] : chunks) {
        verdict.missingChunks += qint64(sequence - expected);
        expected = sequence + 1;
        stream += data;
    }
    // A line cut by a missing chunk does not match, so it counts as missing too.
    static const QRegularExpression pattern(QStringLiteral("line (\\S+) (\\d+)\\r\\n"));
    QSet<qint64> seen;
    auto it = pattern.globalMatch(QString::fromLatin1(stream));
    while (it.hasNext()) {
        const auto match = it.next();
        if (match.captured(1) != name)
            continue;
        const qint64 number = match.captured(2).toLongLong();
        seen.insert(number);
        verdict.firstLine = verdict.firstLine == 0 ? number : std::min(verdict.firstLine, number);
        verdict.lastLine = std::max(verdict.lastLine, number);
    }
    if (seen.isEmpty())
        return verdict;
    verdict.linesChecked = verdict.lastLine - verdict.firstLine + 1;
    verdict.missingLines = verdict.linesChecked - seen.size();
    return verdict;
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

bool runningFromTranscript(const QList<AgentNote>& notes, double since, double at, double active,
                           double visit) {
    const AgentNote* lastState = nullptr;
    const AgentNote* lastWrite = nullptr;
    for (const AgentNote& note : notes) {
        if (note.at > at)
            break;
        if (note.kind == QLatin1String("state"))
            lastState = &note;
        else if (note.kind == QLatin1String("chat"))
            lastWrite = &note;
    }
    // Only a turn that ended, and only a change the phone saw after that.
    if (!lastState || lastState->value != QLatin1String("idle") || since < lastState->at ||
        !lastWrite)
        return false;
    return since <= lastWrite->at + active && at < lastWrite->at + active + visit;
}

QStringList expectedChat(const QList<AgentNote>& notes, double at, double settle) {
    QStringList texts;
    for (const AgentNote& note : notes)
        if (note.kind == QLatin1String("chat") && note.at <= at - settle)
            texts.append(note.value);
    return texts;
}

} // namespace vantle::soak
