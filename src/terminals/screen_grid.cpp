#include "terminals/screen_grid.h"

#include "terminals/cell_width.h"
#include "terminals/dec_graphics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace vantle {

ScreenGrid::ScreenGrid(int cols, int rows) : screen_(cols, rows) {
    reset(true);
}

namespace {

// Text taken at once under a budget: in insert mode a letter moves a row.
constexpr qsizetype kTextRun = 64;

} // namespace

void ScreenGrid::feed(const char* bytes, qsizetype size) {
    if (size <= 0)
        return;
    if (behind()) {
        deferred_.append(bytes, size_t(size));
        return;
    }
    const qsizetype done = run(bytes, size);
    if (done < size) {
        deferred_.assign(bytes + done, size_t(size - done));
        deferredAt_ = 0;
    }
}

qsizetype ScreenGrid::run(const char* bytes, qsizetype size) {
    if (workLimit_ == std::numeric_limits<qint64>::max()) {
        parser_.feed(*this, bytes, size);
        applyScroll();
        return size;
    }
    // The budget is looked at after every control and every run of text,
    // so no more than one of them is done past it.
    qsizetype at = 0;
    while (at < size && screen_.work() < workLimit_) {
        qsizetype end = at;
        if (parser_.state() == VtState::ground) {
            while (end < size && end - at < kTextRun &&
                   VtParser::isText(static_cast<unsigned char>(bytes[end])))
                ++end;
        }
        if (end > at) {
            parser_.feed(*this, bytes + at, end - at);
            at = end;
        } else {
            parser_.step(*this, static_cast<unsigned char>(bytes[at++]));
        }
    }
    applyScroll();
    return at;
}

void ScreenGrid::scrollLater(int top, int bottom, int amount) {
    // Of one region and one way, scrolls add up: a flood of line feeds in
    // margins costs one scroll, not one each.
    if (pending_.amount != 0 &&
        (pending_.top != top || pending_.bottom != bottom || (pending_.amount > 0) != (amount > 0)))
        applyScroll();
    const int height = std::max(bottom - top, 0);
    pending_.top = top;
    pending_.bottom = bottom;
    pending_.amount = std::clamp(pending_.amount + amount, -height, height);
}

void ScreenGrid::applyScroll() {
    if (pending_.amount == 0)
        return;
    const PendingScroll pending = std::exchange(pending_, {});
    screen_.scroll(pending.top, pending.bottom, left(), right(), pending.amount, 0);
}

void ScreenGrid::allow(qint64 work) {
    constexpr qint64 kMost = std::numeric_limits<qint64>::max();
    work = std::max<qint64>(work, 0);
    workLimit_ = work >= kMost - screen_.work() ? kMost : screen_.work() + work;
    if (!behind())
        return;
    deferredAt_ += run(deferred_.data() + deferredAt_, qsizetype(deferred_.size()) - deferredAt_);
    if (!behind())
        dropDeferred();
}

void ScreenGrid::settle() {
    allow(std::numeric_limits<qint64>::max());
}

// Text.

void ScreenGrid::print(const char32_t* chars, qsizetype count) {
    screen_.addWork(count);
    applyScroll();
    // Plain ASCII, most of any output, takes the short way.
    const bool plain = !insertMode_ && singleShift_ < 0 && !graphics_[shiftedIn_];
    for (qsizetype at = 0; at < count; ++at) {
        const char32_t c = chars[at];
        if (plain && c < 0x80)
            putAscii(c);
        else
            putCharacter(c);
    }
}

void ScreenGrid::putAscii(char32_t c) {
    // As putCharacter, for a letter of one cell that joins nothing.
    if (pendingWrap_ || col_ >= rowWidth(row_)) {
        lineFeed();
        applyScroll();
        col_ = 0;
        pendingWrap_ = false;
    }
    Row& r = line(row_);
    const int width = r.size != LineSize::single ? std::max(cols() / 2, 1) : cols();
    const int size = int(r.cells.size());
    if (size <= col_) {
        // Text mostly goes on at the end of what its row holds.
        if (size == col_ && r.fillEnd <= col_ && size < int(r.cells.capacity()))
            r.cells.push_back(Cell{});
        else
            screen_.grow(r, col_ + 1);
    }
    Cell& cell = r.cells[size_t(col_)];
    cell.chars[0] = c;
    cell.chars[1] = 0;
    cell.guarded = guarding_;
    if (guarding_)
        r.guarded = true;
    last_.chars[0] = c;
    last_.chars[1] = 0;
    last_.width = 1;
    last_.row = row_;
    last_.col = col_;
    inRun_ = true;
    if (col_ + 1 >= width) {
        if (autowrap_)
            pendingWrap_ = true;
    } else {
        ++col_;
    }
}

