#include "terminals/polled_text.h"

#include "terminals/terminal_text.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vantle {

namespace {

// Where `lines` starts inside `previous`: the offset s and the length m of the
// longest run previous[s, s+m) == lines[0, m), the smallest s of equal runs;
// m is 0 when the first line appears nowhere. Linear time (the Z-function of
// lines, a separator, then previous).
std::pair<qsizetype, qsizetype> polledRunStart(const QStringList& previous,
                                               const QStringList& lines) {
    const qsizetype n = lines.size();
    const qsizetype total = n + 1 + previous.size();
    auto at = [&](qsizetype i) -> const QString* {
        if (i < n)
            return &lines[i];
        return i == n ? nullptr : &previous[i - n - 1];
    };
    auto same = [&](qsizetype i, qsizetype j) {
        const QString* a = at(i);
        const QString* b = at(j);
        return a && b && *a == *b;
    };
    std::vector<qsizetype> z(static_cast<size_t>(total), 0);
    qsizetype bestStart = 0;
    qsizetype bestLength = 0;
    for (qsizetype i = 1, left = 0, right = 0; i < total; ++i) {
        qsizetype k = i < right ? std::min(right - i, z[static_cast<size_t>(i - left)]) : 0;
        while (i + k < total && same(k, i + k))
            ++k;
        z[static_cast<size_t>(i)] = k;
        if (i + k > right) {
            left = i;
            right = i + k;
        }
        if (i > n && k > bestLength) {
            bestStart = i - n - 1;
            bestLength = k;
        }
    }
    return {bestStart, bestLength};
}

} // namespace

QStringList PolledText::next(const QStringList& lines, qint64 nowMs) {
    if (lines == previous_) {
        if (heldBack_ <= panel_ || nowMs - changedAt_ < kSettleMs)
            return {};
        QStringList settled = previous_.mid(previous_.size() - heldBack_, heldBack_ - panel_);
        heldBack_ = panel_;
        return settled;
    }
    const qsizetype previousCount = previous_.size();
    const auto [start, run] = polledRunStart(previous_, lines);
    // Below the run: the previous read's redrawn lines, and the new read's
    // lines, of which the last ones stand in for those.
    const qsizetype redrawn = previousCount - start - run;
    const qsizetype below = lines.size() - run;
    const qsizetype grown = std::max<qsizetype>(0, below - redrawn);
    // Where the lines held back last time begin in this read (run when none
    // of them is inside the run).
    const qsizetype held = std::min(run, std::max(previousCount - heldBack_, start) - start);

    QStringList fresh;
    if (grown > 0) {
        fresh = lines.mid(held, run - held); // stayed put, with new lines below: output
        fresh += lines.mid(run, grown);
        heldBack_ = below - grown;
        if (heldBack_ == 0) {
            // The last line may be caught half written: it waits for a line
            // below it, or for the text to stay still.
            fresh.removeLast();
            heldBack_ = 1;
        }
    } else {
        heldBack_ = lines.size() - held;
    }
    heldBack_ = std::min(heldBack_, kVisibleLines);
    qsizetype same = 0;
    while (same < heldBack_ && same < previousCount &&
           lines[lines.size() - 1 - same] == previous_[previousCount - 1 - same])
        ++same;
    panel_ = same;
    changedAt_ = nowMs;
    previous_ = lines;
    return fresh;
}

QStringList PolledText::cleanLines(const QString& text) {
    QStringList clean = cleanRows(text.split(QLatin1Char('\n')));
    clean.removeAll(QString());
    return clean;
}

} // namespace vantle
