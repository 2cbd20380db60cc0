#pragma once

#include <QStringList>

namespace vantle {

// Turns successive whole-text reads of a terminal that can only be read as a
// whole (a cmux surface, a terminal application's tab) into new lines. A read
// reports what follows its longest overlap with the end of the previous read
// (or, when longer, the beginning it shares with it), so a full scrollback
// that keeps scrolling still streams and a line changed in place comes again
// alone; a read that overlaps nothing (the screen was cleared or redrawn)
// reports its visible lines once.
class PolledText {
public:
    // The lines a terminal shows at once, reported when a read does not overlap.
    static constexpr qsizetype kVisibleLines = 60;

    // Makes `lines` the previous read without reporting them (the backfill).
    void reset(QStringList lines) { previous_ = std::move(lines); }
    // The clean lines of a new read; gives the lines to report.
    QStringList next(const QStringList& lines);

    const QStringList& previous() const { return previous_; }

    // A source's text as clean lines: split at line feeds, each cleaned,
    // the empty ones left out.
    static QStringList cleanLines(const QString& text);

private:
    QStringList previous_;
};

} // namespace vantle