void ScreenGrid::putCharacter(char32_t c) {
    const int set = singleShift_ >= 0 ? singleShift_ : shiftedIn_;
    if (c < 0x80) {
        singleShift_ = -1;
        if (graphics_[set] && c >= 0x60 && c <= 0x7E)
            c = decGraphic(c);
    }
    if (joinsPrevious(c)) {
        // A mark joins the character before it when nothing has moved the
        // cursor since; otherwise it stands alone, taking no room.
        if (last_.row >= 0 && (inRun_ || (row_ == last_.row && col_ == last_.col + last_.width))) {
            int n = 0;
            while (n < kCharsPerCell && last_.chars[n])
                ++n;
            if (n < kCharsPerCell) {
                last_.chars[n] = c;
                if (n + 1 < kCharsPerCell)
                    last_.chars[n + 1] = 0;
                putGlyph(last_.chars, last_.width, last_.row, last_.col);
            }
            inRun_ = true;
            return;
        }
    }
    const int width = cellWidth(c);
    // With autowrap off a character that cannot fit is not put, as xterm
    // and tmux leave it.
    if (!autowrap_ && col_ + width > rowWidth(row_))
        return;
    if (pendingWrap_ || col_ + width > rowWidth(row_)) {
        lineFeed();
        applyScroll();
        col_ = 0;
        pendingWrap_ = false;
    }
    if (insertMode_)
        screen_.scroll(row_, row_ + 1, col_, rowWidth(row_), 0, 1);
    last_ = {};
    last_.chars[0] = c;
    last_.width = width;
    last_.row = row_;
    last_.col = col_;
    putGlyph(last_.chars, width, row_, col_);
    inRun_ = true;
    if (col_ + width >= rowWidth(row_)) {
        // Without autowrap the cursor stays on the last column.
        if (autowrap_)
            pendingWrap_ = true;
        else
            col_ = rowWidth(row_) - 1;
    } else {
        col_ += width;
    }
}

void ScreenGrid::putGlyph(const char32_t* chars, int width, int row, int col) {
    if (row < 0 || row >= rows() || col < 0 || col >= cols())
        return;
    Row& r = line(row);
    const int end = std::min(col + std::max(width, 1), cols());
    screen_.addWork(end - col);
    if (int(r.cells.size()) < end)
        screen_.grow(r, end);
    Cell& cell = r.cells[size_t(col)];
    std::copy(chars, chars + kCharsPerCell, cell.chars);
    cell.guarded = guarding_;
    r.guarded = r.guarded || guarding_;
    for (int c = col + 1; c < end; ++c)
        r.cells[size_t(c)] = Cell{{kWideTail}, guarding_};
}

void ScreenGrid::repeat(int count) {
    // The last character again, as far as the end of the row at most.
    if (last_.row < 0 || last_.width < 1)
        return;
    const int end = std::min(col_ + std::min(count, cols()), rowWidth(row_));
    while (col_ < end) {
        putGlyph(last_.chars, last_.width, row_, col_);
        col_ += last_.width;
    }
    // Where the next one would not fit, the next character wraps.
    if (col_ + last_.width >= rowWidth(row_) && autowrap_)
        pendingWrap_ = true;
    col_ = std::min(col_, rowWidth(row_) - 1);
}

// Controls.

void ScreenGrid::endRun() {
    // Text after this is a new run: a mark at its start joins only the
    // character of a cursor that has not moved.
    inRun_ = false;
}

