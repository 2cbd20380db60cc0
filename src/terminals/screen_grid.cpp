#include "terminals/screen_grid.h"

#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>

namespace vantle {

static_assert(VTERM_MAX_CHARS_PER_CELL == 6);

// The state layer's callbacks, with access to the grid.
struct GridCallbacks {
    static ScreenGrid& grid(void* user) { return *static_cast<ScreenGrid*>(user); }

    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        ScreenGrid& g = grid(user);
        if (pos.row < 0 || pos.row >= g.rows_ || pos.col < 0 || pos.col >= g.cols_)
            return 1;
        ScreenGrid::Row& row = g.row(pos.row);
        ScreenGrid::Cell& cell = row.cells[size_t(pos.col)];
        int i = 0;
        for (; i < ScreenGrid::kCharsPerCell && info->chars[i]; ++i)
            cell.chars[i] = info->chars[i];
        if (i < ScreenGrid::kCharsPerCell)
            cell.chars[i] = 0;
        cell.guarded = info->protected_cell;
        const int end = std::min(pos.col + std::max(info->width, 1), g.cols_);
        for (int col = pos.col + 1; col < end; ++col)
            row.cells[size_t(col)].chars[0] = ScreenGrid::kWideTail;
        row.used = std::max(row.used, end);
        g.repeatsNothing_ = info->width < 1;
        return 1;
    }

    static int scrollrect(VTermRect rect, int downward, int rightward, void* user) {
        ScreenGrid& g = grid(user);
        const int height = rect.end_row - rect.start_row;
        if (rightward == 0 && rect.start_col == 0 && rect.end_col == g.cols_ &&
            rect.start_row >= 0 && rect.end_row <= g.rows_ && std::abs(downward) < height) {
            g.moveRows(rect.start_row, rect.end_row, downward);
            return 1;
        }
        vterm_scroll_rect(rect, downward, rightward, moverect, erase, user);
        return 1;
    }

    static int moverect(VTermRect dest, VTermRect src, void* user) {
        ScreenGrid& g = grid(user);
        // The emulator can hand over rectangles partly off the grid (after a
        // resize, or with margins): only cells on it at both ends move.
        const int downward = src.start_row - dest.start_row;
        const int rightward = src.start_col - dest.start_col;
        const int top = std::max({dest.start_row, 0, -downward});
        const int bottom = std::min({dest.end_row, g.rows_, g.rows_ - downward});
        const int left = std::max({dest.start_col, 0, -rightward});
        const int right = std::min({dest.end_col, g.cols_, g.cols_ - rightward});
        if (top >= bottom || left >= right)
            return 1;
        const int width = right - left;
        auto moveRow = [&](int row) {
            ScreenGrid::Row& to = g.row(row);
            const ScreenGrid::Row& from = g.row(row + downward);
            const int filled = std::clamp(from.used - (left + rightward), 0, width);
            std::memmove(&to.cells[size_t(left)], &from.cells[size_t(left + rightward)],
                         size_t(width) * sizeof(ScreenGrid::Cell));
            to.used = std::max(to.used, left + filled);
        };
        if (downward < 0) {
            for (int row = bottom - 1; row >= top; --row)
                moveRow(row);
        } else {
            for (int row = top; row < bottom; ++row)
                moveRow(row);
        }
        return 1;
    }

    static int erase(VTermRect rect, int selective, void* user) {
        grid(user).erase(rect.start_row, rect.end_row, rect.start_col, rect.end_col, selective);
        return 1;
    }

    static int settermprop(VTermProp prop, VTermValue* val, void*) {
        // No alternate screen: a program that asks for one draws on this one.
        return prop == VTERM_PROP_ALTSCREEN && val->boolean ? 0 : 1;
    }

    static int resize(int rows, int cols, VTermPos* delta, void* user) {
        ScreenGrid& g = grid(user);
        if (rows < g.rows_) {
            // Fewer rows: the top goes, as far as the text below needs.
            VTermPos cursor;
            vterm_state_get_cursorpos(g.state_, &cursor);
            int row = g.rows_ - 1;
            for (; row >= rows; --row) {
                if (!g.rowBlank(row) || cursor.row == row)
                    break;
            }
            const int gone = row + 1 - rows;
            if (gone > 0) {
                g.moveRows(0, g.rows_, gone);
                // A cursor above the text goes no higher than the top: the
                // emulator's own screen put it above, where the next erase
                // wrote outside its cells.
                delta->row -= std::min(gone, cursor.row);
            }
        }
        std::vector<ScreenGrid::Row> grid(static_cast<size_t>(rows));
        for (int row = 0; row < std::min(rows, g.rows_); ++row)
            grid[size_t(row)] = std::move(g.row(row));
        for (ScreenGrid::Row& row : grid) {
            row.cells.resize(size_t(cols), ScreenGrid::Cell{});
            row.used = std::min(row.used, cols);
        }
        g.grid_ = std::move(grid);
        g.order_.resize(size_t(rows));
        std::iota(g.order_.begin(), g.order_.end(), 0);
        g.rows_ = rows;
        g.cols_ = cols;
        return 1;
    }

