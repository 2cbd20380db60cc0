#pragma once

#include "terminals/held_line.h"

#include <QStringList>

namespace vantle {

// Turns successive whole-text reads of a terminal that can only be read as a
// whole (a multiplexer surface, a terminal application's tab) into new lines, each
// reported once. A read is lined up with the previous one where its first
// lines continue it (the text may have scrolled up by any number of lines);
// the previous lines below that run were redrawn or replaced, and as many of
// the new read's last lines stand in for them (a status line, a spinner, an
// input box). Only what grew beyond that is reported. The lines taken as
// redrawn are held back, and reported after all once they stay as they were
// while more lines appear below them: a status line that became output is
// late, never lost. The last line of a read is held too, as it may be half
// written. Held lines above the bottom lines that a change left as they were
// (an input box, a footer) are reported once the text stays still for
// kSettleMs: the end of a turn adds nothing below them.
class PolledText {
public:
    // The lines a terminal shows at once: redraws happen within them, so no
    // more lines than this are ever held back.
    static constexpr qsizetype kVisibleLines = 60;
    static constexpr qint64 kSettleMs = HeldLine::kStillMs;

    // Makes `lines` the previous read without reporting them (the backfill).
    void reset(QStringList lines) {
        previous_ = std::move(lines);
        heldBack_ = 0;
        panel_ = 0;
    }
    // The clean lines of a new read made at `nowMs` (a monotonic time in
    // milliseconds); gives the lines to report.
    QStringList next(const QStringList& lines, qint64 nowMs);

    const QStringList& previous() const { return previous_; }
    // Whether held lines have stayed still long enough: the same text read
    // now would report them.
    bool settleDue(qint64 nowMs) const {
        return heldBack_ > panel_ && nowMs - changedAt_ >= kSettleMs;
    }

    // A source's text as clean lines: split at line feeds, each cleaned,
    // the empty ones left out.
    static QStringList cleanLines(const QString& text);

private:
    QStringList previous_;
    qsizetype heldBack_ = 0; // the last lines of previous_ taken as redrawn, not reported
    qsizetype panel_ = 0;    // the last lines of previous_ that its change left as they were
    qint64 changedAt_ = 0;   // when previous_ was first read
};

} // namespace vantle
