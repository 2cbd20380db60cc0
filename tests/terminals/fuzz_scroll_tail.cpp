// Fuzz entry: any output fed in pieces to two screen grids, each through a
// scroll tail, one that leaves nothing out: flushed at the end of some
// pieces and resized at others, once flushed the rows must match. Both feed
// in the same writes, as the emulator shows some broken input (a cut
// character, a character set's letters after other text) by where its
// writes begin.
// Three bytes first: the size and the seed of the pieces.
#include "terminals/screen_grid.h"
#include "terminals/scroll_tail.h"

#include "support/fuzz_require.h"

#include <QByteArray>

#include <cstdint>

using namespace vantle;

namespace {

void requireSameRows(const ScreenGrid& whole, const ScreenGrid& tailed) {
    test::require(whole.rows() == tailed.rows() && whole.cols() == tailed.cols(), "size");
    for (int row = 0; row < whole.rows(); ++row)
        test::require(whole.rowText(row) == tailed.rowText(row), "same row text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    // Small screens, where a few lines are enough to leave some out.
    const int cols = 1 + data[0] % 40;
    const int rows = 1 + data[1] % 10;
    std::uint32_t seed = data[2];
    const QByteArray stream(reinterpret_cast<const char*>(data + 3), qsizetype(size - 3));

    ScreenGrid whole(cols, rows);
    ScreenGrid tailed(cols, rows);
    ScrollTail all(false);
    ScrollTail tail;
    for (qsizetype at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype piece = qsizetype(seed >> 16) % 512 + 1;
        const QByteArray bytes = stream.mid(at, piece);
        all.feed(whole, bytes.constData(), bytes.size());
        tail.feed(tailed, bytes.constData(), bytes.size());
        at += piece;
        switch ((seed >> 8) % 16) {
        case 0:
            all.flush(whole);
            tail.flush(tailed);
            requireSameRows(whole, tailed);
            break;
        case 1: {
            const int newCols = 1 + int(seed >> 24) % 40;
            const int newRows = 1 + int(seed >> 4) % 10;
            all.flush(whole);
            whole.resize(newCols, newRows);
            tail.flush(tailed);
            tailed.resize(newCols, newRows);
            break;
        }
        default: break;
        }
    }
    all.flush(whole);
    tail.flush(tailed);
    requireSameRows(whole, tailed);
    return 0;
}
