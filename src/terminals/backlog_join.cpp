#include "terminals/backlog_join.h"

#include "terminals/overlap.h"

#include <algorithm>

namespace vantle {

BacklogJoin::BacklogJoin(QStringList backlog) : backlog_(std::move(backlog)) {
    if (backlog_.size() > kJoinLines)
        backlog_ = backlog_.mid(backlog_.size() - kJoinLines);
    joining_ = !backlog_.isEmpty();
}

QStringList BacklogJoin::feed(const QStringList& lines, bool moreComing) {
    if (!joining_)
        return lines;
    pending_ += lines;
    if (lines.isEmpty()) {
        // The pipe's writer runs on its own and may lag behind the pane on a
        // loaded machine: a quiet read is no sign that the live lines reached
        // the backlog's end, a quiet spell is.
        if (++quietReads_ < kQuietReads)
            return {};
        return decide(false);
    }
    quietReads_ = 0;
    if (insideShortOfEnd())
        return {};
    return decide(moreComing);
}

QStringList BacklogJoin::settle() {
    return joining_ ? decide(false) : QStringList();
}

QStringList BacklogJoin::decide(bool moreComing) {
    qsizetype k = longestOverlap(backlog_, pending_, pending_.size());
    if (k == 0) {
        // A flood may have written more between the pipe's opening and the
        // backlog's read than the backlog's last lines: its end then lies
        // further in the live lines, and everything up to it is old.
        const qsizetype window = std::min(backlog_.size(), kWindowLines);
        const auto end = std::search(pending_.begin(), pending_.end(), backlog_.end() - window,
                                     backlog_.end());
        if (end != pending_.end())
            k = (end - pending_.begin()) + window;
        else if (moreComing && pending_.size() < kMostPending)
            return {};
        else if (insideShortOfEnd())
            k = pending_.size(); // lines the backlog already holds: old
    }
    QStringList fresh = pending_.mid(k);
    pending_.clear();
    backlog_.clear();
    joining_ = false;
    return fresh;
}

bool BacklogJoin::insideShortOfEnd() const {
    const qsizetype p = pending_.size();
    if (p == 0 || p >= backlog_.size())
        return false;
    // Ending at the backlog's end, the live lines have caught up: decided.
    if (std::equal(pending_.begin(), pending_.end(), backlog_.end() - p))
        return false;
    return std::search(backlog_.begin(), backlog_.end() - 1, pending_.begin(), pending_.end()) !=
           backlog_.end() - 1;
}

} // namespace vantle
