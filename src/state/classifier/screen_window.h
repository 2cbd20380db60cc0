#pragma once

#include "state/classifier/agent_screen_state.h"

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
    QStringView lower(qsizetype i) const {
        return QStringView(text_).sliced(starts_[i], starts_[i + 1] - 1 - starts_[i]);
    }
    const QString& text() const { return text_; }

    // First index of the bottom n lines.
    qsizetype bottomStart(qsizetype n) const { return n >= size() ? 0 : size() - n; }
    ScreenLines bottom(qsizetype n) const { return lines_.subspan(size_t(bottomStart(n))); }
    // Whether line i has a character from U+2000 on, where every glyph set lies.
    bool mayHoldGlyphs(qsizetype i) const { return symbols_[size_t(i)]; }
    QStringView bottomText(qsizetype n) const {
        return isEmpty() ? QStringView() : QStringView(text_).sliced(starts_[bottomStart(n)]);
    }

private:
    ScreenLines lines_;
    QString text_;
    // Where each line starts in text_; one more entry marks the end of the last line.
    std::array<qsizetype, maxLines + 1> starts_{};
    std::array<bool, maxLines> symbols_{};
};

namespace screen_rules {

// The generic ladder over an already built window.
AgentScreenState classifyGeneric(const ScreenWindow& window, const QDateTime& now,
                                 const QTimeZone& zone);

} // namespace screen_rules

} // namespace vantle
