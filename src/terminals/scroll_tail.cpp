#include "terminals/scroll_tail.h"

#include "terminals/screen_grid.h"

#include <algorithm>

namespace vantle {

namespace {

// Held past this, what is held is fed: a read that flushes waits a few
// milliseconds at most, and lines too long to leave out cost what they did.
constexpr qsizetype kMostHeld = 128 * 1024;

// Printed as it comes: neither a control nor the start of a C1 control's UTF-8.
bool isText(unsigned char byte) {
    return byte >= 0x20 && byte != 0x7f && byte != 0xc2;
}

} // namespace

void ScrollTail::feed(ScreenGrid& grid, const char* bytes, qsizetype size) {
    // Bytes before `from` are held or fed.
    qsizetype from = 0;
    for (qsizetype at = 0; at < size; ++at) {
        if (holding_ && parse_ == Parse::ground && !afterC2_) {
            // Text is most of a flood: its run at once.
            const qsizetype start = at;
            for (; at < size; ++at) {
                const auto byte = static_cast<unsigned char>(bytes[at]);
                if (!isText(byte))
                    break;
                readText(byte);
            }
            if (at > start)
                atLineStart_ = false;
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
            if (parse_ == Parse::ground && !marginsMaySet()) {
                grid.feed(bytes + from, at + 1 - from);
                from = at + 1;
                holding_ = true;
                heldFromGround_ = betweenCharacters();
                atLineStart_ = false;
                returnSinceLineFeed_ = false;
                cutWanted_ = false;
            }
            continue;
        }
        if (byte != '\r' && byte != '\n')
            continue;
        if (cutWanted_ && atLineStart_ && betweenCharacters()) {
            cuts_.push_back({qsizetype(held_.size()) + at + 1 - from, lineFeeds_, letters_});
            cutWanted_ = false;
        }
        // Dropping once four screens of lines are held moves one screen's
        // worth of held bytes for every two dropped.
        if (byte == '\n' && !cuts_.empty() &&
            lineFeeds_ - cuts_.front().lineFeeds >= 4 * qint64(grid.rows())) {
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
    if (qsizetype(held_.size()) > kMostHeld) {
        dropScrolledAway(grid);
        if (qsizetype(held_.size()) > kMostHeld)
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
    heldFromGround_ = parse_ == Parse::ground && betweenCharacters();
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
    const qint64 enough = 2 * qint64(grid.rows()) + 1;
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
    switch (parse_) {
    case Parse::ground:
        if (byte >= 0x20 && byte != 0x7f) {
            // U+0080 to U+009F in UTF-8 could read as C1 controls.
            const bool c1 = afterC2_ && byte <= 0x9f;
            afterC2_ = byte == 0xc2;
            if (c1)
                return false;
            readText(byte);
            atLineStart_ = false;
            return true;
        }
        afterC2_ = false;
        if (owed_ > 0)
            readUtf8(byte);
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
        case 0x1b: parse_ = Parse::escape; return true;
        default: return false;
        }
    case Parse::escape:
        if (byte == '[') {
            parse_ = Parse::csi;
            csiPrivate_ = 0;
            csiIntermediate_ = false;
            csiHasParams_ = false;
            csiParam_ = 0;
            csiSets69_ = false;
            return true;
        }
        afterEscape(byte);
        return false;
    case Parse::escapeIntermediate:
        if (byte == 0x1b) {
            parse_ = Parse::escape;
        } else if (byte == '[' || byte == ']' || byte == 'P' || byte == 'X' || byte == '^' ||
                   byte == '_') {
            // The emulator begins these sequences after intermediates too.
            parse_ = Parse::escape;
            read(byte);
        } else if (byte >= 0x30 && byte <= 0x7e) {
            parse_ = Parse::ground;
        }
        return false;
    case Parse::csi: return readCsi(byte);
    case Parse::string:
        if (stringEscape_) {
            // A terminator ends the string; an escape with anything else
            // begins a sequence in its place.
            stringEscape_ = false;
            parse_ = byte == '\\' ? Parse::ground : Parse::escape;
            if (byte != '\\')
                read(byte);
        } else if (byte == 0x1b) {
            stringEscape_ = true;
        } else if (byte == 0x07 && stringEndsAtBell_) {
            parse_ = Parse::ground;
        }
        return false;
    }
    return false;
}

void ScrollTail::readUtf8(unsigned char byte) {
    // The emulator goes on with a character that text left unfinished in the
    // next text, past line ends and all. Anything but the bytes it waits for
    // breaks the character, and after broken text where it stands is not
    // known again: nothing is left out from then on.
    const bool continuation = (byte & 0xC0) == 0x80;
    if (owed_ > 0) {
        if (continuation) {
            --owed_;
            return;
        }
        broken_ = true;
        owed_ = 0;
    } else if (continuation) {
        broken_ = true;
        return;
    }
    if (byte >= 0xFE)
        broken_ = true;
    else if (byte >= 0xC0)
        owed_ = byte >= 0xFC ? 5 : byte >= 0xF8 ? 4 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
}

void ScrollTail::afterEscape(unsigned char byte) {
    // Control characters and cancels keep the escape open: whatever the
    // emulator makes of them, plain output is only assumed after a final.
    if (byte == 0x1b || byte < 0x20 || byte >= 0x7f)
        return;
    if (byte <= 0x2f) {
        parse_ = Parse::escapeIntermediate;
        return;
    }
    switch (byte) {
    case ']': // an operating system command ends at a bell too
    case 'P':
    case 'X':
    case '^':
    case '_':
        parse_ = Parse::string;
        stringEndsAtBell_ = byte == ']';
        stringEscape_ = false;
        return;
    case 'c': // a full reset clears the margins
        topBottomMaySet_ = false;
        sidesMaySet_ = false;
        break;
    default: break;
    }
    parse_ = Parse::ground;
}

bool ScrollTail::readCsi(unsigned char byte) {
    if (byte >= '0' && byte <= '9') {
        csiHasParams_ = true;
        csiParam_ = std::min(csiParam_ * 10 + (byte - '0'), 100000);
        return true;
    }
    if (byte == ';' || byte == ':') {
        csiHasParams_ = true;
        csiSets69_ = csiSets69_ || csiParam_ == 69;
        csiParam_ = 0;
        return true;
    }
    if (byte >= 0x3c && byte <= 0x3f) {
        csiPrivate_ = byte;
        return true;
    }
    if (byte >= 0x20 && byte <= 0x2f) {
        csiIntermediate_ = true;
        return true;
    }
    if (byte == 0x1b) {
        parse_ = Parse::escape;
        return false;
    }
    if (byte < 0x40 || byte > 0x7e)
        return false; // executed or ignored inside the sequence: passes through
    parse_ = Parse::ground;
    csiSets69_ = csiSets69_ || csiParam_ == 69;
    const bool plain = csiPrivate_ == 0 && !csiIntermediate_;
    if (byte == 'r') {
        // A scroll region, or with a marker, modes restored.
        if (!plain)
            sidesMaySet_ = topBottomMaySet_ = true;
        else
            topBottomMaySet_ = csiHasParams_;
    } else if (byte == 'h' && csiPrivate_ == '?' && csiSets69_) {
        sidesMaySet_ = true;
    }
    // Colours and erases within the line.
    return plain && (byte == 'm' || byte == 'K');
}

} // namespace vantle
