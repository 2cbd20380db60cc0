#include "terminals/screen_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace vantle {

ScreenRows::ScreenRows(int cols, int rows)
    : cols_(screen_limits::clampCols(cols)), rowCount_(screen_limits::clampRows(rows)) {
    lines_.resize(size_t(rowCount_));
    otherLines_.resize(size_t(rowCount_));
}

void ScreenRows::showOther() {
    std::swap(lines_, otherLines_);
    std::swap(ringStart_, otherStart_);
}

void ScreenRows::resize(int cols, int rows) {
    // The screen not shown takes the new size as it is, from its top.
    std::rotate(otherLines_.begin(), otherLines_.begin() + otherStart_, otherLines_.end());
    otherStart_ = 0;
    otherLines_.resize(size_t(rows));
    for (Row& row : otherLines_) {
        if (int(row.cells.size()) > cols)
            row.cells.resize(size_t(cols));
        row.fillEnd = std::min(row.fillEnd, cols);
    }
    std::vector<Row> lines(static_cast<size_t>(rows));
    for (int row = 0; row < std::min(rows, rowCount_); ++row)
        lines[size_t(row)] = std::move(line(row));
    for (Row& row : lines) {
        if (int(row.cells.size()) > cols)
            row.cells.resize(size_t(cols));
        row.fillEnd = std::min(row.fillEnd, cols);
    }
    lines_ = std::move(lines);
    ringStart_ = 0;
    cols_ = cols;
    rowCount_ = rows;
}

void ScreenRows::scroll(int top, int bottom, int left, int right, int downward, int rightward) {
    top = std::max(top, 0);
    bottom = std::min(bottom, rowCount_);
    left = std::max(left, 0);
    right = std::min(right, cols_);
    const int height = bottom - top;
    const int width = right - left;
    if (height <= 0 || width <= 0 || (downward == 0 && rightward == 0))
        return;
    downward = std::clamp(downward, -height, height);
    rightward = std::clamp(rightward, -width, width);
    if (rightward == 0 && left == 0 && right == cols_) {
        // Whole rows: moved, not copied.
        if (std::abs(downward) == height) {
            eraseCells(top, bottom, 0, cols_, false);
            return;
        }
        if (top == 0 && bottom == rowCount_) {
            // The ring turns: the rows that leave are blanked and come in
            // at the other end.
            if (downward < 0) {
                for (int row = 0; row < -downward; ++row)
                    eraseRow(line(row), 0, cols_, false), line(row).size = LineSize::single;
                ringStart_ = (ringStart_ - downward) % rowCount_;
            } else {
                ringStart_ = (ringStart_ + rowCount_ - downward) % rowCount_;
                for (int row = 0; row < downward; ++row)
                    eraseRow(line(row), 0, cols_, false), line(row).size = LineSize::single;
            }
            return;
        }
        if (downward < 0) {
            for (int row = top; row < bottom + downward; ++row)
                std::swap(line(row), line(row - downward));
            for (int row = bottom + downward; row < bottom; ++row)
                eraseRow(line(row), 0, cols_, false), line(row).size = LineSize::single;
        } else {
            for (int row = bottom - 1; row >= top + downward; --row)
                std::swap(line(row), line(row - downward));
            for (int row = top; row < top + downward; ++row)
                eraseRow(line(row), 0, cols_, false), line(row).size = LineSize::single;
        }
        return;
    }
    if (rightward == 0 && width > cols_ - width) {
        // Rows moved whole, the fewer cells outside the margins put back.
        moveRows(top, bottom, left, right, downward);
        return;
    }
    // Part of the rows: the cells move.
    auto copyRow = [&](Row& to, const Row& from) {
        // Cells [first, last) of `to` from [first - rightward, last - rightward) of `from`.
        const int first = std::max(left, left + rightward);
        const int last = std::min(right, right + rightward);
        if (first >= last)
            return;
        work_ += last - first;
        to.guarded = to.guarded || from.guarded;
        if (&to == &from) {
            // Written out as far as anything moves within the margins.
            grow(to, std::min(right, extent(to) + std::max(rightward, 0)));
            const int size = int(to.cells.size());
            const int end = std::min(last, size);
            if (end <= first)
                return; // past the written cells: blank already
            const int count = std::clamp(std::min(end, size + rightward) - first, 0, end - first);
            Cell* cells = to.cells.data();
            if (count > 0)
                std::memmove(cells + first, cells + (first - rightward),
                             size_t(count) * sizeof(Cell));
            if (first + count < end)
                std::fill(cells + first + count, cells + end, Cell{});
            return;
        }
        const int fromEnd = std::min(extent(from) + rightward, last);
        const int toEnd = std::min(std::max(extent(to), fromEnd), last);
        grow(to, toEnd);
        for (int col = first; col < toEnd; ++col)
            to.cells.at(size_t(col)) = col < fromEnd ? cellAt(from, col - rightward) : Cell{};
    };
    if (downward <= 0) {
        for (int row = top; row < bottom + downward; ++row)
            copyRow(line(row), line(row - downward));
    } else {
        for (int row = bottom - 1; row >= top + downward; --row)
            copyRow(line(row), line(row - downward));
    }
    if (downward < 0)
        eraseCells(bottom + downward, bottom, left, right, false);
    else if (downward > 0)
        eraseCells(top, top + downward, left, right, false);
    const int moveTop = downward > 0 ? top + downward : top;
    const int moveBottom = downward < 0 ? bottom + downward : bottom;
    if (rightward > 0)
        eraseCells(moveTop, moveBottom, left, left + rightward, false);
    else if (rightward < 0)
        eraseCells(moveTop, moveBottom, right + rightward, right, false);
}

