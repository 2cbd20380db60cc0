#pragma once

#include "terminals/screen_limits.h"
#include "terminals/vt_parser.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vantle {

// The text of an xterm-compatible screen: the parser, the terminal's state
// (cursor and pending wrap, margins, modes, tab stops, saved cursor,
// character sets) and the grid of cells. Every count, coordinate and size is
// clamped to the grid as it is taken, so no output reaches outside it. Rows
// are a ring: a scroll across the full screen moves its start, not the
// cells, and a row holds only the cells written so far, so a line costs the
// same whatever the screen's size. A control's cost does not grow with the
// screen past a row or a column per row (the alignment pattern fills rows by
// a mark, scrolls in margins move whole rows), and work past a budget is
// deferred whole bytes at a time. Not thread-safe.
class ScreenGrid : private VtHandler {
public:
    ScreenGrid(int cols, int rows);
    ScreenGrid(const ScreenGrid&) = delete;
    ScreenGrid& operator=(const ScreenGrid&) = delete;

    // Output of any kind; a character cut by the end of one feed is
    // completed by the next. Past the budget, or behind, the rest is kept
    // for the next allow(), in order.
    void feed(const char* bytes, qsizetype size);

    // Sets the work that may be done from now (cells touched, about), and
    // runs what is deferred within it. Without a call the budget is unlimited.
    void allow(qint64 work);
    // Output is deferred: rows read now are as far as the screen got.
    bool behind() const { return deferredAt_ < qsizetype(deferred_.size()); }
    // Runs everything deferred, however long it takes; the budget is then unlimited.
    void settle();
    // Forgets what is deferred (the screen is going).
    void dropDeferred() {
        deferred_.clear();
        deferredAt_ = 0;
    }
    // Work done so far, in the units of allow().
    qint64 work() const { return work_; }

    int cols() const { return cols_; }
    int rows() const { return rowCount_; }

    // Resizes in place, keeping what the screen shows; sizes below 1 and the
    // current size change nothing, sizes past the largest screen are clamped.
    // Deferred output is run first, as it came before.
    void resize(int cols, int rows);

    // One row's text with trailing blanks trimmed.
    QString rowText(int row) const;

    // The cursor, for tests.
    int cursorRow() const { return row_; }
    int cursorCol() const { return col_; }

private:
    static constexpr int kCharsPerCell = screen_limits::kCharsPerCell;
    // The cell after a wide character's first.
    static constexpr char32_t kWideTail = 0xFFFFFFFF;

    struct Cell {
        // A character and its combining marks; blank when the first is 0.
        char32_t chars[kCharsPerCell];
        bool guarded; // kept from selective erases

        bool operator==(const Cell& other) const {
            return guarded == other.guarded &&
                   std::equal(chars, chars + kCharsPerCell, other.chars);
        }
    };
    enum class LineSize : std::uint8_t { single, doubleWidth, doubleTop, doubleBottom };
    struct Row {
        // The cells up to the last written: those past it are `fill` up to
        // `fillEnd`, blank after it (the alignment pattern fills a row by
        // these two alone).
        std::vector<Cell> cells;
        Cell fill{};
        int fillEnd = 0;
        LineSize size = LineSize::single;
        // A cell may be kept from selective erases: without one they erase
        // as the others do.
        bool guarded = false;
    };
    // The last character put, for the marks that join it and for repeats.
    struct Glyph {
        char32_t chars[kCharsPerCell]{};
        int width = 0;
        int row = -1;
        int col = -1;
    };
    struct Saved {
        int row = 0;
        int col = 0;
        bool guarding = false;
    };
    // A screen's rows, main or alternate: a ring from `start`.
    struct Screen {
        std::vector<Row> lines;
        int start = 0;
        Saved saved;
    };

    // VtHandler.
    void print(const char32_t* chars, qsizetype count) override;
    void execute(unsigned char control) override;
    void escDispatch(const VtSequence& sequence) override;
    void csiDispatch(const VtSequence& sequence) override;