    static int setlineinfo(int row, const VTermLineInfo* now, const VTermLineInfo* before,
                           void* user) {
        ScreenGrid& g = grid(user);
        // After some resizes the emulator names rows past its own (and
        // reads their old state past its memory): nothing to change there.
        if (row < 0 || row >= g.rows_)
            return 1;
        // A line made double width or height keeps only the half that fits.
        const bool changed =
            now->doublewidth != before->doublewidth || now->doubleheight != before->doubleheight;
        if (changed && now->doublewidth)
            g.erase(row, row + 1, g.cols_ / 2, g.cols_, false);
        return 1;
    }

    // Replies the emulator would send back to the program (cursor reports and
    // the like) have no one to go to.
    static void discardOutput(const char*, size_t, void*) {}

    static constexpr VTermStateCallbacks kCallbacks{
        .putglyph = putglyph,
        .movecursor = nullptr,
        .scrollrect = scrollrect,
        .moverect = moverect,
        .erase = erase,
        .initpen = nullptr,
        .setpenattr = nullptr,
        .settermprop = settermprop,
        .bell = nullptr,
        .resize = resize,
        .setlineinfo = setlineinfo,
    };
};

ScreenGrid::ScreenGrid(int cols, int rows) : cols_(std::max(cols, 1)), rows_(std::max(rows, 1)) {
    grid_.resize(size_t(rows_));
    for (Row& row : grid_)
        row.cells.resize(size_t(cols_), Cell{});
    order_.resize(size_t(rows_));
    std::iota(order_.begin(), order_.end(), 0);
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, GridCallbacks::discardOutput, nullptr);
    state_ = vterm_obtain_state(vt_);
    vterm_state_set_callbacks(state_, &GridCallbacks::kCallbacks, this);
    vterm_state_reset(state_, 1);
}

ScreenGrid::~ScreenGrid() {
    vterm_free(vt_);
}

qsizetype ScreenGrid::cutCharacter(const char* bytes, qsizetype size) {
    for (qsizetype back = 1; back <= 5 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        if (byte < 0xC0)
            return 0;
        const qsizetype length = byte >= 0xFC   ? 6
                                 : byte >= 0xF8 ? 5
                                 : byte >= 0xF0 ? 4
                                 : byte >= 0xE0 ? 3
                                                : 2;
        return back < length ? back : 0;
    }
    return 0;
}

void ScreenGrid::feed(const char* bytes, qsizetype size) {
    if (size <= 0)
        return;
    // The emulator shows a character cut at the end of one write as broken,
    // even when the next write brings the rest: the cut part waits for it.
    std::string joined;
    if (!cut_.empty()) {
        joined = cut_ + std::string(bytes, size_t(size));
        cut_.clear();
        bytes = joined.data();
        size = qsizetype(joined.size());
    }
    const qsizetype held = cutCharacter(bytes, size);
    cut_.assign(bytes + size - held, size_t(held));
    if (size > held)
        write(bytes, size - held);
}

