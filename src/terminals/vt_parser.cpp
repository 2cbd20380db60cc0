#include "terminals/vt_parser.h"

#include <algorithm>

namespace vantle {

namespace {

// What a byte does in a state: the parser's own steps, beyond VtAction.
enum class Step : std::uint8_t {
    ignore,
    print,
    execute,
    collect,
    param,
    escDispatch,
    csiDispatch,
};

struct Transition {
    Step step = Step::ignore;
    VtState next = VtState::ground;
};

using Row = std::array<Transition, 256>;
using Table = std::array<Row, kVtStateCount>;

constexpr void set(Row& row, int first, int last, Step step, VtState next) {
    for (int byte = first; byte <= last; ++byte)
        row[size_t(byte)] = {step, next};
}

// C0 controls but the three any state takes (CAN, SUB, ESC).
constexpr void setControls(Row& row, Step step, VtState stay) {
    set(row, 0x00, 0x17, step, stay);
    set(row, 0x19, 0x19, step, stay);
    set(row, 0x1c, 0x1f, step, stay);
}

constexpr Table buildTable() {
    Table table{};
    for (int s = 0; s < kVtStateCount; ++s) {
        const auto state = VtState(s);
        Row& row = table[size_t(s)];
        // By default a byte is ignored where it stands.
        set(row, 0x00, 0xff, Step::ignore, state);
        // From anywhere: a cancel ends the sequence, an escape begins one.
        set(row, 0x18, 0x18, Step::execute, VtState::ground);
        set(row, 0x1a, 0x1a, Step::execute, VtState::ground);
        set(row, 0x1b, 0x1b, Step::ignore, VtState::escape);
    }
    using S = VtState;
    auto& ground = table[size_t(S::ground)];
    setControls(ground, Step::execute, S::ground);
    set(ground, 0x20, 0x7e, Step::print, S::ground);
    set(ground, 0x80, 0xff, Step::print, S::ground);

    // An escape and its intermediates: strings and control sequences begin
    // after intermediates too, as common terminals read them.
    for (const S state : {S::escape, S::escapeIntermediate}) {
        auto& row = table[size_t(state)];
        setControls(row, Step::execute, state);
        set(row, 0x20, 0x2f, Step::collect, S::escapeIntermediate);
        set(row, 0x30, 0x7e, Step::escDispatch, S::ground);
        set(row, 'P', 'P', Step::ignore, S::dcsEntry);
        set(row, 'X', 'X', Step::ignore, S::sosPmApcString);
        set(row, '^', '^', Step::ignore, S::sosPmApcString);
        set(row, '_', '_', Step::ignore, S::sosPmApcString);
        set(row, '[', '[', Step::ignore, S::csiEntry);
        set(row, ']', ']', Step::ignore, S::oscString);
    }

    auto& csiEntry = table[size_t(S::csiEntry)];
    setControls(csiEntry, Step::execute, S::csiEntry);
    set(csiEntry, 0x20, 0x2f, Step::collect, S::csiIntermediate);
    set(csiEntry, 0x30, 0x3b, Step::param, S::csiParam);
    set(csiEntry, 0x3c, 0x3f, Step::collect, S::csiParam);
    set(csiEntry, 0x40, 0x7e, Step::csiDispatch, S::ground);

    auto& csiParam = table[size_t(S::csiParam)];
    setControls(csiParam, Step::execute, S::csiParam);
    set(csiParam, 0x20, 0x2f, Step::collect, S::csiIntermediate);
    set(csiParam, 0x30, 0x3b, Step::param, S::csiParam);
    set(csiParam, 0x3c, 0x3f, Step::ignore, S::csiIgnore);
    set(csiParam, 0x40, 0x7e, Step::csiDispatch, S::ground);

    auto& csiIntermediate = table[size_t(S::csiIntermediate)];
    setControls(csiIntermediate, Step::execute, S::csiIntermediate);
    set(csiIntermediate, 0x20, 0x2f, Step::collect, S::csiIntermediate);
    set(csiIntermediate, 0x30, 0x3f, Step::ignore, S::csiIgnore);
    set(csiIntermediate, 0x40, 0x7e, Step::csiDispatch, S::ground);

    auto& csiIgnore = table[size_t(S::csiIgnore)];
    setControls(csiIgnore, Step::execute, S::csiIgnore);
    set(csiIgnore, 0x40, 0x7e, Step::ignore, S::ground);

    // A device control string: its header read as a sequence's, its body
    // passed over up to the string terminator.
    auto& dcsEntry = table[size_t(S::dcsEntry)];
    set(dcsEntry, 0x20, 0x2f, Step::ignore, S::dcsIntermediate);
    set(dcsEntry, 0x30, 0x3f, Step::ignore, S::dcsParam);
    set(dcsEntry, 0x40, 0x7e, Step::ignore, S::dcsPassthrough);
    auto& dcsParam = table[size_t(S::dcsParam)];
    set(dcsParam, 0x20, 0x2f, Step::ignore, S::dcsIntermediate);
    set(dcsParam, 0x40, 0x7e, Step::ignore, S::dcsPassthrough);
    auto& dcsIntermediate = table[size_t(S::dcsIntermediate)];
    set(dcsIntermediate, 0x30, 0x3f, Step::ignore, S::dcsIgnore);
    set(dcsIntermediate, 0x40, 0x7e, Step::ignore, S::dcsPassthrough);

    // An operating system command ends at a bell as well.
    auto& osc = table[size_t(S::oscString)];
    set(osc, 0x07, 0x07, Step::ignore, S::ground);
    return table;
}

constexpr Table kTable = buildTable();

// Characters handed over at once: decoded into room on the stack.
constexpr qsizetype kRunChars = 256;

} // namespace

void VtParser::feed(VtHandler& handler, const char* bytes, qsizetype size) {
    for (qsizetype at = 0; at < size; ++at) {
        if (state_ == VtState::ground) {
            // Text is most of any output: its run at once.
            qsizetype end = at;
            while (end < size && isText(static_cast<unsigned char>(bytes[end])))
                ++end;
            if (end > at) {
                printText(handler, bytes + at, end - at);
                at = end;
                if (at == size)
                    return;
            }
        }
        step(handler, static_cast<unsigned char>(bytes[at]));
    }
}

VtAction VtParser::step(VtHandler& handler, unsigned char byte) {
    const Transition transition = kTable[size_t(state_)][byte];
    const VtState before = state_;
    state_ = transition.next;
    VtAction action = VtAction::none;
    switch (transition.step) {
    case Step::ignore:
        // A sequence starts afresh at its escape, and a control sequence
        // or string at its introducer, after intermediates too.
        if (byte == 0x1b || (state_ != before && state_ != VtState::ground))
            clear();
        break;
    case Step::print:
        printText(handler, reinterpret_cast<const char*>(&byte), 1);
        action = VtAction::print;
        break;
    case Step::execute:
        endText();
        handler.execute(byte);
        action = VtAction::execute;
        break;
    case Step::collect: collect(before, byte); break;
    case Step::param: param(byte); break;
    case Step::escDispatch:
        if (overflowed_)
            break;
        endText();
        sequence_.final = byte;
        handler.escDispatch(sequence_);
        action = VtAction::escDispatch;
        break;
    case Step::csiDispatch:
        endText();
        sequence_.final = byte;
        handler.csiDispatch(sequence_);
        action = VtAction::csiDispatch;
        break;
    }
    return action;
}

void VtParser::printText(VtHandler& handler, const char* bytes, qsizetype size) {
    char32_t run[kRunChars];
    qsizetype count = 0;
    const auto put = [&run, &count](char32_t c) { run[count++] = c; };
    qsizetype at = 0;
    while (at < size) {
        // A byte gives two characters at most.
        if (count >= kRunChars - 1) {
            handler.print(run, count);
            count = 0;
        }
        if (static_cast<unsigned char>(bytes[at]) < 0x80 && !utf8_.midway()) {
            // Plain ASCII, most of any output, copied as it stands.
            const qsizetype end = std::min(size, at + (kRunChars - count));
            do {
                run[count++] = static_cast<unsigned char>(bytes[at++]);
            } while (at < end && static_cast<unsigned char>(bytes[at]) < 0x80);
        } else {
            utf8_.feed(static_cast<unsigned char>(bytes[at++]), put);
        }
    }
    if (count > 0)
        handler.print(run, count);
}

void VtParser::clear() {
    sequence_.leader = 0;
    sequence_.final = 0;
    sequence_.intermediateCount = 0;
    sequence_.argumentCount = 0;
    overflowed_ = false;
}

void VtParser::collect(VtState before, unsigned char byte) {
    if (byte >= 0x3c && byte <= 0x3f) {
        sequence_.leader = byte;
        return;
    }
    if (sequence_.intermediateCount == screen_limits::kMostIntermediates) {
        // A sequence past what it may hold is read to its end and ignored.
        if (before == VtState::escape || before == VtState::escapeIntermediate)
            overflowed_ = true;
        else
            state_ = VtState::csiIgnore;
        return;
    }
    sequence_.intermediates[size_t(sequence_.intermediateCount++)] = byte;
}

void VtParser::param(unsigned char byte) {
    if (sequence_.argumentCount == 0) {
        sequence_.argumentCount = 1;
        sequence_.arguments[0] = -1;
    }
    if (byte == ';' || byte == ':') {
        // Past the arguments held the sequence is read to its end, ignored.
        if (sequence_.argumentCount == screen_limits::kMostArguments) {
            state_ = VtState::csiIgnore;
            return;
        }
        sequence_.arguments[size_t(sequence_.argumentCount++)] = -1;
        return;
    }
    int& value = sequence_.arguments[size_t(sequence_.argumentCount - 1)];
    value = std::min(std::max(value, 0) * 10 + (byte - '0'), screen_limits::kMostArgumentValue);
}

} // namespace vantle
