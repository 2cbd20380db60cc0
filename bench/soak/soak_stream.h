#pragma once

// What a phone could see of one fake agent's numbered output, judged byte by
// byte against the stream the agent wrote ("line <name> <n>\r\n" for n = 1,
// 2, ...): a phone places each chunk by its number, so the chunks' bytes in
// that order must continue where the ones before stopped, except where a skip
// notice stands in for output the phone was too slow for. Each chunk must
// come once, its number above every one before (a phone that got a session
// live before it asked is replayed the chunks below the first it got: those
// rise on their own): a number again (with any bytes) or behind a higher one,
// a line twice, a line older than one already
// shown, a gap no notice names, a notice that does not read as one or bytes
// that are no part of the stream all count against the agent.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vantle::soak {

// One "output_chunk" as it reached the phone.
struct ChunkArrival {
    quint64 sequence = 0;
    QByteArray data;
};

// A notice that output was skipped: "[<n> lines skipped: ...]" or the same
// with bytes; "[output skipped: ...]" where no one could tell how much (its
// count is 0): the lines up to where the stream goes on after it.
struct SkipNotice {
    enum class Unit { lines, bytes, unknown };
    qint64 count = 0;
    Unit unit = Unit::lines;
    qsizetype begin = 0; // where in the chunk it stands, its own line breaks included
    qsizetype end = 0;
};

// The notices in a chunk, in order, and whether the text held something that
// says "skipped" but reads as no notice.
struct SkipNotices {
    std::vector<SkipNotice> notices;
    bool malformed = false;
};
SkipNotices findSkipNotices(const QByteArray& data);

// What a phone could see of some output, added up over its streams.
struct OutputFigures {
    qint64 streams = 0;   // sessions' outputs judged
    qint64 expected = 0;  // lines from the first to the last the agent wrote by then
    qint64 received = 0;  // of these, the ones whose end reached the phone
    qint64 skipped = 0;   // named by skip notices
    qint64 lost = 0;      // neither received nor named skipped
    qint64 twice = 0;     // line ends that came again
    qint64 outOfOrder = 0;   // lines that came after a newer one
    qint64 chunksTwice = 0;    // chunks whose number came before with other bytes
    qint64 chunksRepeated = 0; // chunks that came again, same number and bytes
    qint64 chunksBehind = 0;   // chunks that arrived after a higher number
    qint64 badNotices = 0;
    qint64 garbled = 0;      // pieces of chunks that are no part of the stream
    qint64 historyShort = 0; // lines written before the ask that the replay did not reach back to
    OutputFigures& operator+=(const OutputFigures& other);
    bool failed() const {
        return lost || twice || outOfOrder || chunksTwice || chunksRepeated || chunksBehind ||
               badNotices || garbled || historyShort;
    }
};

struct OutputVerdict : OutputFigures {
    qint64 firstLine = 0; // the oldest line that reached the phone, 0 for none
    qint64 lastLine = 0;  // the newest the phone has in place or named skipped
    QStringList problems; // the first few, in words
};

// `written`: how many lines the agent had written by the time judged (all of
// them for an agent that exited); `writtenBeforeAsk`: how many it had written
// when history was asked for. The replay must reach back `historyLines` lines
// from there (or to the first).
OutputVerdict checkOutput(const std::vector<ChunkArrival>& arrivals, const QString& name,
                          qint64 written, qint64 writtenBeforeAsk, qint64 historyLines);

} // namespace vantle::soak