void ScreenGrid::execute(unsigned char control) {
    endRun();
    screen_.addWork(1);
    const int row = row_;
    const int col = col_;
    switch (control) {
    case 0x08: // backspace
        if (col_ > 0)
            --col_;
        break;
    case 0x09: tab(1, 1); break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
        lineFeed();
        if (newLineMode_)
            col_ = 0;
        break;
    case 0x0D: col_ = 0; break;
    case 0x0E: shiftedIn_ = 1; break;
    case 0x0F: shiftedIn_ = 0; break;
    default: return;
    }
    if (row != row_ || col != col_)
        pendingWrap_ = false;
}

void ScreenGrid::lineFeed() {
    if (row_ == bottom() - 1)
        scrollLater(top(), bottom(), -1);
    else if (row_ < rows() - 1)
        ++row_;
}

void ScreenGrid::reverseIndex() {
    if (row_ == top())
        scrollLater(top(), bottom(), 1);
    else if (row_ > 0)
        --row_;
}

void ScreenGrid::tab(int count, int direction) {
    // Bounded by the row: a count past it ends at its edge.
    while (count > 0) {
        if (direction > 0) {
            if (col_ >= rowWidth(row_) - 1)
                return;
            ++col_;
        } else {
            if (col_ < 1)
                return;
            --col_;
        }
        if (tabStops_[size_t(col_)])
            --count;
    }
}

// Escape sequences.

void ScreenGrid::escDispatch(const VtSequence& sequence) {
    endRun();
    screen_.addWork(1);
    // Index and reverse index add to a scroll waiting; all else sees it done.
    if (sequence.intermediateCount > 0 || !std::strchr("DEM", sequence.final))
        applyScroll();
    const int row = row_;
    const int col = col_;
    const std::uint8_t intermediate = sequence.intermediate();
    if (sequence.intermediateCount > 1)
        return;
    if (intermediate == '#') {
        switch (sequence.final) {
        case '3':
            if (!leftRightMargins_)
                setLineSize(row_, LineSize::doubleTop);
            break;
        case '4':
            if (!leftRightMargins_)
                setLineSize(row_, LineSize::doubleBottom);
            break;
        case '5':
            if (!leftRightMargins_)
                setLineSize(row_, LineSize::single);
            break;
        case '6':
            if (!leftRightMargins_)
                setLineSize(row_, LineSize::doubleWidth);
            break;
        case '8': alignmentPattern(); break;
        default: break;
        }
        return;
    }
    if (intermediate >= '(' && intermediate <= '+') {
        graphics_[intermediate - '('] = sequence.final == '0';
        return;
    }
    if (intermediate != 0)
        return;
    switch (sequence.final) {
    case '7': saveCursor(); break;
    case '8': restoreCursor(); break;
    case 'D': lineFeed(); break;
    case 'E':
        lineFeed();
        col_ = 0;
        break;
    case 'H': tabStops_[size_t(col_)] = true; break;
    case 'M': reverseIndex(); break;
    case 'N': singleShift_ = 2; break;
    case 'O': singleShift_ = 3; break;
    case 'c': reset(true); break;
    case 'n': shiftedIn_ = 2; break;
    case 'o': shiftedIn_ = 3; break;
    default: break;
    }
    if (row != row_ || col != col_)
        pendingWrap_ = false;
}

void ScreenGrid::saveCursor() {
    saved_ = {row_, col_, guarding_};
}

void ScreenGrid::restoreCursor() {
    // A pending wrap is not saved: it ends where the cursor moves.
    const int row = std::clamp(saved_.row, 0, rows() - 1);
    const int col = std::clamp(saved_.col, 0, cols() - 1);
    if (row != row_ || col != col_)
        pendingWrap_ = false;
    row_ = row;
    col_ = col;
    guarding_ = saved_.guarding;
}

void ScreenGrid::useAlternate(bool on, bool clear) {
    // As xterm: each screen keeps its own saved cursor; margins, modes and
    // the cursor stay as they are.
    if (on != alternate_) {
        screen_.showOther();
        std::swap(saved_, otherSaved_);
        alternate_ = on;
    }
    if (clear && alternate_)
        eraseInDisplay(2, false);
}

