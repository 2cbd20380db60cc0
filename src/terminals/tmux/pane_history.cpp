#include "terminals/tmux/pane_history.h"

#include "terminals/overlap.h"
#include "terminals/terminal_text.h"

#include <algorithm>

namespace vantle {

namespace {

// The rows a read of `count` rows starting at the asked `start` spans, as
// tmux clamps it: never above the oldest history row.
qint64 clampedStart(qint64 start, const PanePosition& at) {
    return std::clamp(start, -at.historySize, std::max<qint64>(0, at.height - 1));
}

// Where the whole of `anchor` last appears in `rows` (its end), or -1.
qsizetype lastEnd(const QStringList& rows, const QStringList& anchor) {
    if (anchor.isEmpty() || anchor.size() > rows.size())
        return -1;
    for (qsizetype end = rows.size(); end >= anchor.size(); --end) {
        if (std::equal(anchor.begin(), anchor.end(), rows.begin() + (end - anchor.size())))
            return end;
    }
    return -1;
}

} // namespace

QString PanePosition::format() {
    return QStringLiteral("#{history_size} #{history_limit} #{cursor_y} #{pane_height} "
                          "#{pane_width} #{alternate_on}");
}

std::optional<PanePosition> PanePosition::parse(const QString& line) {
    const QStringList fields = line.trimmed().split(QLatin1Char(' '));
    if (fields.size() != 6)
        return std::nullopt;
    qint64 values[5];
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        values[i] = fields[i].toLongLong(&ok);
        if (!ok || values[i] < 0 || values[i] > (qint64(1) << 40))
            return std::nullopt;
    }
    if (fields[5] != QLatin1String("0") && fields[5] != QLatin1String("1"))
        return std::nullopt;
    PanePosition at{values[0], values[1], values[2], values[3], values[4], fields[5] == u'1'};
    if (at.height <= 0 || at.cursorY >= at.height)
        return std::nullopt;
    return at;
}

std::optional<PaneRead> PaneRead::parse(const QString& output, qint64 start, QString* rest) {
    const qsizetype firstEnd = output.indexOf(QLatin1Char('\n'));
    if (firstEnd < 0)
        return std::nullopt;
    const std::optional<PanePosition> at = PanePosition::parse(output.left(firstEnd));
    if (!at)
        return std::nullopt;
    PaneRead read{*at, clampedStart(start, *at), {}, std::nullopt};
    if (read.start > at->cursorY)
        return std::nullopt; // the cursor's row must be among the rows
    const qint64 count = at->height - read.start;
    qsizetype from = firstEnd + 1;
    for (qint64 i = 0; i < count; ++i) {
        const qsizetype end = output.indexOf(QLatin1Char('\n'), from);
        if (end < 0)
            return std::nullopt;
        read.rows.append(output.mid(from, end - from));
        from = end + 1;
    }
    if (rest)
        *rest = output.mid(from);
    else if (from != output.size())
        return std::nullopt;
    return read;
}

QStringList PaneHistory::clean(const PaneRead& read) {
    return cleanRows(read.rows);
}

QStringList PaneHistory::screenLines(const PaneRead& read) {
    QStringList lines = clean(read).mid(-read.start);
    lines.removeAll(QString());
    return lines;
}

void PaneHistory::start(const PaneRead& read, qint64 nowMs) {
    place(read, nowMs);
    const qsizetype cursor = read.at.cursorY - read.start;
    held_.shown(clean(read)[cursor], nowMs);
}

void PaneHistory::place(const PaneRead& read, qint64 nowMs) {
    known_ = true;
    counted_ = !read.after || *read.after == read.at;
    last_ = read.at;
    alternate_ = read.at.alternate;
    nextRow_ = read.at.cursorRow();
    growth_ = 0;
    reach_ = 0;
    const qsizetype cursor = read.at.cursorY - read.start;
    anchor_ = read.rows.mid(std::max<qsizetype>(0, cursor - kAnchorRows),
                            std::min<qsizetype>(cursor, kAnchorRows));
    held_.update(clean(read)[cursor], nowMs);
    if (alternate_)
        screen_.reset(screenLines(read));
}

bool PaneHistory::resume(const PaneRead& read, const QStringList& shown, qint64 nowMs) {
    const qsizetype cursor = read.at.cursorY - read.start;
    // The cursor's line may have gone out already as it stands.
    const QStringList rowTexts = clean(read);
    const QString cursorText = rowTexts[cursor];
    const bool cursorShown = !shown.isEmpty() && !cursorText.isEmpty() && shown.last() == cursorText;
    const QStringList before = cursorShown ? shown.mid(0, shown.size() - 1) : shown;
    // The last few shown lines, as they stand in the rows that hold text.
    constexpr qsizetype kMatchLines = 8;
    const QStringList wanted = before.mid(std::max<qsizetype>(0, before.size() - kMatchLines));
    QStringList texts;
    QList<qsizetype> rowOf;
    for (qsizetype row = 0; row < cursor; ++row) {
        const QString& text = rowTexts[row];
        if (text.isEmpty())
            continue;
        texts.append(text);
        rowOf.append(row);
    }
    const qsizetype end = lastEnd(texts, wanted);
    if ((end < 0 && !wanted.isEmpty()) || read.at.alternate)
        return false;
    // Nothing shown before the cursor's line: every row the pane holds came
    // after what went out (it may have written since), the oldest included.
    if (end < 0 && read.start > -read.at.historySize)
        return false;
    place(read, nowMs);
    held_ = HeldLine();
    if (cursorShown)
        held_.shown(cursorText, nowMs);
    const qsizetype upTo = end < 0 ? 0 : rowOf[end - 1] + 1;
    nextRow_ = read.at.historySize + read.start + upTo;
    anchor_ = read.rows.mid(std::max<qsizetype>(0, upTo - kAnchorRows),
                            std::min<qsizetype>(upTo, kAnchorRows));
    return true;
}

