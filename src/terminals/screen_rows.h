#pragma once

#include "terminals/screen_limits.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vantle {

// The cells of a screen and of the one not shown (main and alternate), each
// a ring of rows: a scroll across the full screen moves its start, not the
// cells, and a row holds only the cells written so far, so a line costs the
// same whatever the screen's size. Counts the work done on the cells (cells
// touched, about). What acts on them, the terminal's controls, is
// ScreenGrid's. Not thread-safe.
class ScreenRows {
public:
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

    // Blank screens of a size clamped to the largest.
    ScreenRows(int cols, int rows);

    int cols() const { return cols_; }
    int rows() const { return rowCount_; }

    // Work done so far: cells touched, about.
    qint64 work() const { return work_; }
    void addWork(qint64 work) { work_ += work; }

    // Screen row `at` of the screen shown.
    Row& line(int at) { return lines_[slot(at)]; }
    const Row& line(int at) const { return lines_[slot(at)]; }
    // The columns of a row: half of them on a line of double width.
    int rowWidth(int row) const {
        return line(row).size != LineSize::single ? std::max(cols_ / 2, 1) : cols_;
    }
    static const Cell& cellAt(const Row& row, int col) {
        static const Cell blank{};
        if (col < int(row.cells.size()))
            return row.cells[size_t(col)];
        return col < row.fillEnd ? row.fill : blank;
    }
    static int extent(const Row& row) { return std::max(int(row.cells.size()), row.fillEnd); }
    bool rowBlank(int row) const;
    // One row's text with trailing blanks trimmed.
    QString rowText(int row) const;

    // Cells of `row` written as far as `end`, `fill` where it reaches.
    void grow(Row& row, int end);
    void eraseCells(int top, int bottom, int left, int right, bool selective);
    void eraseRow(Row& row, int left, int right, bool selective);
    // Moves the cells of rows [top, bottom) and columns [left, right) down
    // and right (up and left when negative), blanking what they leave.
    void scroll(int top, int bottom, int left, int right, int downward, int rightward);

    // The screen not shown comes forward, the shown one goes back.
    void showOther();
    // A new size, clamped by the caller: the screen shown keeps its top rows
    // (what goes off the top is scrolled away first), the one not shown
    // takes the new size as it is, from its top; rows are cut at the new
    // width.
    void resize(int cols, int rows);

private:
    // Moves whole rows of [top, bottom) by `downward`, the cells outside
    // [left, right) staying where they are.
    void moveRows(int top, int bottom, int left, int right, int downward);

    // Where screen row `at` is kept in the ring.
    size_t slot(int at) const {
        const int place = ringStart_ + at;
        return size_t(place >= rowCount_ ? place - rowCount_ : place);
    }

    int cols_ = 1;
    int rowCount_ = 1;
    std::vector<Row> lines_;
    int ringStart_ = 0; // the place in lines_ of the top row
    std::vector<Row> otherLines_;
    int otherStart_ = 0;
    std::vector<Cell> kept_; // room for moveRows
    qint64 work_ = 0;
};

} // namespace vantle
