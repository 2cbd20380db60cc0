#pragma once

#include "terminals/line_reader.h"

#include <QString>

#include <optional>

namespace vantle {

// The line that is still being written (the cursor's line): it is reported
// once it ends, or once it has stayed the same for kStillMs (a prompt that
// waits for input), and never twice as the same text.
class HeldLine {
public:
    // Longer than the one-second tick of the agents' elapsed-time status
    // lines, which must not count as still.
    static constexpr qint64 kStillMs = 1200;

    // The line's clean text now (empty when it shows nothing).
    void update(const QString& text, qint64 nowMs) {
        if (text == current_)
            return;
        current_ = text;
        changedAt_ = nowMs;
    }
    // The text to report because it stayed still long enough, once.
    std::optional<QString> settled(qint64 nowMs) {
        if (current_.isEmpty() || current_ == reported_ || nowMs - changedAt_ < kStillMs)
            return std::nullopt;
        reported_ = current_;
        return current_;
    }
    // Whether a line waits to be reported and has stayed still long enough:
    // a read now would report it.
    bool due(qint64 nowMs) const {
        return !current_.isEmpty() && current_ != reported_ && nowMs - changedAt_ >= kStillMs;
    }
    // The line ended as `text`: what of it still has to be reported. A line
    // that went out early (a question waiting) is not reported again: ended
    // as it was, nothing; extended (the answer typed after it), the rest.
    // The next line starts empty.
    QString finish(const QString& text) {
        QString report;
        if (reported_.isEmpty() || !text.startsWith(reported_))
            report = text;
        else
            report = trimLine(QStringView(text).mid(reported_.size()));
        current_.clear();
        reported_.clear();
        return report;
    }
    // Marks `text` as reported already (the backfill showed it).
    void shown(const QString& text, qint64 nowMs) {
        update(text, nowMs);
        reported_ = text;
    }

private:
    QString current_;
    QString reported_;
    qint64 changedAt_ = 0;
};

} // namespace vantle
