#include "phone/waiting_output.h"

#include "phone/phone_log.h"

#include <algorithm>

namespace vantle {

bool WaitingOutput::add(const OutputChunk& chunk, bool phoneMidLine) {
    auto found = sessions_.find(chunk.sessionID);
    if (found == sessions_.end()) {
        found = sessions_.insert(chunk.sessionID, Session{});
        found->midLine = phoneMidLine;
        order_.append(chunk.sessionID);
    }
    Session& session = *found;
    session.data += chunk.data;
    session.marks.append(Mark{session.data.size(), chunk.sequence, chunk.stream, chunk.timestamp});
    bytes_ += chunk.data.size();
    // The newest output stays; what the phone missed can be asked of history.
    if (session.data.size() <= kSessionBytes)
        return false;
    const bool started = !session.skipped;
    skipOldest(session);
    return started;
}

void WaitingOutput::skipOldest(Session& session) {
    QByteArray& data = session.data;
    const qsizetype need = data.size() - kSessionBytes / 2;
    Skipped skipped = session.skipped.value_or(Skipped{});
    qsizetype from = 0;
    if (!session.skipped && session.midLine) {
        // The phone has the start of a line: it gets the line's end first.
        const qsizetype end = data.indexOf('\n');
        if (end >= 0 && end < need) {
            session.lead = data.left(end + 1);
            from = end + 1;
        } else {
            skipped.inBytes = true;
            skipped.breakFirst = true;
        }
    }
    qsizetype to = std::max(from + 1, need);
    const qsizetype lineEnd = skipped.inBytes ? -1 : data.indexOf('\n', to - 1);
    if (lineEnd >= 0) {
        to = lineEnd + 1;
    } else {
        // One line longer than what is held: it is cut, at a character's start.
        skipped.inBytes = true;
        while (to < data.size() && (uchar(data.at(to)) & 0xC0) == 0x80)
            ++to;
    }
    skipped.lines += data.mid(from, to - from).count('\n');
    skipped.bytes += to - from;
    // The notice takes the number of the chunk it ends in: the rest of that
    // chunk leaves with it, the chunks after keep their own.
    const auto last = std::lower_bound(session.marks.begin(), session.marks.end(), to,
                                       [](const Mark& mark, qsizetype at) { return mark.end < at; });
    skipped.last = last->sequence;
    skipped.timestamp = last->timestamp;
    session.skipped = skipped;
    data.remove(0, to);
    bytes_ -= to - from;
    session.marks.erase(session.marks.begin(), last);
    for (Mark& mark : session.marks)
        mark.end -= to;
    if (!session.marks.isEmpty() && session.marks.first().end == 0)
        session.marks.removeFirst();
    session.midLine = false;
}

QByteArray WaitingOutput::takeFront(Session& session, qsizetype length, int marks) {
    QByteArray front = session.data.left(length);
    session.data.remove(0, length);
    session.marks.erase(session.marks.begin(), session.marks.begin() + marks);
    for (Mark& mark : session.marks)
        mark.end -= length;
    return front;
}

std::optional<OutputChunk> WaitingOutput::take(const QSet<QUuid>& paused) {
    const auto next = std::find_if(order_.begin(), order_.end(),
                                   [&](const QUuid& id) { return !paused.contains(id); });
    if (next == order_.end())
        return std::nullopt;
    const QUuid sessionID = *next;
    order_.erase(next);
    Session& session = sessions_[sessionID];
    OutputChunk chunk;
    chunk.id = QUuid::createUuid();
    chunk.sessionID = sessionID;
    if (session.skipped) {
        const Skipped skipped = *session.skipped;
        chunk.sequence = skipped.last;
        chunk.timestamp = skipped.timestamp;
        bytes_ -= session.lead.size();
        chunk.data = std::exchange(session.lead, {}) + skipNotice(skipped);
        qCDebug(lcPhone) << (skipped.inBytes ? skipped.bytes : skipped.lines)
                         << (skipped.inBytes ? "bytes" : "lines")
                         << "of output skipped for a phone behind";
        // What is left of the chunk the cut ended in goes with the notice.
        if (!session.marks.isEmpty() && session.marks.first().sequence == skipped.last) {
            const QByteArray rest = takeFront(session, session.marks.first().end, 1);
            bytes_ -= rest.size();
            chunk.data += rest;
        }
        session.skipped.reset();
    } else {
        qsizetype length = session.marks.first().end;
        int count = 1;
        const OutputChunk::StreamKind stream = session.marks.first().stream;
        while (count < session.marks.size() && session.marks[count].stream == stream &&
               session.marks[count].end <= kMergedBytes) {
            length = session.marks[count].end;
            ++count;
        }
        const Mark newest = session.marks[count - 1];
        chunk.sequence = newest.sequence;
        chunk.stream = stream;
        chunk.timestamp = newest.timestamp;
        chunk.data = takeFront(session, length, count);
        bytes_ -= length;
    }
    session.midLine = !chunk.data.endsWith('\n');
    if (session.marks.isEmpty() && !session.skipped)
        sessions_.remove(sessionID);
    else
        order_.append(sessionID);
    return chunk;
}

QByteArray WaitingOutput::skipNotice(const Skipped& skipped) {
    const QString text =
        skipped.inBytes
            ? QStringLiteral("[%1 bytes skipped: output came faster than this phone took it]\n")
                  .arg(skipped.bytes)
            : QStringLiteral("[%1 lines skipped: output came faster than this phone took it]\n")
                  .arg(skipped.lines);
    return (skipped.breakFirst ? QByteArray("\n") : QByteArray()) + text.toUtf8();
}

} // namespace vantle
