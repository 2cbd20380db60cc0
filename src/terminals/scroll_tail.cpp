#include "terminals/scroll_tail.h"

#include "terminals/screen_grid.h"
#include "terminals/screen_limits.h"

#include <algorithm>

namespace vantle {

void ScrollTail::feed(ScreenGrid& grid, const char* bytes, qsizetype size) {
    // Bytes before `from` are held or fed.
    qsizetype from = 0;
    for (qsizetype at = 0; at < size; ++at) {
        if (holding_ && onGround()) {
            // Text is most of a flood: its run at once.
            const qsizetype start = at;
            while (at < size && VtParser::isText(static_cast<unsigned char>(bytes[at])))
                ++at;
            if (at > start) {
                letters_ += at - start;
                atLineStart_ = false;
            }
            if (at == size)
                break;
        }
        const auto byte = static_cast<unsigned char>(bytes[at]);
        const bool holdable = read(byte);
        if (holding_ && !holdable) {
            hold(bytes, from, at);
            from = at;
            flush(grid);
            holding_ = false;
        }
        if (!holding_) {
            // Passing through until the parser is back on plain output.
            if (onGround() && !marginsMaySet()) {
                grid.feed(bytes + from, at + 1 - from);
                from = at + 1;
                holding_ = true;
                heldFromGround_ = true;
                atLineStart_ = false;
                returnSinceLineFeed_ = false;
                cutWanted_ = false;
            }
            continue;
        }
        if (byte != '\r' && byte != '\n')
            continue;
        if (cutWanted_ && atLineStart_) {
            cuts_.push_back({qsizetype(held_.size()) + at + 1 - from, lineFeeds_, letters_});
            cutWanted_ = false;
        }
        // Dropping once four screens of lines are held moves one screen's
        // worth of held bytes for every two dropped.
        if (byte == '\n' && !cuts_.empty() &&
            lineFeeds_ - cuts_.front().lineFeeds >=
                screen_limits::kScreensHeldBeforeDrop * qint64(grid.rows())) {
            hold(bytes, from, at + 1);
            from = at + 1;
            dropScrolledAway(grid);
        }
    }
    if (!holding_) {
        grid.feed(bytes + from, size - from);
        return;
    }
    hold(bytes, from, size);
    if (qsizetype(held_.size()) > screen_limits::kMostHeldBytes) {
        dropScrolledAway(grid);
        if (qsizetype(held_.size()) > screen_limits::kMostHeldBytes)
            flush(grid);
    }
}

void ScrollTail::flush(ScreenGrid& grid) {
    dropScrolledAway(grid);
    // Where lines were left out the cursor stood at the start of its row.
    if (dropped_)
        grid.feed("\r", 1);
    dropped_ = false;
    if (!held_.empty())
        grid.feed(held_.data(), qsizetype(held_.size()));
    held_.clear();
    cuts_.clear();
    heldFromGround_ = onGround();
}

void ScrollTail::hold(const char* bytes, qsizetype from, qsizetype to) {
    if (to > from)
        held_.append(bytes + from, size_t(to - from));
}

void ScrollTail::dropScrolledAway(const ScreenGrid& grid) {
    // After the cut, this many lines take the cursor to the bottom row from
    // anywhere and then scroll every row it found off the top; a letter
    // among them stands for the last character written, which a repeat
    // would copy.
    if (!leavesOut_ || !heldFromGround_)
        return;
    const qint64 enough = screen_limits::linesThatScrollAway(grid.rows());
    auto last = cuts_.end();
    for (auto cut = cuts_.begin(); cut != cuts_.end(); ++cut) {
        if (lineFeeds_ - cut->lineFeeds < enough || letters_ == cut->letters)
            break;
        last = cut;
    }
    if (last == cuts_.end())
        return;
    const qsizetype gone = last->offset;
    cuts_.erase(cuts_.begin(), last + 1);
    for (Cut& cut : cuts_)
        cut.offset -= gone;
    held_.erase(0, size_t(gone));
    droppedBytes_ += gone;
    dropped_ = true;
}

bool ScrollTail::read(unsigned char byte) {
    const VtState before = parser_.state();
    reader_.inLine = false;
    switch (parser_.step(reader_, byte)) {
    case VtAction::print:
        ++letters_;
        atLineStart_ = false;
        return true;
    case VtAction::execute:
        // Controls inside a sequence pass through.
        if (before != VtState::ground)
            return false;
        switch (byte) {
        case '\r':
            atLineStart_ = true;
            returnSinceLineFeed_ = true;
            return true;
        case '\n':
            // Only a line with a carriage return in it counts: after it the
            // column, and a wrap pending at the end of the row, are the same
            // wherever the cursor started.
            if (returnSinceLineFeed_)
                ++lineFeeds_;
            returnSinceLineFeed_ = false;
            cutWanted_ = true;
            return true;
        case '\t':
        case '\b': atLineStart_ = false; return true;
        default: return false;
        }
    case VtAction::csiDispatch: return reader_.inLine;
    case VtAction::escDispatch: return false;
    case VtAction::none: break;
    }
    // A sequence on its way is held until its end shows what it does.
    switch (parser_.state()) {
    case VtState::escape:
    case VtState::csiEntry:
    case VtState::csiParam:
    case VtState::csiIntermediate: return true;
    default: return false;
    }
}

void ScrollTail::Reader::escDispatch(const VtSequence& sequence) {
    // A full reset clears the margins.
    if (sequence.final == 'c' && sequence.intermediateCount == 0) {
        topBottomMaySet = false;
        sidesMaySet = false;
    }
}

void ScrollTail::Reader::csiDispatch(const VtSequence& sequence) {
    const bool plain = sequence.leader == 0 && sequence.intermediateCount == 0;
    if (sequence.final == 'r') {
        // A scroll region, or with a marker, modes restored.
        if (!plain)
            sidesMaySet = topBottomMaySet = true;
        else
            topBottomMaySet = sequence.argumentCount > 0;
    } else if (sequence.final == 'h' && sequence.leader == '?') {
        for (int i = 0; i < sequence.argumentCount; ++i)
            sidesMaySet = sidesMaySet || sequence.argument(i, 0) == 69;
    }
    // Colours and erases within the line.
    inLine = plain && (sequence.final == 'm' || sequence.final == 'K');
}

} // namespace vantle
