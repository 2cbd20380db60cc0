#include "support/reference_screen.h"

#include <vterm.h>

#include <algorithm>
#include <vector>

namespace vantle {

namespace {

void discardOutput(const char*, size_t, void*) {}

} // namespace

ReferenceScreen::ReferenceScreen(int cols, int rows)
    : cols_(std::max(cols, 1)), rows_(std::max(rows, 1)) {
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, discardOutput, nullptr);
    screen_ = vterm_obtain_screen(vt_);
    // The alternate screen apart from the main one, as xterm and tmux keep it.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

ReferenceScreen::~ReferenceScreen() {
    vterm_free(vt_);
}

void ReferenceScreen::feed(const QByteArray& bytes) {
    if (!bytes.isEmpty())
        vterm_input_write(vt_, bytes.constData(), size_t(bytes.size()));
}

void ReferenceScreen::resize(int cols, int rows) {
    if (cols < 1 || rows < 1 || (cols == cols_ && rows == rows_))
        return;
    vterm_set_size(vt_, rows, cols);
    cols_ = cols;
    rows_ = rows;
}

bool ReferenceScreen::cursorOnScreen() const {
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
    return cursor.row >= 0;
}

QString ReferenceScreen::rowText(int row) const {
    if (row < 0 || row >= rows_)
        return {};
    // Room for every cell's characters at their longest.
    std::vector<char> buffer(size_t(cols_) * VTERM_MAX_CHARS_PER_CELL * 6 + 1);
    const VTermRect rect{row, row + 1, 0, cols_};
    const size_t length = vterm_screen_get_text(screen_, buffer.data(), buffer.size() - 1, rect);
    QString text = QString::fromUtf8(buffer.data(), qsizetype(std::min(length, buffer.size())));
    qsizetype end = text.size();
    while (end > 0 && (text.at(end - 1) == QLatin1Char(' ') || text.at(end - 1).isNull()))
        --end;
    text.truncate(end);
    return text;
}

} // namespace vantle
