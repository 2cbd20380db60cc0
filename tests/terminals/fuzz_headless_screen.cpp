// Fuzz entry: any output fed in pieces to the screen grid and to the
// emulator's own screen, with a resize halfway: the rows must match. The
// emulator's pieces end on whole characters, as the grid's feed waits for the
// rest of a cut one (the emulator's own screen breaks it).
// Five bytes first: both sizes and the seed of the pieces' lengths.
#include "terminals/screen_grid.h"

#include "support/fuzz_require.h"
#include "support/reference_screen.h"

#include <QByteArray>

#include <cstdint>

using namespace vantle;

namespace {

void feedInPieces(ScreenGrid& grid, ReferenceScreen& reference, const QByteArray& bytes,
                  std::uint32_t& seed) {
    QByteArray cut;
    for (qsizetype at = 0; at < bytes.size();) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype size = qsizetype(seed >> 16) % 64 + 1;
        const QByteArray piece = bytes.mid(at, size);
        grid.feed(piece.constData(), piece.size());
        const QByteArray whole = cut + piece;
        const qsizetype held = ScreenGrid::cutCharacter(whole.constData(), whole.size());
        reference.feed(whole.left(whole.size() - held));
        cut = whole.right(held);
        at += size;
    }
    reference.feed(cut);
}

void requireSameRows(const ScreenGrid& grid, const ReferenceScreen& reference) {
    test::require(grid.rows() == reference.rows() && grid.cols() == reference.cols(), "size");
    for (int row = 0; row < grid.rows(); ++row)
        test::require(grid.rowText(row) == reference.rowText(row), "same row text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5)
        return 0;
    // Two columns at least: the emulator's own screen writes a wide
    // character's second half outside a screen of one.
    const int cols = 2 + data[0] % 99;
    const int rows = 1 + data[1] % 50;
    const int newCols = 2 + data[2] % 99;
    const int newRows = 1 + data[3] % 50;
    std::uint32_t seed = data[4];
    const QByteArray stream(reinterpret_cast<const char*>(data + 5), qsizetype(size - 5));
    // A reset of the colours closes what a piece's end may have cut.
    const QByteArray close("\x1b[m");
    const QByteArray halves[] = {stream.left(stream.size() / 2) + close,
                                 stream.mid(stream.size() / 2) + close};

    ScreenGrid grid(cols, rows);
    ReferenceScreen reference(cols, rows);
    feedInPieces(grid, reference, halves[0], seed);
    requireSameRows(grid, reference);

    grid.resize(newCols, newRows);
    reference.resize(newCols, newRows);
    if (!reference.cursorOnScreen())
        return 0;
    feedInPieces(grid, reference, halves[1], seed);
    requireSameRows(grid, reference);
    return 0;
}
