#include "state/classifier/screen_window.h"

#include "state/classifier/screen_text.h"

namespace vantle {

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
    lower_.reserve(size());
    text_.reserve(length);
    for (qsizetype i = 0; i < size(); ++i) {
        lower_.append(lines_[size_t(i)].toLower());
        if (i > 0)
            text_ += u'\n';
        starts_[i] = text_.size();
        text_ += lower_.constLast();
    }
}

} // namespace vantle