void ScreenRows::moveRows(int top, int bottom, int left, int right, int downward) {
    const int height = bottom - top;
    const int outside = left + (cols_ - right);
    work_ += qint64(height) * (outside + 1);
    // What stays: the cells outside the margins, row by row.
    std::vector<Cell>& kept = kept_;
    kept.clear();
    for (int row = top; row < bottom; ++row) {
        const Row& r = line(row);
        for (int col = 0; col < left; ++col)
            kept.push_back(cellAt(r, col));
        for (int col = right; col < cols_; ++col)
            kept.push_back(cellAt(r, col));
    }
    if (downward < 0) {
        for (int row = top; row < bottom + downward; ++row)
            std::swap(line(row), line(row - downward));
    } else {
        for (int row = bottom - 1; row >= top + downward; --row)
            std::swap(line(row), line(row - downward));
    }
    const Cell* from = kept.data();
    for (int row = top; row < bottom; ++row, from += outside) {
        Row& r = line(row);
        const auto restore = [&](int first, int last, const Cell* cells) {
            for (int col = first; col < last; ++col) {
                if (cellAt(r, col) == cells[col - first])
                    continue;
                // Written out only where it differs.
                grow(r, cols_);
                r.guarded = true; // may be: the cells are not looked at
                work_ += cols_;
                std::copy(cells + (col - first), cells + (last - first), r.cells.begin() + col);
                return;
            }
        };
        restore(0, left, from);
        restore(right, cols_, from + left);
    }
    // What the move leaves is blank within the margins.
    if (downward < 0)
        eraseCells(bottom + downward, bottom, left, right, false);
    else
        eraseCells(top, top + downward, left, right, false);
}

void ScreenRows::grow(Row& row, int end) {
    const int size = int(row.cells.size());
    end = std::min(end, cols_);
    if (size >= end)
        return;
    work_ += end - size;
    // Grown by doubling, but never past the row's width.
    if (int(row.cells.capacity()) < end)
        row.cells.reserve(size_t(std::min(std::max(end, 2 * int(row.cells.capacity())), cols_)));
    row.cells.resize(size_t(end), Cell{});
    const int filled = std::min(end, row.fillEnd);
    if (filled > size)
        std::fill(row.cells.begin() + size, row.cells.begin() + filled, row.fill);
}

void ScreenRows::eraseCells(int top, int bottom, int left, int right, bool selective) {
    top = std::max(top, 0);
    bottom = std::min(bottom, rowCount_);
    for (int row = top; row < bottom; ++row)
        eraseRow(line(row), left, right, selective);
}

void ScreenRows::eraseRow(Row& row, int left, int right, bool selective) {
    left = std::max(left, 0);
    const int end = std::min(right, extent(row));
    if (left >= end)
        return;
    selective = selective && row.guarded;
    if (!selective && end == extent(row)) {
        // To the row's end: what is left of it is written out, the rest goes.
        grow(row, left);
        row.cells.resize(size_t(left));
        row.fillEnd = 0;
        row.guarded = row.guarded && left > 0;
        ++work_;
        return;
    }
    if (selective && row.fillEnd > int(row.cells.size()) && row.fill.guarded &&
        end > int(row.cells.size())) {
        // The filled part is kept whole: only the written cells are looked at.
        const int written = int(row.cells.size());
        work_ += std::max(written - left, 0);
        for (int col = left; col < written; ++col) {
            if (!row.cells[size_t(col)].guarded)
                row.cells[size_t(col)] = Cell{};
        }
        return;
    }
    grow(row, end);
    work_ += end - left;
    for (int col = left; col < end; ++col) {
        Cell& cell = row.cells[size_t(col)];
        if (selective && cell.guarded)
            continue;
        cell = Cell{};
    }
}

bool ScreenRows::rowBlank(int row) const {
    const Row& r = line(row);
    if (r.fillEnd > int(r.cells.size()) && r.fill.chars[0] != 0)
        return false;
    for (const Cell& cell : r.cells) {
        if (cell.chars[0] != 0)
            return false;
    }
    return true;
}

namespace {

void appendUtf8(std::string& out, char32_t value) {
    if (value < 0x80) {
        out += char(value);
    } else if (value < 0x800) {
        out += char(0xC0 | (value >> 6));
        out += char(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += char(0xE0 | (value >> 12));
        out += char(0x80 | ((value >> 6) & 0x3F));
        out += char(0x80 | (value & 0x3F));
    } else {
        out += char(0xF0 | (value >> 18));
        out += char(0x80 | ((value >> 12) & 0x3F));
        out += char(0x80 | ((value >> 6) & 0x3F));
        out += char(0x80 | (value & 0x3F));
    }
}

} // namespace

QString ScreenRows::rowText(int row) const {
    if (row < 0 || row >= rowCount_)
        return {};
    std::string bytes;
    int blanks = 0;
    const Row& r = line(row);
    for (int col = 0; col < extent(r); ++col) {
        const Cell& cell = cellAt(r, col);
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
