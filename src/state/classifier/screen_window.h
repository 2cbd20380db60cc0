#pragma once

#include "state/classifier/agent_screen_state.h"

#include <QStringList>
#include <array>

namespace vantle {

// The lines that take part in a classification: the last 45 of the screen,
// then trailing blank lines dropped. Each line is lower-cased once and the
// lower-cased lines are joined once; the text of the bottom n lines is a
// suffix of that join.
class ScreenWindow {
public:
    static constexpr qsizetype maxLines = 45;

    explicit ScreenWindow(ScreenLines input);

    bool isEmpty() const { return lines_.empty(); }
    qsizetype size() const { return qsizetype(lines_.size()); }
    ScreenLines lines() const { return lines_; }
    const QString& lower(qsizetype i) const { return lower_[i]; }
    const QString& text() const { return text_; }

    // First index of the bottom n lines.
    qsizetype bottomStart(qsizetype n) const { return n >= size() ? 0 : size() - n; }
    ScreenLines bottom(qsizetype n) const { return lines_.subspan(size_t(bottomStart(n))); }
    QStringView bottomText(qsizetype n) const {
        return isEmpty() ? QStringView() : QStringView(text_).sliced(starts_[bottomStart(n)]);
    }

private:
    ScreenLines lines_;
    QStringList lower_;
    QString text_;
    std::array<qsizetype, maxLines> starts_{};
};

namespace screen_rules {

// The generic ladder over an already built window.
AgentScreenState classifyGeneric(const ScreenWindow& window, const QDateTime& now,
                                 const QTimeZone& zone);

} // namespace screen_rules

} // namespace vantle
