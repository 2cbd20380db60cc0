#pragma once

#include "terminals/vt_parser.h"

#include <QtGlobal>

#include <cstdint>
#include <deque>
#include <string>

namespace vantle {

class ScreenGrid;

// A session's output on its way to its screen grid, with the part that
// cannot show left out. Plain scrolling output (text, line ends, colours and
// line erases) is held back while it comes; lines that enough more of it
// scroll off the top before anything else can show them are dropped unfed,
// and the screen is fed only the tail. Once flushed the grid reads as if
// fed every byte: the held lines that follow a drop (each with a carriage
// return) bring the cursor to the bottom and scroll every row that differs
// off the screen. Output that moves the cursor otherwise, switches modes or
// may have set margins passes through as it comes. The tail reads the output
// with the screen's own parser, and its limits are the screen's
// (screen_limits.h). Not thread-safe.
class ScrollTail {
public:
    // A tail that leaves nothing out still holds and feeds in the same
    // writes, so tests hold one against the other.
    explicit ScrollTail(bool leavesOut = true) : leavesOut_(leavesOut) {}

    // Feeds what must be fed now, holds the rest.
    void feed(ScreenGrid& grid, const char* bytes, qsizetype size);
    // Feeds everything held.
    void flush(ScreenGrid& grid);

    // Bytes left out so far.
    qint64 droppedBytes() const { return droppedBytes_; }

private:
    // A place in held_ where the full output has the cursor at the start of
    // its row, with the counts of lines (line feeds after a carriage return)
    // and of printed bytes before it.
    struct Cut {
        qsizetype offset;
        qint64 lineFeeds;
        qint64 letters;
    };

    // What the parser made of the last byte, as far as the tail cares.
    struct Reader final : VtHandler {
        void print(const char32_t*, qsizetype) override {}
        void execute(unsigned char) override {}
        void escDispatch(const VtSequence& sequence) override;
        void csiDispatch(const VtSequence& sequence) override;

        // The sequence last dispatched only colours or erases in its line.
        bool inLine = false;
        // Margins may be set: a scroll then moves only part of the screen,
        // so nothing is dropped.
        bool topBottomMaySet = false;
        bool sidesMaySet = false;
    };

    // Moves bytes [from, to) of the input into held_.
    void hold(const char* bytes, qsizetype from, qsizetype to);
    // Drops the held lines that the rest scrolls away, if any.
    void dropScrolledAway(const ScreenGrid& grid);
    // Reads one byte; false when it, or the sequence it ends, must reach the
    // screen as it comes.
    bool read(unsigned char byte);
    bool onGround() const { return parser_.state() == VtState::ground; }
    bool marginsMaySet() const { return reader_.topBottomMaySet || reader_.sidesMaySet; }

    const bool leavesOut_;
    std::string held_;
    std::deque<Cut> cuts_;
    bool holding_ = true;
    // The parser was on plain output where held_ begins: a drop joins the
    // bytes fed before to the held ones after it.
    bool heldFromGround_ = true;
    bool dropped_ = false;
    qint64 lineFeeds_ = 0;
    qint64 letters_ = 0;
    qint64 droppedBytes_ = 0;

    // The same grammar the screen reads, kept between feeds.
    VtParser parser_;
    Reader reader_;
    bool atLineStart_ = false; // a carriage return since the cursor last moved right
    bool cutWanted_ = false;   // a line feed since the last cut
    bool returnSinceLineFeed_ = false;
};

} // namespace vantle
