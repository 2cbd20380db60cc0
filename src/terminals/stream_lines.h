#pragma once

#include "terminals/held_line.h"

#include <QString>
#include <QStringList>

namespace vantle {

// Turns a stream of terminal output (text as it arrives, in pieces of any
// size) into the lines the terminal shows, each once and clean. A line
// counts once it ends; until then it is held, and reported early only when
// it stays the same for a while (a prompt waiting for input). Within a line,
// carriage returns, backspaces, cursor moves along the line and line erases
// rewrite it as the terminal would, so a progress bar or a command typed key
// by key arrives as its final text. A move to another row ends the line. A
// line longer than kLongestLine goes out in pieces as it comes, the pieces
// not ended, so that they join back into the one line.
// Pure: no I/O, no clock.
class StreamLines {
public:
    // A line longer than this goes out in pieces of this length.
    static constexpr qsizetype kLongestLine = 64 * 1024;
    // An escape sequence longer than this is dropped unread.
    static constexpr qsizetype kLongestEscape = 4096;

    // One piece of output: a whole line, or part of a long one.
    struct Piece {
        QString text;
        bool ended = true;
        bool operator==(const Piece&) const = default;
    };

    // The text that came at `nowMs` (possibly none); gives what to report.
    QList<Piece> feedPieces(const QString& text, qint64 nowMs);
    // The same, the texts alone.
    QStringList feed(const QString& text, qint64 nowMs);

private:
    void put(QChar c);
    void controlSequence(QList<Piece>& out);
    void endLine(QList<Piece>& out);
    void cutLine(QList<Piece>& out);

    QString line_;
    qsizetype column_ = 0;
    QString escape_; // an escape sequence begun and not yet complete
    bool cut_ = false; // the line's first pieces went out already
    HeldLine held_;
};

} // namespace vantle
