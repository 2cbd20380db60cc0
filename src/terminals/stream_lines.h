#pragma once

#include "terminals/held_line.h"
#include "terminals/line_reader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vantle {

// Turns a stream of terminal output (bytes as they arrive, in pieces of any
// size) into the lines the terminal shows, each once and clean, read by a
// LineReader. A line counts once it ends; until then it is held, and
// reported early only when it stays the same for a while (a prompt waiting
// for input); ended as it went out, it is not reported again, and extended
// (the answer typed after a question) only its rest is. A line longer than
// screen_limits::kLongestLine goes out in pieces as it comes, the pieces not
// ended, so that they join back into the one line. Pure: no I/O, no clock.
class StreamLines {
public:
    // One piece of output: a whole line, or part of a long one.
    struct Piece {
        QString text;
        bool ended = true;
        bool operator==(const Piece&) const = default;
    };

    // The output that came at `nowMs` (possibly none); gives what to report.
    QList<Piece> feedPieces(const QByteArray& bytes, qint64 nowMs);
    // The same for text, read as its UTF-8 bytes; the texts alone.
    QStringList feed(const QString& text, qint64 nowMs);

private:
    LineReader reader_;
    QList<LineReader::Piece> read_; // reused between feeds
    HeldLine held_;
};

} // namespace vantle
