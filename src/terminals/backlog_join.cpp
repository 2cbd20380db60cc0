#include "terminals/backlog_join.h"

#include "terminals/overlap.h"

#include <algorithm>

namespace vantle {

BacklogJoin::BacklogJoin(QStringList backlog) : backlog_(std::move(backlog)) {
    if (backlog_.size() > kJoinLines)
        backlog_ = backlog_.mid(backlog_.size() - kJoinLines);
    joining_ = !backlog_.isEmpty();
}

QStringList BacklogJoin::feed(const QStringList& lines) {
    if (!joining_)
        return lines;
    pending_ += lines;
    if (!lines.isEmpty() && insideShortOfEnd())
        return {};
    const qsizetype k = longestOverlap(backlog_, pending_, pending_.size());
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