qint64 PaneHistory::captureStart() const {
    if (!known_ || alternate_)
        return 0;
    // From the anchor's first row at the last read, and further back by
    // what may have scrolled since (twice what came last time).
    const qint64 anchorStart = nextRow_ - last_.historySize - anchor_.size();
    // tmux reads -S as an int, and starts at the oldest row when asked for more.
    constexpr qint64 kFurthest = -(qint64(1) << 30);
    return std::clamp<qint64>(anchorStart - 2 * growth_ - 16 - reach_, kFurthest, 0);
}

std::optional<PaneRead> PaneHistory::settled(const PaneRead& read) const {
    const PanePosition& before = read.at;
    const PanePosition& after = *read.after;
    // Only a history that grew under a still screen is told from the rows.
    if (alternate_ || before.alternate || after.alternate || before.width != after.width ||
        before.height != after.height || before.cursorY != after.cursorY ||
        after.historySize < before.historySize || read.start <= -before.historySize)
        return std::nullopt;
    const qsizetype cursor = before.cursorY - read.start;
    const QStringList whole = read.rows.mid(0, cursor);
    if (anchor_.isEmpty() || anchor_.size() > whole.size())
        return std::nullopt;
    // The rows were taken at a history size between the two: the one at
    // which the anchor ends where the next row to report begins.
    for (qsizetype end = whole.size(); end >= anchor_.size(); --end) {
        const qint64 size = nextRow_ - read.start - end;
        if (size < before.historySize || size > after.historySize)
            continue;
        if (std::equal(anchor_.begin(), anchor_.end(), whole.begin() + (end - anchor_.size()))) {
            PaneRead fixed = read;
            fixed.at.historySize = size;
            fixed.after.reset();
            return fixed;
        }
    }
    return std::nullopt;
}

PaneHistory::Result PaneHistory::next(const PaneRead& read, qint64 nowMs) {
    if (known_ && counted_ && read.after && *read.after != read.at) {
        if (const std::optional<PaneRead> fixed = settled(read))
            return next(*fixed, nowMs);
        // A full history aligns by the rows anyway; any other is read again,
        // from further back.
        if (read.after->historySize >= read.at.historySize) {
            reach_ += 2 * (read.after->historySize - read.at.historySize) + 16;
            return {{}, true};
        }
    }
    const PanePosition& at = read.at;
    if (!known_) {
        place(read, nowMs);
        return {};
    }
    if (at.alternate) {
        const QStringList screen = screenLines(read);
        if (!alternate_) {
            alternate_ = true;
            screen_.reset(screen);
            return {};
        }
        return {screen_.next(screen, nowMs), false};
    }
    alternate_ = false;
    // A new width rewraps every row: there is nothing to line up with.
    if (at.width != last_.width) {
        place(read, nowMs);
        return {};
    }
    const qint64 base = at.historySize + read.start; // the row of rows[0]
    const bool moreBehind = read.start > -at.historySize;
    // While the history grows and keeps every row, rows are counted exactly.
    // A full history drops its oldest tenth at once, so counting ends short
    // of that.
    const qint64 full = at.historyLimit - std::max<qint64>(1, at.historyLimit / 10);
    if (counted_ && at.historySize >= last_.historySize && at.historySize < full) {
        if (nextRow_ < base && moreBehind) {
            reach_ += 2 * (base - nextRow_) + 16;
            return {{}, true};
        }
        return report(read, std::max(nextRow_, base), nowMs);
    }
    // Full, cleared or shrunk: line the rows up with the last ones reported.
    const qsizetype cursor = at.cursorY - read.start;
    const QStringList whole = read.rows.mid(0, cursor);
    qsizetype first = lastEnd(whole, anchor_);
    if (first < 0)
        first = longestOverlap(anchor_, whole, anchor_.size());
    if (first <= 0 && !anchor_.isEmpty() && moreBehind) {
        // How far is unknown: the next read takes the whole history.
        reach_ = qint64(1) << 30;
        return {{}, true};
    }
    return report(read, base + std::max<qsizetype>(0, first), nowMs);
}

PaneHistory::Result PaneHistory::report(const PaneRead& read, qint64 firstNew, qint64 nowMs) {
    const PanePosition& at = read.at;
    const qint64 base = at.historySize + read.start;
    const qint64 cursorRow = at.cursorRow();
    Result result;
    const QStringList rowTexts = clean(read);
    for (qint64 row = firstNew; row < cursorRow; ++row) {
        const QString& text = rowTexts[row - base];
        // The first row is the one the cursor was on: held, maybe shown.
        const QString fresh = row == firstNew ? held_.finish(text) : text;
        if (!fresh.isEmpty())
            result.lines.append(fresh);
    }
    if (cursorRow >= firstNew) {
        held_.update(rowTexts[cursorRow - base], nowMs);
        if (const auto still = held_.settled(nowMs))
            result.lines.append(*still);
    }
    // A writer in bursts: the last burst's size is kept in mind for a while.
    growth_ = std::max<qint64>(cursorRow - firstNew, growth_ / 2);
    nextRow_ = std::max(firstNew, cursorRow);
    reach_ = 0;
    last_ = at;
    counted_ = !read.after || *read.after == read.at;
    const qsizetype upTo = nextRow_ - base;
    anchor_ = read.rows.mid(std::max<qsizetype>(0, upTo - kAnchorRows),
                            std::min<qsizetype>(upTo, kAnchorRows));
    return result;
}

} // namespace vantle