void ScreenGrid::reset(bool hard) {
    top_ = 0;
    bottom_ = -1;
    left_ = 0;
    right_ = -1;
    leftRightMargins_ = false;
    originMode_ = false;
    autowrap_ = true;
    insertMode_ = false;
    newLineMode_ = false;
    guarding_ = false;
    std::fill(std::begin(graphics_), std::end(graphics_), false);
    shiftedIn_ = 0;
    singleShift_ = -1;
    resetTabStops(0);
    for (int row = 0; row < rows(); ++row)
        setLineSize(row, LineSize::single);
    if (hard) {
        // The alternate screen cleared and left, as xterm does.
        useAlternate(true, true);
        useAlternate(false, false);
        saved_ = otherSaved_ = {};
        row_ = 0;
        col_ = 0;
        pendingWrap_ = false;
        screen_.eraseCells(0, rows(), 0, cols(), false);
    }
}

void ScreenGrid::resetTabStops(int from) {
    tabStops_.resize(size_t(cols()));
    for (int col = from; col < cols(); ++col)
        tabStops_[size_t(col)] = col % 8 == 0;
}

void ScreenGrid::setLineSize(int row, LineSize size) {
    Row& r = line(row);
    if (r.size == size)
        return;
    r.size = size;
    // A line made double width keeps only the half that fits.
    if (size != LineSize::single)
        screen_.eraseRow(r, cols() / 2, cols(), false);
}

void ScreenGrid::alignmentPattern() {
    // The screen filled with "E"; the character a repeat copies stays. A row
    // is filled by its mark, not cell by cell: the cost is the rows'.
    Cell e{};
    e.chars[0] = 'E';
    e.guarded = guarding_;
    screen_.addWork(rows());
    for (int row = 0; row < rows(); ++row) {
        Row& r = line(row);
        r.cells.clear();
        r.fill = e;
        r.fillEnd = rowWidth(row);
        r.guarded = guarding_;
    }
}

// Control sequences.

void ScreenGrid::csiDispatch(const VtSequence& s) {
    endRun();
    screen_.addWork(1);
    // Cursor moves and scrolls leave a scroll waiting; all else sees it done.
    if (s.intermediateCount > 0 || s.leader != 0 || s.final == 0 ||
        !std::strchr("ABCDEFGHLMSTadef`", s.final))
        applyScroll();
    const int row = row_;
    const int col = col_;
    const std::uint8_t intermediate = s.intermediate();
    if (s.intermediateCount > 1)
        return;
    // Cursor moves end a pending wrap wherever they land.
    bool moved = false;
    if (intermediate == '"') {
        if (s.final == 'q' && s.leader == 0)
            guarding_ = s.argument(0, 0) == 1;
        return;
    }
    if (intermediate == '!') {
        if (s.final == 'p' && s.leader == 0)
            reset(false);
        return;
    }
    if (intermediate != 0)
        return;
    if (s.leader == '?') {
        switch (s.final) {
        case 'h': setMode(s, true); break;
        case 'l': setMode(s, false); break;
        case 'J': eraseInDisplay(s.argument(0, 0), true); break;
        case 'K': eraseInLine(s.argument(0, 0), true); break;
        default: return;
        }
        clampCursor();
        if (row != row_ || col != col_)
            pendingWrap_ = false;
        return;
    }
    if (s.leader != 0)
        return;
    switch (s.final) {
    case '@': // insert characters
        if (cursorInMargins())
            screen_.scroll(row_, row_ + 1, col_, leftRightMargins_ ? right() : rowWidth(row_), 0,
                           s.count(0));
        break;
    case 'A': row_ -= s.count(0), moved = true; break;
    case 'B':
    case 'e': row_ += s.count(0), moved = true; break;
    case 'C':
    case 'a': col_ += s.count(0), moved = true; break;
    case 'D': col_ -= s.count(0), moved = true; break;
    case 'E':
        row_ += s.count(0);
        col_ = 0;
        moved = true;
        break;
    case 'F':
        row_ -= s.count(0);
        col_ = 0;
        moved = true;
        break;
    case 'G':
    case '`':
        col_ = s.argument(0, 1) - 1;
        moved = true;
        break;
    case 'H':
    case 'f':
        row_ = s.argument(0, 1) - 1;
        col_ = s.argument(1, 1) - 1;
        if (originMode_) {
            row_ += top();
            col_ += left();
        }
        moved = true;
        break;
    case 'I': tab(s.count(0), 1); break;
    case 'J': eraseInDisplay(s.argument(0, 0), false); break;
    case 'K': eraseInLine(s.argument(0, 0), false); break;
    case 'L': // insert lines
        if (cursorInMargins())
            scrollLater(row_, bottom(), s.count(0));
        break;
    case 'M': // delete lines
        if (cursorInMargins())
            scrollLater(row_, bottom(), -s.count(0));
        break;
    case 'P': // delete characters
        if (cursorInMargins())
            screen_.scroll(row_, row_ + 1, col_, leftRightMargins_ ? right() : rowWidth(row_), 0,
                           -s.count(0));
        break;
    case 'S': scrollLater(top(), bottom(), -s.count(0)); break;
    case 'T':
        if (s.argumentCount <= 1)
            scrollLater(top(), bottom(), s.count(0));
        break;
    case 'X': // erase characters
        screen_.eraseCells(row_, row_ + 1, col_, std::min(col_ + s.count(0), rowWidth(row_)),
                           false);
        break;
    case 'Z': tab(s.count(0), -1); break;
    case 'b': repeat(s.count(0)); return;
    case 'd':
        row_ = s.argument(0, 1) - 1;
        if (originMode_)
            row_ += top();
        moved = true;
        break;
    case 'g':
        if (s.argument(0, 0) == 0)
            tabStops_[size_t(col_)] = false;
        else if (s.argument(0, 0) == 3)
            std::fill(tabStops_.begin(), tabStops_.end(), false);
        break;
    case 'h':
    case 'l':
        for (int i = 0; i < std::max(s.argumentCount, 1); ++i) {
            const int mode = s.argument(i, 0);
            if (mode == 4)
                insertMode_ = s.final == 'h';
            else if (mode == 20)
                newLineMode_ = s.final == 'h';
        }
        break;
    case 'r': setTopBottom(s); break;
    case 's':
        // Margins while their mode is on, else the cursor saved (as xterm).
        if (leftRightMargins_)
            setLeftRight(s);
        else
            saveCursor();
        break;
    case 'u':
        if (s.argumentCount == 0)
            restoreCursor();
        break;
    default: return;
    }
    clampCursor();
    if (moved || row != row_ || col != col_)
        pendingWrap_ = false;
}

