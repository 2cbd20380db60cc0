// Fuzz entry: the screen (parser, state and grid) and the scroll tail in
// front of it, with resizes and reads among the output. The first byte
// chooses what the rest is:
// - even: any output (on the largest screen when the byte is 2 mod 4), in
//   pieces, with resizes of any size (past the largest screen too) and
//   reads between them: the cursor stays on the grid, the size within its
//   bounds, and a screen fed through the tail under a budget of work reads
//   as one fed every byte at once;
// - odd: the choices of a well-formed stream (test::wellFormedOutput) and
//   of its resizes: the screen reads as the reference emulator.
#include "terminals/line_reader.h"
#include "terminals/screen_grid.h"
#include "terminals/screen_limits.h"
#include "terminals/scroll_tail.h"

#include "support/fuzz_require.h"
#include "support/reference_screen.h"
#include "well_formed_output.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>

using namespace vantle;

namespace {

// Reads the fuzzer's bytes as numbers, 0 once they run out.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint32_t next() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t next16() { return next() << 8 | next(); }
    std::uint32_t below(std::uint32_t n) { return n ? next() % n : 0; }
    // Reads no more than `n` further bytes.
    void limit(std::size_t n) { size_ = std::min(size_, at_ + n); }
    QByteArray take(std::size_t n) {
        n = std::min(n, size_ - std::min(at_, size_));
        QByteArray out(reinterpret_cast<const char*>(data_ + at_), qsizetype(n));
        at_ += n;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// On the largest screen a control may cost a scroll of its cells, and the
// fuzzer's time limit is a few thousand such: no more bytes are read there.
constexpr std::size_t kLargestScreenBytes = 2048;

void requireOnGrid(const ScreenGrid& grid) {
    test::require(grid.cols() >= 1 && grid.cols() <= screen_limits::kMostCols, "columns bound");
    test::require(grid.rows() >= 1 && grid.rows() <= screen_limits::kMostRows, "rows bound");
    test::require(grid.cursorRow() >= 0 && grid.cursorRow() < grid.rows(), "cursor row");
    test::require(grid.cursorCol() >= 0 && grid.cursorCol() < grid.cols(), "cursor column");
}

void requireSameRows(const ScreenGrid& a, const ScreenGrid& b) {
    test::require(a.rows() == b.rows() && a.cols() == b.cols(), "same size");
    for (int row = 0; row < a.rows(); ++row)
        test::require(a.rowText(row) == b.rowText(row), "same row text");
}

void anyOutput(Bytes& in, bool largest) {
    // On the largest screen a control whose cost grows with the screen
    // shows as an input past the fuzzer's time limit.
    const int cols = largest ? screen_limits::kMostCols : 1 + int(in.below(120));
    const int rows = largest ? screen_limits::kMostRows : 1 + int(in.below(70));
    ScreenGrid whole(cols, rows);
    ScreenGrid tailed(cols, rows);
    ScrollTail all(false);
    ScrollTail tail;
    int reads = 0;
    bool wentHuge = false;
    while (!in.done()) {
        const std::uint32_t op = in.next();
        if (op < 200) {
            const QByteArray piece = in.take(1 + op);
            all.feed(whole, piece.constData(), piece.size());
            // The tailed screen under a budget: what it defers it does later, in order.
            tailed.allow(1 + op * op);
            tail.feed(tailed, piece.constData(), piece.size());
        } else if (op < 230) {
            all.flush(whole);
            tail.flush(tailed);
            tailed.settle();
            requireOnGrid(whole);
            // A few reads an input: each reads every cell, up to the
            // largest screen's half a million.
            if (++reads <= 8)
                requireSameRows(whole, tailed);
        } else {
            // Mostly small sizes; once an input, one past any display.
            const bool huge = op >= 252 && !wentHuge;
            wentHuge = wentHuge || huge;
            const int newCols = huge ? int(in.next16()) : int(in.below(80)) + 1;
            const int newRows = huge ? int(in.next16()) : int(in.below(30)) + 1;
            if (huge)
                in.limit(kLargestScreenBytes);
            all.flush(whole);
            tail.flush(tailed);
            whole.resize(newCols, newRows);
            tailed.resize(newCols, newRows);
            requireOnGrid(whole);
        }
    }
    all.flush(whole);
    tail.flush(tailed);
    tailed.settle();
    requireOnGrid(whole);
    requireSameRows(whole, tailed);
}

void wellFormedOutput(Bytes& in) {
    int cols = 2 + int(in.below(100));
    int rows = 1 + int(in.below(40));
    ScreenGrid grid(cols, rows);
    ReferenceScreen reference(cols, rows);
    const auto pick = [&](std::uint32_t n) { return in.below(n); };
    while (!in.done()) {
        if (in.below(8) == 0) {
            // The reference breaks on a scroll region past its rows, a
            // cursor restored outside them and a cursor above text that
            // fewer rows push up: none is left before it resizes.
            const QByteArray safe = "\x1b[?1049l\x1b[r\x1b"
                                    "7\x1b[999;1H";
            grid.feed(safe.constData(), safe.size());
            reference.feed(safe);
            cols = 2 + int(in.below(100));
            rows = 1 + int(in.below(40));
            grid.resize(cols, rows);
            reference.resize(cols, rows);
        }
        const QByteArray out = test::wellFormedOutput(cols, rows, 1 + int(in.below(16)), pick);
        grid.feed(out.constData(), out.size());
        reference.feed(out);
    }
    test::require(grid.rows() == reference.rows() && grid.cols() == reference.cols(), "size");
    for (int row = 0; row < grid.rows(); ++row)
        test::require(grid.rowText(row) == reference.rowText(row), "reads as the reference");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    {
        // The same grammar on the line road: no line past its limit.
        vantle::LineReader lines;
        QList<vantle::LineReader::Piece> out;
        lines.feed(reinterpret_cast<const char*>(data), qsizetype(size), out);
        for (const auto& piece : out) {
            if (piece.text.size() >
                2 * vantle::screen_limits::kCharsPerCell * vantle::screen_limits::kLongestLine)
                std::abort();
        }
    }
    const bool largest = data[0] % 4 == 2;
    Bytes in(data + 1, largest ? std::min(size - 1, kLargestScreenBytes) : size - 1);
    if (data[0] % 2 == 0)
        anyOutput(in, largest);
    else
        wellFormedOutput(in);
    return 0;
}
