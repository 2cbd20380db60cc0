#pragma once

#include "terminals/screen_limits.h"
#include "terminals/utf8_stream.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cstdint>

namespace vantle {

// Where the parser stands in the escape-sequence grammar of DEC and ANSI
// terminals.
enum class VtState : std::uint8_t {
    ground,
    escape,
    escapeIntermediate,
    csiEntry,
    csiParam,
    csiIntermediate,
    csiIgnore,
    dcsEntry,
    dcsParam,
    dcsIntermediate,
    dcsPassthrough,
    dcsIgnore,
    oscString,
    sosPmApcString, // also a privacy message or an application command
};
inline constexpr int kVtStateCount = int(VtState::sosPmApcString) + 1;

// What a byte did.
enum class VtAction : std::uint8_t {
    none,    // taken into the sequence, or ignored
    print,   // text, handed over as the characters it decodes to
    execute, // a C0 control
    escDispatch,
    csiDispatch,
};

// A finished escape or control sequence, its numbers capped.
struct VtSequence {
    std::uint8_t leader = 0; // '<', '=', '>' or '?' just after the introducer
    std::uint8_t final = 0;
    int intermediateCount = 0;
    std::array<std::uint8_t, screen_limits::kMostIntermediates> intermediates{};
    int argumentCount = 0;
    // -1 where left out.
    std::array<int, screen_limits::kMostArguments> arguments{};

    std::uint8_t intermediate() const { return intermediateCount > 0 ? intermediates[0] : 0; }
    // The argument at `index`, or `fallback` where left out.
    int argument(int index, int fallback) const {
        return index < argumentCount && arguments[size_t(index)] >= 0 ? arguments[size_t(index)]
                                                                      : fallback;
    }
    // A count: left out or 0 is 1.
    int count(int index) const { return std::max(argument(index, 1), 1); }
};

// Receives what the parser finds. Strings (device control, operating system
// commands and the like) end unseen: the screen shows none of them.
class VtHandler {
public:
    virtual ~VtHandler() = default;
    // Characters decoded from UTF-8, a broken or cut sequence one U+FFFD.
    virtual void print(const char32_t* chars, qsizetype count) = 0;
    virtual void execute(unsigned char control) = 0;
    virtual void escDispatch(const VtSequence& sequence) = 0;
    virtual void csiDispatch(const VtSequence& sequence) = 0;
};

// The escape-sequence grammar as one table of states and byte ranges. Bytes
// from 0x80 are UTF-8 text on the ground and in strings, never C1 controls;
// text is decoded here, a character split over feeds completed by the next.
// Holds no more than one sequence's capped numbers, whatever it reads.
class VtParser {
public:
    // What a control or sequence does to a character whose bytes it cuts:
    // the screen drops it, as a terminal does; the line reader's goes on.
    enum class CutCharacter : std::uint8_t { goesOn, dropped };

    explicit VtParser(CutCharacter cut = CutCharacter::goesOn) : cut_(cut) {}

    VtState state() const { return state_; }

    // Reads bytes, handing text over in runs.
    void feed(VtHandler& handler, const char* bytes, qsizetype size);
    // Reads one byte.
    VtAction step(VtHandler& handler, unsigned char byte);

    void reset() {
        state_ = VtState::ground;
        sequence_ = {};
    }

    // Printed as it comes on the ground.
    static bool isText(unsigned char byte) { return byte >= 0x20 && byte != 0x7f; }

private:
    void printText(VtHandler& handler, const char* bytes, qsizetype size);
    // Before a control or sequence is handed over.
    void endText() {
        if (cut_ == CutCharacter::dropped)
            utf8_.drop();
    }
    void clear();
    void collect(VtState before, unsigned char byte);
    void param(unsigned char byte);

    VtState state_ = VtState::ground;
    VtSequence sequence_;
    bool overflowed_ = false; // an escape of more intermediates than held
    const CutCharacter cut_;
    Utf8Stream utf8_;
};

} // namespace vantle