void ScreenGrid::write(const char* bytes, qsizetype size) {
    // Follows the emulator's parser as far as escapes and control sequences,
    // to find each sequence's final byte.
    constexpr char kCancel = 0x18;
    // The emulator holds 16 arguments.
    constexpr int kMostCsiSeparators = 16;
    qsizetype from = 0;
    for (qsizetype at = 0; at < size; ++at) {
        const char byte = bytes[at];
        switch (parse_) {
        case Parse::ground: {
            const void* escape = std::memchr(bytes + at, 0x1b, size_t(size - at));
            if (!escape) {
                at = size;
                break;
            }
            at = static_cast<const char*>(escape) - bytes;
            parse_ = Parse::escape;
            escapeHash_ = false;
            break;
        }
        case Parse::escape:
            if (byte == '[') { // even after intermediates, as the emulator takes it
                parse_ = Parse::csi;
                csiSeparators_ = 0;
            } else if (byte == '#' && !escapeHash_) {
                escapeHash_ = true;
            } else if (byte == kCancel || byte == 0x1a) {
                parse_ = Parse::ground;
            } else if (byte >= 0x30 && byte <= 0x7e) {
                parse_ = Parse::ground;
                if (escapeHash_ && byte == '8') {
                    // The screen filled with "E" leaves the width to repeat as it was.
                    vterm_input_write(vt_, bytes + from, size_t(at - from));
                    const bool before = repeatsNothing_;
                    vterm_input_write(vt_, bytes + at, 1);
                    repeatsNothing_ = before;
                    from = at + 1;
                }
            }
            break;
        case Parse::csi:
            if ((byte == ';' || byte == ':') && ++csiSeparators_ >= kMostCsiSeparators) {
                // More arguments than the emulator holds overrun its memory:
                // the sequence is cancelled, its controls still done.
                vterm_input_write(vt_, bytes + from, size_t(at - from));
                vterm_input_write(vt_, &kCancel, 1);
                from = at + 1;
                parse_ = Parse::csiCancelled;
            } else if (byte == 0x1b) {
                parse_ = Parse::escape;
                escapeHash_ = false;
            } else if (byte == kCancel || byte == 0x1a) {
                parse_ = Parse::ground;
            } else if (byte >= 0x40 && byte <= 0x7e) {
                parse_ = Parse::ground;
                if (byte == 'b') {
                    // What comes before decides the width to repeat. A cancel
                    // in place of the final ends the sequence, repeating nothing.
                    vterm_input_write(vt_, bytes + from, size_t(at - from));
                    from = at;
                    if (repeatsNothing_) {
                        vterm_input_write(vt_, &kCancel, 1);
                        from = at + 1;
                    }
                }
            }
            break;
        case Parse::csiCancelled:
            if (byte == 0x1b) {
                parse_ = Parse::escape;
                escapeHash_ = false;
                from = at;
                break;
            }
            if (byte == kCancel || byte == 0x1a || (byte >= 0x40 && byte <= 0x7e))
                parse_ = Parse::ground;
            else if (byte >= 0 && byte < 0x20)
                vterm_input_write(vt_, bytes + at, 1);
            from = at + 1;
            break;
        }
    }
    if (size > from)
        vterm_input_write(vt_, bytes + from, size_t(size - from));
}

void ScreenGrid::resize(int cols, int rows) {
    if (cols < 1 || rows < 1 || (cols == cols_ && rows == rows_))
        return;
    vterm_set_size(vt_, rows, cols);
}

void ScreenGrid::erase(int top, int bottom, int left, int right, bool selective) {
    top = std::max(top, 0);
    bottom = std::min(bottom, rows_);
    left = std::max(left, 0);
    for (int r = top; r < bottom; ++r) {
        Row& row = this->row(r);
        const int end = std::min(right, row.used);
        for (int col = left; col < end; ++col) {
            Cell& cell = row.cells[size_t(col)];
            if (selective && cell.guarded)
                continue;
            cell.chars[0] = 0;
            cell.guarded = false;
        }
        if (!selective && right >= row.used)
            row.used = std::min(row.used, left);
    }
}

void ScreenGrid::moveRows(int top, int bottom, int upward) {
    const auto first = order_.begin() + top;
    const auto last = order_.begin() + bottom;
    if (upward > 0) {
        std::rotate(first, first + upward, last);
        erase(bottom - upward, bottom, 0, cols_, false);
    } else if (upward < 0) {
        std::rotate(first, last + upward, last);
        erase(top, top - upward, 0, cols_, false);
    }
}

bool ScreenGrid::rowBlank(int row) const {
    const Row& r = this->row(row);
    for (int col = 0; col < r.used; ++col) {
        if (r.cells[size_t(col)].chars[0] != 0)
            return false;
    }
    return true;
}

namespace {

// UTF-8 as the emulator writes it, values past Unicode's range included, so
// that the text reads as the emulator's own screen gives it.
void appendUtf8(std::string& out, std::uint32_t value) {
    const int length = value < 0x80        ? 1
                       : value < 0x800     ? 2
                       : value < 0x10000   ? 3
                       : value < 0x200000  ? 4
                       : value < 0x4000000 ? 5
                                           : 6;
    static constexpr unsigned char kLead[] = {0, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    char bytes[6];
    for (int at = length - 1; at > 0; --at) {
        bytes[at] = char(0x80 | (value & 0x3F));
        value >>= 6;
    }
    bytes[0] = char(kLead[length] | (value & kLeadMask[length]));
    out.append(bytes, size_t(length));
}

} // namespace

QString ScreenGrid::rowText(int row) const {
    if (row < 0 || row >= rows_)
        return {};
    const Row& r = this->row(row);
    std::string bytes;
    int blanks = 0;
    for (int col = 0; col < r.used; ++col) {
        const Cell& cell = r.cells[size_t(col)];
        if (cell.chars[0] == 0) {
            ++blanks;
            continue;
        }
        if (cell.chars[0] == kWideTail)
            continue;
        bytes.append(size_t(blanks), ' ');
        blanks = 0;
        for (int i = 0; i < kCharsPerCell && cell.chars[i]; ++i)
            appendUtf8(bytes, cell.chars[i]);
    }
    QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    qsizetype end = text.size();
    while (end > 0 && (text.at(end - 1) == QLatin1Char(' ') || text.at(end - 1).isNull()))
        --end;
    text.truncate(end);
    return text;
}

} // namespace vantle
