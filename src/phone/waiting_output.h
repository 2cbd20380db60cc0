#pragma once

#include "terminals/output_chunk.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QUuid>

#include <optional>

namespace vantle {

// Live output held for one phone whose connection is behind, per session and
// not yet sealed: consecutive chunks of a session are merged into few large
// ones, and past a bound the oldest of a session gives way to one line that
// says what was skipped. A chunk taken from here carries the number of the
// newest output it holds, so the numbers a phone sees keep rising and each
// covers everything since the one before.
class WaitingOutput {
public:
    // What one merged chunk holds at most, unless a single chunk is larger.
    static constexpr qsizetype kMergedBytes = 64 * 1024;
    // What one session may hold before its oldest output is skipped.
    static constexpr qsizetype kSessionBytes = 256 * 1024;

    // What was dropped of one session since it last sent.
    struct Skipped {
        quint64 first = 0;
        quint64 last = 0;
        qint64 lines = 0;
        QDateTime timestamp;
    };

    // Holds `chunk` behind what waits of its session. True when this made
    // output of the session skipped where none was before.
    bool add(const OutputChunk& chunk);
    // The next chunk to send: a session's skip line before its output, its
    // oldest merged piece otherwise; sessions take turns, the one waiting
    // longest first. Nothing when empty.
    std::optional<OutputChunk> take();

    bool isEmpty() const { return order_.isEmpty(); }
    bool holds(const QUuid& sessionID) const { return sessions_.contains(sessionID); }
    // Output bytes held, over every session.
    qsizetype bytes() const { return bytes_; }

    // The line that stands in for skipped output.
    static QByteArray skipLine(const Skipped& skipped);

private:
    struct Piece {
        quint64 last = 0;
        QByteArray data;
        qint64 lines = 0;
        quint64 first = 0;
        OutputChunk::StreamKind stream = OutputChunk::StreamKind::stdout;
        QDateTime timestamp;
    };
    struct Session {
        QList<Piece> pieces;
        qsizetype bytes = 0;
        std::optional<Skipped> skipped;
    };

    QHash<QUuid, Session> sessions_;
    QList<QUuid> order_;
    qsizetype bytes_ = 0;
};

} // namespace vantle
