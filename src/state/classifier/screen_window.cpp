#include "state/classifier/screen_window.h"

#include "state/classifier/screen_text.h"

#include <algorithm>

namespace vantle {

namespace {

// Lower-cases a line onto `out`. Plain text takes a per-character path; anything
// with surrogates or a non-ASCII letter that changes goes through full case mapping.
// Returns whether the line has a character from U+2000 on.
bool appendLower(QString& out, const QString& line) {
    bool symbols = false;
    const qsizetype start = out.size();
    out.resize(start + line.size());
    char16_t* to = reinterpret_cast<char16_t*>(out.data()) + start;
    for (QChar ch : line) {
        const char16_t c = ch.unicode();
        symbols |= c >= 0x2000;
        if (c < 0x80) {
            *to++ = c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
        } else if (!QChar::isSurrogate(c) && QChar::toLower(char32_t(c)) == c) {
            *to++ = c;
        } else {
            out.truncate(start);
            out.append(line.toLower());
            return std::any_of(line.begin(), line.end(),
                               [](QChar ch) { return ch.unicode() >= 0x2000; });
        }
    }
    return symbols;
}

} // namespace

ScreenWindow::ScreenWindow(ScreenLines input) {
    // Cut to 45 first, then drop the blank tail: a blank tail can shorten the window below 45.
    const qsizetype count = qsizetype(input.size());
    const qsizetype start = count > maxLines ? count - maxLines : 0;
    qsizetype end = count;
    while (end > start && screen_text::isBlank(input[size_t(end - 1)]))
        --end;
    lines_ = input.subspan(size_t(start), size_t(end - start));

    qsizetype length = 0;
    for (const QString& line : lines_)
        length += line.size() + 1;
    text_.reserve(length);
    for (qsizetype i = 0; i < size(); ++i) {
        if (i > 0)
            text_ += u'\n';
        starts_[i] = text_.size();
        symbols_[size_t(i)] = appendLower(text_, lines_[size_t(i)]);
    }
    // As if a line feed followed the last line, so every line ends one before the next start.
    starts_[size()] = text_.size() + 1;
}

} // namespace vantle
