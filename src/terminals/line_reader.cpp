#include "terminals/line_reader.h"

#include "terminals/cell_width.h"
#include "terminals/dec_graphics.h"

#include <algorithm>
#include <cstring>

namespace vantle {

namespace {

constexpr char32_t kWideTail = 0; // the right half of a wide character
constexpr char32_t kTabFill = 1;  // a cell a tab passed over at the line's end
constexpr char32_t kCluster = 0x110000;
constexpr qsizetype kTabWidth = 8;

bool isTrimmable(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

LineReader::LineReader(bool shiftedGraphics) : shiftedGraphics_(shiftedGraphics) {
    resetSets();
}

void LineReader::resetSets() {
    std::fill(std::begin(graphics_), std::end(graphics_), false);
    graphics_[1] = shiftedGraphics_;
    shifted_ = 0;
    singleShift_ = -1;
}

void LineReader::feed(const char* bytes, qsizetype size, QList<Piece>& out) {
    out_ = &out;
    qsizetype at = 0;
    while (at < size) {
        if (parser_.state() == VtState::ground) {
            // Up to and with the next escape, text and controls in runs.
            const void* escape = std::memchr(bytes + at, 0x1b, size_t(size - at));
            const qsizetype end = escape ? static_cast<const char*>(escape) - bytes + 1 : size;
            parser_.feed(*this, bytes + at, end - at);
            at = end;
            escapeBytes_ = 0;
            continue;
        }
        // A sequence or string, byte by byte to its end, or given up at its limit.
        while (at < size && parser_.state() != VtState::ground) {
            parser_.step(*this, static_cast<unsigned char>(bytes[at++]));
            if (++escapeBytes_ > screen_limits::kLongestEscape)
                parser_.reset();
        }
    }
    out_ = nullptr;
}

QString LineReader::current() const {
    // Blank cells at the ends are left out before the text is made.
    const auto blank = [](char32_t c) {
        return c == U' ' || c == U'\t' || c == kTabFill || c == kWideTail;
    };
    qsizetype begin = 0;
    qsizetype end = qsizetype(cells_.size());
    while (begin < end && blank(cells_[size_t(begin)]))
        ++begin;
    while (end > begin && blank(cells_[size_t(end - 1)]))
        --end;
    return trimLine(text(begin, end));
}

QString LineReader::text(qsizetype begin, qsizetype end) const {
    // Written in place: two units a cell at most, and a cluster's own.
    QString text(2 * (end - begin) + 2 * screen_limits::kCharsPerCell * qsizetype(clusters_.size()),
                 Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    qsizetype n = 0;
    const auto append = [out, &n](char32_t c) {
        if (QChar::requiresSurrogates(c)) {
            out[n++] = QChar::highSurrogate(c);
            out[n++] = QChar::lowSurrogate(c);
        } else {
            out[n++] = char16_t(c);
        }
    };
    for (qsizetype at = begin; at < end; ++at) {
        const char32_t c = cells_[size_t(at)];
        if (c == kWideTail || c == kTabFill)
            continue;
        if (c >= kCluster) {
            for (const char32_t part : clusters_[c - kCluster])
                append(part);
        } else {
            append(c);
        }
    }
    text.truncate(n);
    return text;
}

// Text.

void LineReader::print(const char32_t* chars, qsizetype count) {
    // Plain ASCII at the line's end, most of any output, takes the short way.
    const bool plain = singleShift_ < 0 && !graphics_[shifted_];
    qsizetype at = 0;
    while (at < count) {
        if (plain && chars[at] < 0x80 && column_ == qsizetype(cells_.size())) {
            // Appended as a run, short of the longest line.
            const qsizetype end = std::min(count, at + screen_limits::kLongestLine - 1 - column_);
            qsizetype stop = at;
            while (stop < end && chars[stop] < 0x80)
                ++stop;
            if (stop > at) {
                cells_.insert(cells_.end(), chars + at, chars + stop);
                column_ += stop - at;
                last_ = chars[stop - 1];
                at = stop;
                continue;
            }
        }
        put(chars[at++]);
    }
}

void LineReader::put(char32_t c) {
    if (c < 0x80) {
        const int set = singleShift_ >= 0 ? singleShift_ : shifted_;
        singleShift_ = -1;
        if (graphics_[set])
            c = decGraphic(c);
    } else if (c <= 0x9F) {
        return; // a C1 control as text shows nothing
    }
    if (c >= 0x80 && joinsPrevious(c)) {
        join(c);
        return;
    }
    const qsizetype width = c < 0x80 ? 1 : cellWidth(c);
    if (width <= 0)
        return;
    if (column_ + width > screen_limits::kLongestLine) {
        cutLine();
        column_ = std::min(column_, screen_limits::kLongestLine - width);
    }
    const qsizetype size = qsizetype(cells_.size());
    if (column_ == size) {
        cells_.push_back(c);
        if (width == 2)
            cells_.push_back(kWideTail);
    } else {
        if (column_ + width > size)
            cells_.resize(size_t(column_ + width), U' ');
        boundary(column_);
        boundary(column_ + width);
        cells_[size_t(column_)] = c;
        if (width == 2)
            cells_[size_t(column_ + 1)] = kWideTail;
    }
    column_ += width;
    last_ = c;
    if (qsizetype(cells_.size()) >= screen_limits::kLongestLine)
        cutLine();
}

void LineReader::join(char32_t mark) {
    // A mark joins the character just left of the cursor.
    qsizetype at = std::min(column_, qsizetype(cells_.size())) - 1;
    if (at >= 0 && cells_[size_t(at)] == kWideTail)
        --at;
    if (at < 0)
        return;
    char32_t& cell = cells_[size_t(at)];
    if (cell == kTabFill || cell == U'\t' || cell == kWideTail)
        return;
    if (cell >= kCluster) {
        std::u32string& cluster = clusters_[cell - kCluster];
        if (cluster.size() < size_t(screen_limits::kCharsPerCell))
            cluster.push_back(mark);
        return;
    }
    // Bounded however often a mark is rewritten in place.
    if (qsizetype(clusters_.size()) >= screen_limits::kLongestLine)
        return;
    clusters_.push_back(std::u32string{cell, mark});
    cell = kCluster + char32_t(clusters_.size() - 1);
}

void LineReader::tab() {
    const qsizetype stop =
        std::min((column_ / kTabWidth + 1) * kTabWidth, screen_limits::kLongestLine - 1);
    if (stop <= column_)
        return;
    // Past the line's end the tab is kept as one, over the cells it passed.
    if (column_ >= qsizetype(cells_.size())) {
        cells_.resize(size_t(column_), U' ');
        cells_.push_back(U'\t');
        cells_.resize(size_t(stop), kTabFill);
    }
    column_ = stop;
}

void LineReader::boundary(qsizetype at) {
    if (at <= 0 || at >= qsizetype(cells_.size()))
        return;
    const char32_t c = cells_[size_t(at)];
    if (c == kWideTail) {
        cells_[size_t(at - 1)] = U' ';
        cells_[size_t(at)] = U' ';
    } else if (c == kTabFill) {
        qsizetype start = at;
        while (start > 0 && cells_[size_t(start)] == kTabFill)
            --start;
        qsizetype end = at;
        while (end < qsizetype(cells_.size()) && cells_[size_t(end)] == kTabFill)
            ++end;
        std::fill(cells_.begin() + start, cells_.begin() + end, U' ');
    }
}

void LineReader::blank(qsizetype from, qsizetype to) {
    const qsizetype size = qsizetype(cells_.size());
    from = std::clamp<qsizetype>(from, 0, size);
    to = std::clamp<qsizetype>(to, from, size);
    boundary(from);
    boundary(to);
    std::fill(cells_.begin() + from, cells_.begin() + to, U' ');
}

void LineReader::truncate(qsizetype at) {
    if (at >= qsizetype(cells_.size()))
        return;
    boundary(at);
    cells_.resize(size_t(std::max<qsizetype>(at, 0)));
}

void LineReader::insertBlanks(qsizetype count) {
    if (column_ >= qsizetype(cells_.size()))
        return;
    boundary(column_);
    count = std::min(count, screen_limits::kLongestLine);
    cells_.insert(cells_.begin() + column_, size_t(count), U' ');
    // What is pushed past the longest line is gone, as past a screen's edge.
    truncate(screen_limits::kLongestLine);
}

void LineReader::deleteCells(qsizetype count) {
    const qsizetype size = qsizetype(cells_.size());
    if (column_ >= size)
        return;
    const qsizetype end = std::min(size, column_ + count);
    boundary(column_);
    boundary(end);
    cells_.erase(cells_.begin() + column_, cells_.begin() + end);
}

void LineReader::moveTo(qsizetype column) {
    column_ = std::clamp<qsizetype>(column, 0, screen_limits::kLongestLine - 1);
}

void LineReader::endLine() {
    if (cut_)
        out_->append(Piece{text(0, qsizetype(cells_.size())), true, false});
    else
        out_->append(Piece{current(), true, true});
    cells_.clear();
    clusters_.clear();
    cut_ = false;
    ++line_;
}

void LineReader::cutLine() {
    out_->append(Piece{text(0, qsizetype(cells_.size())), false, false});
    column_ = std::max<qsizetype>(0, column_ - qsizetype(cells_.size()));
    cells_.clear();
    clusters_.clear();
    cut_ = true;
}

// Controls and sequences.

void LineReader::execute(unsigned char control) {
    last_ = 0;
    switch (control) {
    case '\n':
    case '\v':
    case '\f': endLine(); break;
    case '\r': column_ = 0; break;
    case '\b': column_ = std::max<qsizetype>(0, column_ - 1); break;
    case '\t': tab(); break;
    case 0x0e: shifted_ = 1; break;
    case 0x0f: shifted_ = 0; break;
    default: break;
    }
}

void LineReader::escDispatch(const VtSequence& sequence) {
    last_ = 0;
    const std::uint8_t intermediate = sequence.intermediate();
    if (sequence.intermediateCount == 1 && intermediate >= '(' && intermediate <= '+') {
        graphics_[intermediate - '('] = sequence.final == '0';
        return;
    }
    if (sequence.intermediateCount != 0)
        return;
    switch (sequence.final) {
    case '7':
        saved_ = Saved{line_, column_, {}, shifted_};
        std::copy(std::begin(graphics_), std::end(graphics_), std::begin(saved_.graphics));
        break;
    case '8':
        if (saved_.line != line_)
            endLine(); // saved on another row
        column_ = saved_.column;
        std::copy(std::begin(saved_.graphics), std::end(saved_.graphics), std::begin(graphics_));
        shifted_ = saved_.shifted;
        break;
    case 'D':
    case 'M': endLine(); break;
    case 'E':
        endLine();
        column_ = 0;
        break;
    case 'c':
        endLine();
        column_ = 0;
        resetSets();
        saved_ = {};
        break;
    case 'n': shifted_ = 2; break;
    case 'o': shifted_ = 3; break;
    case 'N': singleShift_ = 2; break;
    case 'O': singleShift_ = 3; break;
    default: break;
    }
}

void LineReader::csiDispatch(const VtSequence& sequence) {
    const char32_t last = std::exchange(last_, 0);
    // Private and extended sequences (modes, queries, cursor shapes) change no text.
    if (sequence.leader != 0 || sequence.intermediateCount != 0)
        return;
    const qsizetype n = sequence.count(0);
    switch (sequence.final) {
    case '@': insertBlanks(n); break;
    case 'P': deleteCells(n); break;
    case 'X': blank(column_, column_ + n); break;
    case 'K':
    case 'J':
        switch (sequence.argument(0, 0)) {
        case 0: truncate(column_); break;
        case 1: blank(0, column_ + 1); break;
        default:
            if (sequence.final == 'K')
                truncate(0);
            else
                endLine(); // the screen erased: the line was shown
        }
        break;
    case 'C':
    case 'a': moveTo(column_ + n); break;
    case 'D': moveTo(column_ - n); break;
    case 'G':
    case '`': moveTo(n - 1); break;
    case 'I':
        for (qsizetype i = 0; i < n && column_ < screen_limits::kLongestLine - 1; ++i)
            moveTo((column_ / kTabWidth + 1) * kTabWidth);
        break;
    case 'Z':
        for (qsizetype i = 0; i < n && column_ > 0; ++i)
            moveTo((column_ - 1) / kTabWidth * kTabWidth);
        break;
    case 'b':
        if (last != 0) {
            for (qsizetype i = 0; i < n; ++i)
                put(last);
        }
        break;
    case 's':
        if (sequence.argumentCount == 0) {
            VtSequence save;
            save.final = '7';
            escDispatch(save);
        }
        break;
    case 'u': {
        VtSequence restore;
        restore.final = '8';
        escDispatch(restore);
        break;
    }
    // To another row, or the rows moved under the cursor: the line is done.
    case 'A':
    case 'B':
    case 'e':
    case 'd':
    case 'L':
    case 'M':
    case 'S':
    case 'T': endLine(); break;
    case 'E':
    case 'F':
        endLine();
        column_ = 0;
        break;
    case 'H':
    case 'f':
        endLine();
        moveTo(sequence.count(1) - 1);
        break;
    default: break; // colours and the like change no text
    }
}

QString trimLine(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmable(text[begin]))
        ++begin;
    while (end > begin && isTrimmable(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

QString trimLine(const QString& text) {
    if (text.isEmpty() || (!isTrimmable(text.front()) && !isTrimmable(text.back())))
        return text;
    return trimLine(QStringView(text));
}

} // namespace vantle
