// The terminal screen of our own: its parser, the bounds it keeps whatever
// a program prints or a size asks, and its reading of well-formed output
// against the reference emulator.
#include "terminals/headless_screen.h"
#include "terminals/screen_grid.h"
#include "terminals/screen_limits.h"
#include "terminals/scroll_tail.h"
#include "terminals/vt_parser.h"

#include "support/named_case.h"
#include "support/reference_screen.h"
#include "well_formed_output.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle {
namespace {

// Writes down what the parser hands over, one line an event; text that
// comes in pieces is joined.
class Recorder final : public VtHandler {
public:
    std::string events;

    void print(const char32_t* chars, qsizetype count) override {
        if (printing_)
            events.pop_back();
        else
            events += "print ";
        events += QString::fromUcs4(chars, count).toStdString() + "\n";
        printing_ = true;
    }
    void execute(unsigned char control) override { add("execute " + std::to_string(control)); }
    void escDispatch(const VtSequence& s) override { add("esc " + describe(s)); }
    void csiDispatch(const VtSequence& s) override { add("csi " + describe(s)); }

private:
    void add(const std::string& event) {
        events += event + "\n";
        printing_ = false;
    }
    static std::string describe(const VtSequence& s) {
        std::string out;
        if (s.leader)
            out += char(s.leader);
        for (int i = 0; i < s.intermediateCount; ++i)
            out += char(s.intermediates[size_t(i)]);
        out += char(s.final);
        for (int i = 0; i < s.argumentCount; ++i)
            out += " " + std::to_string(s.arguments[size_t(i)]);
        return out;
    }
    bool printing_ = false;
};

struct ParseCase : test::NamedCase {
    QByteArray bytes;
    std::string events;
    VtState end = VtState::ground;
    VtParser::CutCharacter cut = VtParser::CutCharacter::goesOn;
};

class VtParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(VtParserTest, ReadsTheGrammar) {
    const ParseCase& c = GetParam();
    // Whole, and one byte a feed: the same events.
    for (const bool bytewise : {false, true}) {
        VtParser parser(c.cut);
        Recorder recorder;
        if (bytewise) {
            for (const char byte : c.bytes)
                parser.feed(recorder, &byte, 1);
        } else {
            parser.feed(recorder, c.bytes.constData(), c.bytes.size());
        }
        const std::string& events = recorder.events;
        EXPECT_EQ(events, c.events) << (bytewise ? "a byte a feed" : "whole");
        EXPECT_EQ(parser.state(), c.end);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, VtParserTest,
    ::testing::Values(
        ParseCase{
            {"text_and_controls"}, "ab\r\ncd", "print ab\nexecute 13\nexecute 10\nprint cd\n"},
        ParseCase{{"utf8_is_text"}, "\xc3\xa9\xc2\x9d", "print \xc3\xa9\xc2\x9d\n"},
        // Each broken sequence one U+FFFD: a stray continuation, a lead that
        // none may begin with and the byte after it, a surrogate, a lead cut
        // by a letter.
        ParseCase{{"broken_utf8_one_replacement_each"},
                  "\x80\xc0\xaf\xed\xa0\x80\xe4\xbdx",
                  "print \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx\n"},
        ParseCase{
            {"character_cut_by_a_control_goes_on"}, "\xc3\r\xa9", "execute 13\nprint \xc3\xa9\n"},
        ParseCase{{"character_cut_by_a_control_dropped"},
                  "\xc3\r\xa9\xe4\xbd\x1b[m\xa0",
                  "execute 13\nprint \xef\xbf\xbd\ncsi m\nprint \xef\xbf\xbd\n",
                  VtState::ground,
                  VtParser::CutCharacter::dropped},
        ParseCase{{"arguments_left_out_and_capped"}, "\x1b[;5;99999999H", "csi H -1 5 65535\n"},
        ParseCase{{"leader_and_intermediate"}, "\x1b[?1049h\x1b[1\"q", "csi ?h 1049\ncsi \"q 1\n"},
        ParseCase{{"colons_separate_too"}, "\x1b[38:2:1m", "csi m 38 2 1\n"},
        ParseCase{{"sixteen_arguments_kept"},
                  "\x1b[1" + QByteArray(";2").repeated(15) + "m",
                  "csi m 1 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2\n"},
        ParseCase{{"more_arguments_ignore_the_sequence"},
                  "\x1b[1" + QByteArray(";2").repeated(16) + "mx",
                  "print x\n"},
        ParseCase{
            {"controls_inside_a_sequence_are_done"}, "\x1b[2\n;3H", "execute 10\ncsi H 2 3\n"},
        ParseCase{{"cancel_ends_a_sequence"}, "\x1b[3\x18x", "execute 24\nprint x\n"},
        ParseCase{{"escape_begins_anew"}, "\x1b[3\x1b[4m", "csi m 4\n"},
        ParseCase{{"escapes_with_intermediates"},
                  "\x1b(0\x1b#8\x1b"
                  "7",
                  "esc (0\nesc #8\nesc 7\n"},
        ParseCase{{"too_many_intermediates"}, "\x1b(((0x", "print x\n"},
        ParseCase{{"osc_ends_at_bell_or_terminator"},
                  "\x1b]0;title\x07"
                  "a\x1b]2;t\x1b\\b",
                  "print a\nesc \\\nprint b\n"},
        ParseCase{{"dcs_passes_over_its_body"},
                  "\x1bP$qzz\x1b\\x\x1bPq#0;\x07\x1b\\y",
                  "esc \\\nprint x\nesc \\\nprint y\n"},
        ParseCase{{"strings_after_intermediates"}, "\x1b#[3b|", "csi b 3\nprint |\n"},
        ParseCase{{"sequence_cut_at_the_end"}, "\x1b[12;", "", VtState::csiParam},
        ParseCase{{"string_cut_at_the_end"}, "\x1b]0;ti", "", VtState::oscString}),
    test::CaseName());

// A step in a hostile case: bytes, or a size as "resize COLSxROWS".
struct HostileCase : test::NamedCase {
    int cols;
    int rows;
    std::vector<QByteArray> steps;
    // The rows read at the end, from the top; the rest blank.
    QStringList expected;
};

class HostileOutputTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileOutputTest, EndsWithinTheGrid) {
    const HostileCase& c = GetParam();
    ScreenGrid grid(c.cols, c.rows);
    for (const QByteArray& step : c.steps) {
        if (step.startsWith("resize ")) {
            const QList<QByteArray> size = step.mid(7).split('x');
            grid.resize(size[0].toInt(), size[1].toInt());
        } else {
            grid.feed(step.constData(), step.size());
        }
        ASSERT_GE(grid.cursorRow(), 0);
        ASSERT_LT(grid.cursorRow(), grid.rows());
        ASSERT_GE(grid.cursorCol(), 0);
        ASSERT_LT(grid.cursorCol(), grid.cols());
    }
    for (int row = 0; row < grid.rows(); ++row)
        EXPECT_EQ(grid.rowText(row), c.expected.value(row)) << "row " << row;
}

// What crashed, corrupted or stalled the agent inside the emulator it used.
INSTANTIATE_TEST_SUITE_P(
    Inputs, HostileOutputTest,
    ::testing::Values(
        HostileCase{{"scroll_region_past_the_last_row_after_a_shrink"},
                    80,
                    60,
                    {"top\x1b[50;60r", "resize 80x10", "\x1b[S", "\x1b[10;1H\nlast"},
                    {"", "", "", "", "", "", "", "", "", "last"}},
        HostileCase{{"c1_control_as_utf8_then_a_tab_stop"},
                    20,
                    2,
                    {QByteArray("\xc2\x9d\x1bH"),
                     QByteArray("\xc2\x80\xc2\x9f").repeated(200) + "\x1bH\tab"},
                    {"\xc2\x9f       ab"}},
        HostileCase{
            {"double_width_row_then_a_tab_stop"}, 40, 1, {"\x1b#6", "\x1b[m", "\x1bH", "x"}, {"x"}},
        HostileCase{{"repeat_of_a_lone_mark_on_a_double_width_row"},
                    40,
                    1,
                    {"\x1b#6", "\x1b[m", "\xcc\x81", "\x1b[5b", "\x1b[65535b", "ok"},
                    {"ok"}},
        HostileCase{{"size_past_any_display"},
                    80,
                    24,
                    {"kept", "resize 65535x65535", "\x1b[65535;65535Hz\x1b[65535@\x1b[65535L"},
                    {"kept"}},
        HostileCase{{"status_string_request"}, 10, 2, {"\x1bP$qzz\x1b\\", "after"}, {"after"}}),
    test::CaseName());

TEST(VtScreenTest, SizesPastAnyDisplayAreClamped) {
    ScreenGrid grid(65535, 65535);
    EXPECT_EQ(grid.cols(), screen_limits::kMostCols);
    EXPECT_EQ(grid.rows(), screen_limits::kMostRows);
    grid.resize(1, 1);
    grid.resize(65535, 65535);
    EXPECT_EQ(grid.cols(), screen_limits::kMostCols);
    EXPECT_EQ(grid.rows(), screen_limits::kMostRows);
    // The far corner is the last cell.
    grid.feed("\x1b[65535;65535Hz", 15);
    EXPECT_EQ(grid.rowText(screen_limits::kMostRows - 1),
              QString(screen_limits::kMostCols - 1, u' ') + u'z');

    HeadlessScreen screen(80, 24);
    screen.resize(65535, 65535);
    EXPECT_EQ(screen.cols(), screen_limits::kMostCols);
    EXPECT_EQ(screen.rows(), screen_limits::kMostRows);
    screen.feed("x");
    EXPECT_EQ(screen.rowTexts().size(), screen_limits::kMostRows);
}

// Resizes the reference takes safely: it breaks on a scroll region past its
// rows, on a cursor restored outside them and on a cursor above text that
// fewer rows push up, so the region goes, the home is saved and the cursor
// stands on the last row first.
void resizeBoth(ScreenGrid& grid, ReferenceScreen& reference, int cols, int rows) {
    const QByteArray safe = "\x1b[?1049l\x1b[r\x1b"
                            "7\x1b[999;1H";
    grid.feed(safe.constData(), safe.size());
    reference.feed(safe);
    grid.resize(cols, rows);
    reference.resize(cols, rows);
}

::testing::AssertionResult sameRows(const ScreenGrid& grid, const ReferenceScreen& reference) {
    for (int row = 0; row < grid.rows(); ++row) {
        if (grid.rowText(row) != reference.rowText(row))
            return ::testing::AssertionFailure()
                   << "row " << row << ": \"" << grid.rowText(row).toStdString() << "\" against \""
                   << reference.rowText(row).toStdString() << "\"";
    }
    return ::testing::AssertionSuccess();
}

TEST(VtScreenTest, WellFormedOutputReadsAsTheReferenceShowsIt) {
    // Random streams at small and large sizes, in random pieces, with resizes.
    for (quint32 seed = 1; seed <= 400; ++seed) {
        QRandomGenerator random(seed);
        int cols = int(random.bounded(2, seed % 10 == 0 ? 300 : 90));
        int rows = int(random.bounded(1, seed % 10 == 0 ? 100 : 30));
        const auto pick = [&](std::uint32_t n) { return n ? random.bounded(n) : 0u; };
        ScreenGrid grid(cols, rows);
        ReferenceScreen reference(cols, rows);
        for (int round = 0; round < 6; ++round) {
            const QByteArray out = test::wellFormedOutput(cols, rows, 80, pick);
            for (qsizetype at = 0; at < out.size();) {
                const qsizetype size = random.bounded(1, 200);
                grid.feed(out.constData() + at, std::min(size, out.size() - at));
                at += size;
            }
            reference.feed(out);
            ASSERT_TRUE(sameRows(grid, reference)) << "seed " << seed << " round " << round;
            if (random.bounded(3) == 0) {
                cols = int(random.bounded(2, 90));
                rows = int(random.bounded(1, 30));
                resizeBoth(grid, reference, cols, rows);
                ASSERT_TRUE(sameRows(grid, reference)) << "seed " << seed << " resized";
            }
        }
    }
}

// Where the screen reads well-formed output otherwise than the reference,
// and why the difference is kept.
struct Difference : test::NamedCase {
    int cols;
    QByteArray bytes;
    QString ours;
    QString reference;
};

class VtScreenDifferenceTest : public ::testing::TestWithParam<Difference> {};

TEST_P(VtScreenDifferenceTest, IsKept) {
    const Difference& d = GetParam();
    ScreenGrid grid(d.cols, 2);
    grid.feed(d.bytes.constData(), d.bytes.size());
    ReferenceScreen reference(d.cols, 2);
    reference.feed(d.bytes);
    EXPECT_EQ(grid.rowText(0), d.ours);
    EXPECT_EQ(reference.rowText(0), d.reference);
}

INSTANTIATE_TEST_SUITE_P(Kept, VtScreenDifferenceTest,
                         ::testing::Values(
                             // After a designation of ASCII the reference decodes letters and
                             // other text apart, so a mark after a letter in the last column
                             // stands alone on the next row; the screen joins it as anywhere else.
                             Difference{{"mark_after_a_letter_in_the_last_column"},
                                        4,
                                        "\x1b(Babce\xcc\x81",
                                        "abce\xcc\x81",
                                        "abce"},
                             // A C1 control written as UTF-8 takes its cell but no room: the
                             // reference moves the cursor back a column for each, off the screen
                             // at its start.
                             Difference{{"c1_control_as_text"},
                                        6,
                                        "ab\xc2\x85"
                                        "cd",
                                        "abcd",
                                        "acd"}),
                         test::CaseName());

TEST(VtScreenTest, ScrollTailLeavesOutOnlyWhatScrollsAway) {
    // The tail reads the screen's own grammar: a flood of lines goes, and
    // a sequence a string's escape begins is seen as the screen sees it.
    ScreenGrid whole(20, 5);
    ScreenGrid tailed(20, 5);
    ScrollTail tail;
    QByteArray out = "\x1b]0;t\x1b[5;1Hx";
    for (int i = 1; i <= 500; ++i)
        out += "\x1b[1mline\x1b[m " + QByteArray::number(i) + "\r\n";
    whole.feed(out.constData(), out.size());
    tail.feed(tailed, out.constData(), out.size());
    tail.flush(tailed);
    EXPECT_GT(tail.droppedBytes(), 0);
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(tailed.rowText(row), whole.rowText(row));
    EXPECT_EQ(tailed.rowText(3), "line 500");
}

} // namespace
} // namespace vantle
