#include "terminals/replay_overlap.h"

#include "terminals/overlap.h"

#include <algorithm>

namespace vantle {

qsizetype ReplayOverlap::overlap(const QByteArray& held, const QByteArray& next, qsizetype limit) {
    return longestOverlap(held, next, limit);
}

bool ReplayOverlap::mayGrow(const QByteArray& held, const QByteArray& next, qsizetype limit) {
    if (next.isEmpty())
        return !held.isEmpty();
    const qsizetype from = std::max<qsizetype>(0, held.size() - limit);
    const qsizetype lastStart = held.size() - next.size() - 1; // must end before held's end
    const qsizetype at = held.indexOf(next, from);             // the first fits best
    return at >= 0 && at <= lastStart;
}

QByteArray ReplayOverlap::feed(const QByteArray& bytes) {
    if (!joining_)
        return deliver(bytes);
    pending_ += bytes;
    if (mayGrow(held_, pending_, kReplayLimit))
        return {};
    return decide();
}

void ReplayOverlap::reconnected() {
    // With nothing held there is nothing to overlap: the replay is all new.
    joining_ = !held_.isEmpty();
    pending_.clear();
}

QByteArray ReplayOverlap::flush() {
    return joining_ ? decide() : QByteArray();
}

QByteArray ReplayOverlap::decide() {
    const qsizetype k = overlap(held_, pending_, kReplayLimit);
    const bool lost = !pending_.isEmpty() && k < std::min(held_.size(), kReplayLimit) &&
                      std::all_of(pending_.cbegin(), pending_.cbegin() + k,
                                  [](char c) { return c == '\r' || c == '\n'; });
    // A lost stretch: the replay starts anywhere in a line, so it goes on
    // from its first line start.
    const QByteArray fresh = pending_.mid(lost ? pending_.indexOf('\n') + 1 : k);
    pending_.clear();
    joining_ = false;
    if (!lost)
        return deliver(fresh);
    const QByteArray lineBreak = held_.endsWith('\n') ? QByteArray() : QByteArray("\r\n");
    return deliver(lineBreak + kLostNotice + fresh);
}

QByteArray ReplayOverlap::deliver(const QByteArray& fresh) {
    // Cut back only past twice the limit: a block then costs about a copy of
    // itself, not a move of all that is held.
    if (fresh.size() >= kReplayLimit) {
        held_ = fresh.right(kReplayLimit);
    } else {
        held_ += fresh;
        if (held_.size() > 2 * kReplayLimit)
            held_.remove(0, held_.size() - kReplayLimit);
    }
    return fresh;
}

QByteArray ReplayOverlap::held() const {
    return held_.right(kReplayLimit);
}

} // namespace vantle
