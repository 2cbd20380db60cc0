#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>

namespace vantle::test {

// Output as programs write it: text in several scripts, line ends, colours,
// cursor moves within the screen, erases, insertions and deletions, scroll
// regions, saved cursors, modes, line drawing, titles and repeats; every
// sequence whole and every character whole. `pick(n)` chooses below n, so
// the same stream comes from a seeded generator or a fuzzer's bytes.
inline QByteArray wellFormedOutput(int cols, int rows, int steps,
                                   const std::function<std::uint32_t(std::uint32_t)>& pick) {
    static const char* const kTexts[] = {
        "hello",
        "world ",
        "ls -la",
        "\xc3\xa9t\xc3\xa9",
        "\xe4\xbd\xa0\xe5\xa5\xbd",
        "e\xcc\x81",
        "\xf0\x9f\x98\x80",
        "\xe2\x94\x80\xe2\x94\x80",
        "a\tb",
        "[y/n]",
        "\xe2\x9c\x93 done",
        "x",
        "0123456789",
        "\xe2\xa0\x8b",
        "\xce\xbb",
        "\xd0\xbf\xd1\x80\xd0\xb8",
    };
    const auto number = [&](int most) { return QByteArray::number(int(pick(uint32_t(most))) + 1); };
    QByteArray out;
    for (int step = 0; step < steps; ++step) {
        switch (pick(34)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: out += kTexts[pick(std::size(kTexts))]; break;
        case 5: out += "\r\n"; break;
        case 6: out += '\n'; break;
        case 7: out += '\r'; break;
        case 8: out += "\x1b[" + number(7) + ";3" + number(8) + "m"; break;
        case 9: out += "\x1b[m"; break;
        case 10: out += "\x1b[" + number(rows) + ";" + number(cols) + "H"; break;
        case 11: out += "\x1b[" + number(4) + "ABCD"[pick(4)]; break;
        case 12: out += "\x1b[" + number(cols) + "G"; break;
        case 13: out += "\x1b[" + QByteArray::number(pick(3)) + "K"; break;
        case 14: out += "\x1b[" + QByteArray::number(pick(3)) + "J"; break;
        case 15: out += "\x1b[" + number(3) + "@PXLM"[pick(5)]; break;
        case 16: {
            const uint32_t top = pick(uint32_t(rows));
            const uint32_t bottom = top + 1 + pick(uint32_t(rows) - top);
            if (bottom > top + 1)
                out +=
                    "\x1b[" + QByteArray::number(top + 1) + ";" + QByteArray::number(bottom) + "r";
            break;
        }
        case 17: out += "\x1b[r"; break;
        case 18: out += "\x1b[" + number(3) + "ST"[pick(2)]; break;
        case 19: out += "\x1b" + QByteArray(1, "MDE78"[pick(5)]); break;
        case 20:
            // A visit to the alternate screen: terminals differ on which
            // saved cursor a save or restore inside one takes.
            out += "\x1b[?1049h" + QByteArray(kTexts[pick(std::size(kTexts))]) + "\x1b[?1049l";
            break;
        case 21: out += pick(2) ? "\x1b[?25l" : "\x1b[?2004h"; break;
        case 22:
            // Without autowrap, text of one cell a character: terminals
            // differ on a wide character that cannot fit.
            out +=
                "\x1b[?7l" + QByteArray(kTexts[pick(3)]).repeated(int(1 + pick(30))) + "\x1b[?7h";
            break;
        case 23: out += pick(2) ? "\x1b[4h" : "\x1b[4l"; break;
        case 24: out += pick(2) ? "\x1b)0\x0elqqk\x0f" : "\x0e\x0f"; break;
        case 25: out += pick(2) ? "\x1b]0;title\x07" : "\x1b]2;name\x1b\\"; break;
        case 26: out += "z\x1b[" + number(5) + "b"; break;
        case 27: out += "\x1b[" + number(rows) + "d"; break;
        case 28: out += pick(2) ? "\x1bH" : "\x1b[" + QByteArray(pick(2) ? "3" : "0") + "g"; break;
        case 29: out += pick(2) ? "\b" : "\t"; break;
        case 30: out += "\x1b[38;5;" + QByteArray::number(pick(256)) + ";1m"; break;
        case 31: out += "\x1b[" + number(3) + "E"; break;
        case 32: out += "\x1b[2K\r" + QByteArray(kTexts[pick(std::size(kTexts))]); break;
        case 33: out += "\x1b[" + number(3) + "I"; break;
        }
    }
    return out;
}

} // namespace vantle::test