    void endRun();
    void putCharacter(char32_t c);
    void putAscii(char32_t c);
    void putGlyph(const char32_t* chars, int width, int row, int col);
    void repeat(int count);
    void lineFeed();
    void reverseIndex();
    void tab(int count, int direction);
    void setMode(const VtSequence& sequence, bool on);
    void setTopBottom(const VtSequence& sequence);
    void setLeftRight(const VtSequence& sequence);
    void saveCursor();
    void restoreCursor();
    void useAlternate(bool on, bool clear);
    // Scrolls [top, bottom) within the side margins by `amount` rows (down
    // when positive) once anything else needs the screen.
    void scrollLater(int top, int bottom, int amount);
    void applyScroll();
    qsizetype run(const char* bytes, qsizetype size);
    void reset(bool hard);
    void resetTabStops(int from);
    void setLineSize(int row, LineSize size);
    void alignmentPattern();
    void eraseInDisplay(int how, bool selective);
    void eraseInLine(int how, bool selective);
    // Clamps the cursor to the screen, or the margins in origin mode.
    void clampCursor();

    // Moves the cells of rows [top, bottom) and columns [left, right) down
    // and right (up and left when negative), blanking what they leave.
    void scroll(int top, int bottom, int left, int right, int downward, int rightward);
    void eraseCells(int top, int bottom, int left, int right, bool selective);
    void eraseRow(Row& row, int left, int right, bool selective);
    // Cells of `row` written as far as `end`, `fill` where it reaches.
    void grow(Row& row, int end);
    // Moves whole rows of [top, bottom) by `downward`, the cells outside
    // [left, right) staying where they are.
    void moveRows(int top, int bottom, int left, int right, int downward);
    static const Cell& cellAt(const Row& row, int col) {
        static const Cell blank{};
        if (col < int(row.cells.size()))
            return row.cells[size_t(col)];
        return col < row.fillEnd ? row.fill : blank;
    }
    static int extent(const Row& row) { return std::max(int(row.cells.size()), row.fillEnd); }

    // Where screen row `at` is kept in the ring.
    size_t slot(int at) const {
        const int place = ringStart_ + at;
        return size_t(place >= rowCount_ ? place - rowCount_ : place);
    }
    Row& line(int at) { return lines_[slot(at)]; }
    const Row& line(int at) const { return lines_[slot(at)]; }
    bool rowBlank(int row) const;
    int rowWidth(int row) const {
        return line(row).size != LineSize::single ? std::max(cols_ / 2, 1) : cols_;
    }

    int top() const { return top_; }
    int bottom() const { return bottom_ < 0 ? rowCount_ : bottom_; }
    int left() const { return leftRightMargins_ ? left_ : 0; }
    int right() const { return leftRightMargins_ && right_ >= 0 ? right_ : cols_; }
    bool cursorInMargins() const {
        return row_ >= top() && row_ < bottom() && col_ >= left() && col_ < right();
    }

    // A character cut by a control or sequence is dropped.
    VtParser parser_{VtParser::CutCharacter::dropped};
    int cols_ = 1;
    int rowCount_ = 1;
    std::vector<Row> lines_;
    int ringStart_ = 0; // the place in lines_ of the top row

    // The cursor.
    int row_ = 0;
    int col_ = 0;
    bool pendingWrap_ = false; // the last column written: the next character wraps
    // Margins: bottom and right are past the last row and column, -1 for
    // the screen's edge.
    int top_ = 0;
    int bottom_ = -1;
    int left_ = 0;
    int right_ = -1;
    bool leftRightMargins_ = false;
    bool originMode_ = false;
    bool autowrap_ = true;
    bool insertMode_ = false;
    bool newLineMode_ = false;
    bool guarding_ = false; // characters put now are kept from selective erases
    std::vector<bool> tabStops_;
    Saved saved_;
    // The screen not shown: the main one while the alternate is.
    Screen other_;
    bool alternate_ = false;
    std::vector<Cell> kept_; // room for moveRows
    struct PendingScroll {
        int top = 0;
        int bottom = 0;
        int amount = 0;
    };
    PendingScroll pending_;
    // Character sets: G0 to G3, true for DEC special graphics.
    bool graphics_[4]{};
    int shiftedIn_ = 0;    // the set in use
    int singleShift_ = -1; // the set of the next character alone
    Glyph last_;
    bool inRun_ = false; // the last character was put by the same run of text

    // Work done, the most allowed, and output kept past it.
    qint64 work_ = 0;
    qint64 workLimit_ = std::numeric_limits<qint64>::max();
    std::string deferred_;
    qsizetype deferredAt_ = 0;
};

} // namespace vantle
