#pragma once

#include "terminals/screen_limits.h"
#include "terminals/screen_rows.h"
#include "terminals/vt_parser.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vantle {

// The text of an xterm-compatible screen: the parser and the terminal's
// state (cursor and pending wrap, margins, modes, tab stops, saved cursor,
// character sets), acting on the cells (ScreenRows). Every count, coordinate
// and size is clamped to the grid as it is taken, so no output reaches
// outside it. A control's cost does not grow with the screen past a row or a
// column per row (the alignment pattern fills rows by a mark, scrolls in
// margins move whole rows), and work past a budget is deferred whole bytes at
// a time. Not thread-safe.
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
    qint64 work() const { return screen_.work(); }

    int cols() const { return screen_.cols(); }
    int rows() const { return screen_.rows(); }

    // Resizes in place, keeping what the screen shows; sizes below 1 and the
    // current size change nothing, sizes past the largest screen are clamped.
    // Deferred output is run first, as it came before.
    void resize(int cols, int rows);

    // One row's text with trailing blanks trimmed.
    QString rowText(int row) const { return screen_.rowText(row); }

    // The cursor, for tests.
    int cursorRow() const { return row_; }
    int cursorCol() const { return col_; }

private:
    static constexpr int kCharsPerCell = ScreenRows::kCharsPerCell;
    static constexpr char32_t kWideTail = ScreenRows::kWideTail;
    using Cell = ScreenRows::Cell;
    using Row = ScreenRows::Row;
    using LineSize = ScreenRows::LineSize;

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

    Row& line(int at) { return screen_.line(at); }
    int rowWidth(int row) const { return screen_.rowWidth(row); }

    int top() const { return top_; }
    int bottom() const { return bottom_ < 0 ? rows() : bottom_; }
    int left() const { return leftRightMargins_ ? left_ : 0; }
    int right() const { return leftRightMargins_ && right_ >= 0 ? right_ : cols(); }
    bool cursorInMargins() const {
        return row_ >= top() && row_ < bottom() && col_ >= left() && col_ < right();
    }

    // A character cut by a control or sequence is dropped.
    VtParser parser_{VtParser::CutCharacter::dropped};
    ScreenRows screen_;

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
    // The cursor saved on the screen not shown: the main one while the
    // alternate is.
    Saved otherSaved_;
    bool alternate_ = false;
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

    // The most work allowed (ScreenRows counts it), and output kept past it.
    qint64 workLimit_ = std::numeric_limits<qint64>::max();
    std::string deferred_;
    qsizetype deferredAt_ = 0;
};

} // namespace vantle
