#include "terminals/headless_screen.h"

#include <vterm.h>

#include <vector>

namespace vantle {

namespace {

// Replies the emulator would send back to the program (cursor reports and the
// like) have no one to go to.
void discardOutput(const char*, size_t, void*) {}

} // namespace

HeadlessScreen::HeadlessScreen(int cols, int rows) : cols_(qMax(cols, 1)), rows_(qMax(rows, 1)) {
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, discardOutput, nullptr);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
}

HeadlessScreen::~HeadlessScreen() {
    vterm_free(vt_);
}

void HeadlessScreen::feed(const QByteArray& bytes) {
    if (!bytes.isEmpty())
        vterm_input_write(vt_, bytes.constData(), static_cast<size_t>(bytes.size()));
}

void HeadlessScreen::resize(int cols, int rows) {
    if (cols < 1 || rows < 1 || (cols == cols_ && rows == rows_))
        return;
    vterm_set_size(vt_, rows, cols);
    cols_ = cols;
    rows_ = rows;
}

QString HeadlessScreen::rowText(int row) const {
    if (row < 0 || row >= rows_)
        return {};
    // Up to four bytes per cell plus combining characters.
    std::vector<char> buffer(static_cast<size_t>(cols_) * 8 + 1);
    const VTermRect rect{row, row + 1, 0, cols_};
    const size_t length = vterm_screen_get_text(screen_, buffer.data(), buffer.size() - 1, rect);
    QString text = QString::fromUtf8(buffer.data(), static_cast<qsizetype>(length));
    qsizetype end = text.size();
    while (end > 0 && (text.at(end - 1) == QLatin1Char(' ') || text.at(end - 1).isNull()))
        --end;
    text.truncate(end);
    return text;
}

QStringList HeadlessScreen::rowTexts() const {
    QStringList rows;
    rows.reserve(rows_);
    for (int row = 0; row < rows_; ++row)
        rows.append(rowText(row));
    return rows;
}

} // namespace vantle