void ScreenGrid::setMode(const VtSequence& s, bool on) {
    for (int i = 0; i < std::max(s.argumentCount, 1); ++i) {
        switch (s.argument(i, 0)) {
        case 6:
            originMode_ = on;
            row_ = on ? top() : 0;
            col_ = on ? left() : 0;
            break;
        case 7: autowrap_ = on; break;
        case 69:
            leftRightMargins_ = on;
            if (on) {
                for (int row = 0; row < rows(); ++row)
                    setLineSize(row, LineSize::single);
            }
            break;
        case 47: useAlternate(on, false); break;
        case 1047:
            // Cleared as it is left.
            if (!on && alternate_)
                eraseInDisplay(2, false);
            useAlternate(on, false);
            break;
        case 1048: on ? saveCursor() : restoreCursor(); break;
        case 1049:
            // The cursor saved, then a cleared alternate screen; back on the
            // main screen as it was, its cursor restored.
            if (on) {
                if (!alternate_)
                    saveCursor();
                useAlternate(true, true);
            } else {
                useAlternate(false, false);
                restoreCursor();
            }
            break;
        default: break;
        }
    }
}

void ScreenGrid::setTopBottom(const VtSequence& s) {
    top_ = std::clamp(s.argument(0, 1) - 1, 0, rows());
    bottom_ = s.argumentCount < 2 || s.arguments[1] < 0 ? -1 : s.arguments[1];
    if (top_ == 0 && bottom_ == rows())
        bottom_ = -1;
    else
        bottom_ = std::min(bottom_, rows());
    if (bottom() <= top_) {
        top_ = 0;
        bottom_ = -1;
    }
    row_ = originMode_ ? top() : 0;
    col_ = originMode_ ? left() : 0;
}

