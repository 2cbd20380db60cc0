#pragma once

#include "terminals/output_chunk.h"
#include "terminals/screen_limits.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <optional>

namespace vantle {

// Live output held for one phone whose connection does not take it as fast
// as it comes, per session and not yet sealed. Consecutive chunks of a
// session leave merged into few large ones; past a bound the oldest output of
// a session gives way to one notice that says what was skipped. A cut falls
// only at line ends, so the notice stands on a line of its own and every line
// around it is whole; only a line longer than what is held is cut, and then
// the notice counts bytes and begins with a line end. A chunk taken from here
// carries the number of the newest output it holds, so the numbers a phone
// sees keep rising and each covers everything since the one before.
class WaitingOutput {
public:
    // What one merged chunk holds at most, unless a single chunk is larger.
    static constexpr qsizetype kMergedBytes = screen_limits::kMostChunkBytes;
    // What one session may hold before its oldest output is skipped. A skip
    // lets go of half of it at once, so that notices come seldom.
    static constexpr qsizetype kSessionBytes = 2 * 1024 * 1024;

    // What was dropped of one session since it last sent.
    struct Skipped {
        quint64 last = 0;
        qint64 lines = 0;
        qint64 bytes = 0;
        bool inBytes = false;    // a line was cut: the count is of bytes
        bool breakFirst = false; // the phone's line was cut: the notice begins a line
        QDateTime timestamp;
    };

    // Holds `chunk` behind what waits of its session; `phoneMidLine` says
    // whether what the phone last got of this session ended inside a line
    // (asked only when the session holds nothing yet). True when this made
    // output of the session skipped where none was before.
    bool add(const OutputChunk& chunk, bool phoneMidLine = false);
    // The next chunk to send: a session's notice (after the end of the line
    // the phone has begun) before its output, its oldest merged piece
    // otherwise; sessions take turns, the one waiting longest first. Sessions
    // in `paused` are passed over. Nothing when nothing is left to take.
    std::optional<OutputChunk> take(const QSet<QUuid>& paused = {});

    bool isEmpty() const { return order_.isEmpty(); }
    bool holds(const QUuid& sessionID) const { return sessions_.contains(sessionID); }
    // Output bytes held, over every session.
    qsizetype bytes() const { return bytes_; }

    // The text that stands in for skipped output.
    static QByteArray skipNotice(const Skipped& skipped);

private:
    // Where one chunk's bytes end in the held data.
    struct Mark {
        qsizetype end = 0;
        quint64 sequence = 0;
        OutputChunk::StreamKind stream = OutputChunk::StreamKind::stdout;
        QDateTime timestamp;
    };
    struct Session {
        QByteArray data;
        QList<Mark> marks;
        QByteArray lead; // the rest of the phone's line, sent before the notice
        std::optional<Skipped> skipped;
        bool midLine = false; // the phone's view at data's front is inside a line
    };

    // Lets go of the oldest output of `session`, down to half the bound.
    void skipOldest(Session& session);
    // Takes the first `length` bytes of the held data (a whole number of marks).
    QByteArray takeFront(Session& session, qsizetype length, int marks);

    QHash<QUuid, Session> sessions_;
    QList<QUuid> order_;
    qsizetype bytes_ = 0;
};

} // namespace vantle
