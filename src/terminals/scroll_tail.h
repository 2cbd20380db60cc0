#pragma once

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
// and the emulator is fed only the tail. Once flushed the grid reads as if
// fed every byte: the held lines that follow a drop (each with a carriage
// return) bring the cursor to the bottom and scroll every row that differs
// off the screen. Output that moves the cursor otherwise, switches modes or
// may have set margins passes through as it comes, and after broken UTF-8
// nothing is left out. Not thread-safe.
class ScrollTail {
public:
    // A tail that leaves nothing out still holds and feeds in the same
    // writes: the emulator shows some broken input by where its writes
    // begin, so tests hold one against the other.
    explicit ScrollTail(bool leavesOut = true) : leavesOut_(leavesOut) {}

    // Feeds what must be fed now, holds the rest.
    void feed(ScreenGrid& grid, const char* bytes, qsizetype size);
    // Feeds everything held.
    void flush(ScreenGrid& grid);

    // Bytes left out so far.
    qint64 droppedBytes() const { return droppedBytes_; }

private:
    enum class Parse : std::uint8_t { ground, escape, escapeIntermediate, csi, string };

    // A place in held_ where the full output has the cursor at the start of
    // its row, with the counts of lines (line feeds after a carriage return)
    // and of plain letters (ASCII, always a character of its own) before it.
    struct Cut {
        qsizetype offset;
        qint64 lineFeeds;
        qint64 letters;
    };

    // Moves bytes [from, to) of the input into held_.
    void hold(const char* bytes, qsizetype from, qsizetype to);
    // Drops the held lines that the rest scrolls away, if any.
    void dropScrolledAway(const ScreenGrid& grid);
    // Reads one byte; false when it, or the sequence it ends, must reach the
    // emulator as it comes.
    bool read(unsigned char byte);
    // A byte of text: a letter counted, or followed in its UTF-8.
    void readText(unsigned char byte) {
        if (byte >= 0x80 || owed_ > 0)
            readUtf8(byte);
        if (byte < 0x80)
            ++letters_;
    }
    // Follows the emulator's UTF-8 decoding.
    void readUtf8(unsigned char byte);
    bool betweenCharacters() const { return owed_ == 0 && !broken_; }
    void afterEscape(unsigned char byte);
    bool readCsi(unsigned char byte);
    bool marginsMaySet() const { return topBottomMaySet_ || sidesMaySet_; }

    const bool leavesOut_;
    std::string held_;
    std::deque<Cut> cuts_;
    bool holding_ = true;
    // The parser was on plain output, between characters, where held_
    // begins: a drop joins the bytes fed before to the held ones after it.
    bool heldFromGround_ = true;
    bool dropped_ = false;
    qint64 lineFeeds_ = 0;
    qint64 letters_ = 0;
    qint64 droppedBytes_ = 0;

    // The parser's place, kept between feeds.
    Parse parse_ = Parse::ground;
    bool atLineStart_ = false; // a carriage return since the cursor last moved right
    bool cutWanted_ = false;   // a line feed since the last cut
    bool returnSinceLineFeed_ = false;
    bool afterC2_ = false; // the byte before may begin a C1 control's UTF-8
    int owed_ = 0;         // bytes still to come of the last character begun
    bool broken_ = false;  // broken UTF-8 seen: the emulator's decoding is not known
    bool stringEndsAtBell_ = false;
    bool stringEscape_ = false; // an escape inside a string
    unsigned char csiPrivate_ = 0;
    bool csiIntermediate_ = false;
    bool csiHasParams_ = false;
    int csiParam_ = 0; // the parameter being read, capped
    bool csiSets69_ = false;
    // Margins may be set: a scroll then moves only part of the screen, so
    // nothing is dropped.
    bool topBottomMaySet_ = false;
    bool sidesMaySet_ = false;
};

} // namespace vantle
