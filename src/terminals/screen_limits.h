#pragma once

#include <QtGlobal>

#include <algorithm>

// Every bound the terminal screen and the way to it keep, in one place: what
// a program's output or a size asked for can cost is decided here.
namespace vantle::screen_limits {

// The largest screen: an 8K display (7680x4320) in a 6x11-pixel font is
// 1280x392. A size past it is clamped for the screen and the terminal alike,
// so a request of 65535x65535 costs no more than this.
inline constexpr int kMostCols = 1280;
inline constexpr int kMostRows = 400;

// Clamps one side of a size to [1, most].
constexpr int clampCols(qint64 cols) {
    return int(std::clamp<qint64>(cols, 1, kMostCols));
}
constexpr int clampRows(qint64 rows) {
    return int(std::clamp<qint64>(rows, 1, kMostRows));
}

// A control sequence keeps this many arguments; one with more is ignored
// whole, its controls still done. An argument's value is capped here, past
// any coordinate or count the screen can use.
inline constexpr int kMostArguments = 16;
inline constexpr int kMostArgumentValue = 65535;
// Intermediate bytes a sequence keeps; more make it ignored.
inline constexpr int kMostIntermediates = 2;
// Characters one cell holds: a base and its combining marks; more are dropped.
inline constexpr int kCharsPerCell = 6;

// The flood of a scrolling program (ScrollTail). Held past this many bytes,
// what is held is fed: a read that flushes waits a few milliseconds at most.
inline constexpr qsizetype kMostHeldBytes = 128 * 1024;
// Dropping starts once this many screens of lines are held.
inline constexpr int kScreensHeldBeforeDrop = 4;
// Lines after a cut that scroll every row it found off the screen, from any
// cursor row: twice the rows and one.
constexpr qint64 linesThatScrollAway(int rows) {
    return 2 * qint64(rows) + 1;
}

// Output queued for the screen past this is more than it can draw as fast
// as the program writes (hostile output on a large screen): the oldest is
// dropped, so the screen shows the newest and its memory stays bounded.
inline constexpr qsizetype kMostQueuedBytes = 4 * 1024 * 1024;
// Work queued past this (at the cost per byte the screen has shown lately)
// is more than it can draw as fast as it comes: a quarter second or so. The
// oldest is dropped as when too many bytes are queued.
inline constexpr qint64 kMostQueuedWork = 64 * 1024 * 1024;

// The screen's budgets (HeadlessScreen). The work (cells touched, about; a
// byte of text is one) that a job does holding the screen before it lets go,
// and that a read or a small feed does on the feeding thread: a millisecond
// or so whatever the output. A read or a feed waits for the lock at most
// this long.
inline constexpr qint64 kSliceWork = 256 * 1024;
// What one job does before it queues itself again, so that a flood leaves
// the pool's other jobs their turn.
inline constexpr qint64 kJobWork = 16 * kSliceWork;
// A chunk this small, with nothing queued, is fed where it arrives: a pool
// job would cost more in wake-ups than the screen takes for it. Past
// kHereBytesPerWindow in a window of kHereWindowMs, output goes to the pool
// again, so a steady stream of small chunks never holds the feeding thread.
inline constexpr qsizetype kHereBytes = 4 * 1024;
inline constexpr qsizetype kHereBytesPerWindow = 32 * 1024;
inline constexpr qint64 kHereWindowMs = 100;

// The readers. What one chunk of output holds at most: one read of a source,
// or a piece of a larger read, so a flood moves in few large chunks. The
// screen takes a queued piece of output this much at a time too.
inline constexpr qsizetype kMostChunkBytes = 64 * 1024;
// A pane's height or cursor column that a multiplexer reports past this is
// not believed (its pipe's opening is refused). Far past the largest screen:
// the pane is the multiplexer's, not ours, and may be larger.
inline constexpr qint64 kMostReportedSize = 100'000;

// The line road (a pane's pipe, its history, polled texts: LineReader).
// A line longer than this goes out in pieces of this many cells, the pieces
// joining back into the line.
inline constexpr qsizetype kLongestLine = 64 * 1024;
// An escape sequence or string (a title, a clipboard copy, an image) longer
// than this many bytes is given up, and what follows is read as text: a
// stray introducer costs at most this much of the output after it.
inline constexpr qsizetype kLongestEscape = 1024 * 1024;

} // namespace vantle::screen_limits
