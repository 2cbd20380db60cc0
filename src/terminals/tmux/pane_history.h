#pragma once

#include "terminals/held_line.h"
#include "terminals/polled_text.h"

#include <QStringList>

#include <optional>

namespace vantle {

// Where a tmux pane stood at one read, as tmux reports it.
struct PanePosition {
    qint64 historySize = 0;
    qint64 historyLimit = 0;
    qint64 cursorY = 0;
    qint64 height = 0;
    qint64 width = 0;
    bool alternate = false;

    // The format that display-message prints for parse().
    static QString format();
    // One line of that format; nothing for anything else.
    static std::optional<PanePosition> parse(const QString& line);
    // The row of the cursor counted from the oldest history row.
    qint64 cursorRow() const { return historySize + cursorY; }
    bool operator==(const PanePosition&) const = default;
};

// One read of a pane: its position and the rows from the asked start (a
// capture-pane -S row, clamped by tmux to the oldest history row) to the
// bottom of the screen, taken by one tmux run so that nothing moves between.
struct PaneRead {
    PanePosition at;
    qint64 start = 0;
    QStringList rows;
    // Where the pane stood once the rows were taken, when asked: a user's
    // hook that waits (run-shell) lets the pane move between the commands
    // of one run.
    std::optional<PanePosition> after;

    // The output of "display-message -p format ; capture-pane -p -S start";
    // nothing when it is not that. With `rest`, more output may follow the
    // rows, and goes there.
    static std::optional<PaneRead> parse(const QString& output, qint64 start,
                                         QString* rest = nullptr);
};

// Turns successive reads of a pane that is not piped to us into its new
// lines, each once. While the pane's history grows, the history size tells
// exactly which rows are new, at any speed below what the history keeps
// between two reads. Once the history is (nearly) full, or was cleared, the
// rows are lined up with the last rows reported instead; a new width rewraps
// every row, and the read after it only takes the pane's place. The cursor's row is held until the cursor leaves it or
// it stays still. A pane on its alternate screen (a full-screen program) is
// read as a whole text. Pure: no I/O, no clock.
class PaneHistory {
public:
    // Rows kept to line the next read up with.
    static constexpr qsizetype kAnchorRows = 64;

    // The pane as it was when its backlog was read; nothing reported.
    void start(const PaneRead& read, qint64 nowMs);
    // The pane as it was after some of its lines went out another way (its
    // backlog, or a pipe that closed): the rows up to the last of `shown`
    // (those lines, clean, oldest first) count as reported, and what came
    // after them is reported by the next read. False, with nothing changed,
    // when those lines are not among the rows: read further back, or start.
    bool resume(const PaneRead& read, const QStringList& shown, qint64 nowMs);
    // The -S row for the next read.
    qint64 captureStart() const;
    struct Result {
        QStringList lines;
        bool readAgain = false; // the read began too late: read again at once, further back
    };
    Result next(const PaneRead& read, qint64 nowMs);
    // Whether a held row would be reported by a read now, though the pane
    // did not change: it has stayed still long enough.
    bool releaseDue(qint64 nowMs) const {
        return known_ && (alternate_ ? screen_.settleDue(nowMs) : held_.due(nowMs));
    }

private:
    // A read whose pane moved while it was taken, with the history size the
    // rows were taken at, found by the rows last reported; nothing when
    // that cannot be told.
    std::optional<PaneRead> settled(const PaneRead& read) const;
    // Takes the pane's place from `read`, reporting nothing.
    void place(const PaneRead& read, qint64 nowMs);
    Result report(const PaneRead& read, qint64 firstNew, qint64 nowMs);
    // The read's rows, clean, read in order: one text per row.
    static QStringList clean(const PaneRead& read);
    // The screen's rows of the read (from its top), clean, the empty ones left out.
    static QStringList screenLines(const PaneRead& read);

    bool known_ = false;
    bool alternate_ = false;
    // Whether the rows' numbers are those tmux counts: not after a read the
    // pane moved under, which is then lined up by its rows until one is not.
    bool counted_ = true;
    PanePosition last_;
    qint64 nextRow_ = 0; // the first row not yet reported whole: the cursor's at the last read
    qint64 growth_ = 0;  // rows the last reads found, the older ones fading
    qint64 reach_ = 0;   // rows further back to read after a read that began too late
    QStringList anchor_; // the last whole rows up to nextRow_, raw
    HeldLine held_;
    PolledText screen_; // the alternate screen, read whole
};

} // namespace vantle