void ScreenGrid::setLeftRight(const VtSequence& s) {
    // Taken at any time; they apply while the margins mode is on.
    left_ = std::clamp(s.argument(0, 1) - 1, 0, cols());
    right_ = s.argumentCount < 2 || s.arguments[1] < 0 ? -1 : s.arguments[1];
    if (left_ == 0 && right_ == cols())
        right_ = -1;
    else
        right_ = std::min(right_, cols());
    if (right_ >= 0 && right_ <= left_) {
        left_ = 0;
        right_ = -1;
    }
    if (left_ >= cols())
        left_ = 0;
    row_ = originMode_ ? top() : 0;
    col_ = originMode_ ? left() : 0;
}

void ScreenGrid::eraseInDisplay(int how, bool selective) {
    switch (how) {
    case 0:
        screen_.eraseCells(row_, row_ + 1, col_, cols(), selective);
        for (int row = row_ + 1; row < rows(); ++row)
            setLineSize(row, LineSize::single);
        screen_.eraseCells(row_ + 1, rows(), 0, cols(), selective);
        break;
    case 1:
        for (int row = 0; row < row_; ++row)
            setLineSize(row, LineSize::single);
        screen_.eraseCells(0, row_, 0, cols(), selective);
        screen_.eraseCells(row_, row_ + 1, 0, col_ + 1, selective);
        break;
    case 2:
        for (int row = 0; row < rows(); ++row)
            setLineSize(row, LineSize::single);
        screen_.eraseCells(0, rows(), 0, cols(), selective);
        break;
    default: break;
    }
}

void ScreenGrid::eraseInLine(int how, bool selective) {
    switch (how) {
    case 0: screen_.eraseCells(row_, row_ + 1, col_, rowWidth(row_), selective); break;
    case 1: screen_.eraseCells(row_, row_ + 1, 0, col_ + 1, selective); break;
    case 2: screen_.eraseCells(row_, row_ + 1, 0, rowWidth(row_), selective); break;
    default: break;
    }
}

void ScreenGrid::clampCursor() {
    if (originMode_) {
        row_ = std::clamp(row_, top(), bottom() - 1);
        col_ = std::clamp(col_, left(), right() - 1);
    } else {
        row_ = std::clamp(row_, 0, rows() - 1);
        col_ = std::clamp(col_, 0, rowWidth(row_) - 1);
    }
}

// Size.

void ScreenGrid::resize(int cols, int rows) {
    if (cols < 1 || rows < 1)
        return;
    cols = screen_limits::clampCols(cols);
    rows = screen_limits::clampRows(rows);
    if (cols == this->cols() && rows == this->rows())
        return;
    settle();
    applyScroll();
    if (rows < this->rows()) {
        // Fewer rows: the top goes, as far as the text below and the cursor need.
        int row = this->rows() - 1;
        for (; row >= rows; --row) {
            if (!screen_.rowBlank(row) || row_ == row)
                break;
        }
        const int gone = row + 1 - rows;
        if (gone > 0) {
            screen_.scroll(0, this->rows(), 0, this->cols(), -gone, 0);
            row_ = std::max(row_ - gone, 0);
        }
    }
    const int oldCols = this->cols();
    screen_.resize(cols, rows);
    tabStops_.resize(size_t(cols));
    if (cols > oldCols)
        resetTabStops(oldCols);
    // Margins past the edge come back to it; ones left empty are gone.
    if (bottom_ > rows)
        bottom_ = rows;
    if (bottom_ == rows && top_ == 0)
        bottom_ = -1;
    if (top_ >= bottom()) {
        top_ = 0;
        bottom_ = -1;
    }
    if (right_ > cols)
        right_ = cols;
    if (right_ == cols && left_ == 0)
        right_ = -1;
    if (left_ >= (right_ < 0 ? cols : right_)) {
        left_ = 0;
        right_ = -1;
    }
    if (pendingWrap_ && col_ < cols - 1) {
        pendingWrap_ = false;
        ++col_;
    }
    row_ = std::clamp(row_, 0, rows - 1);
    col_ = std::clamp(col_, 0, cols - 1);
    if (last_.row >= rows || last_.col >= cols)
        last_.row = last_.col = -1, last_.width = 0;
}

} // namespace vantle
