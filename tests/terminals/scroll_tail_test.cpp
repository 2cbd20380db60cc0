// Output through the scroll tail against the same output fed whole: once
// flushed, the grids read the same, whatever was left out.
#include "terminals/screen_grid.h"
#include "terminals/scroll_tail.h"

#include "support/named_case.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <vector>

namespace vantle {
namespace {

// One grid fed every byte, one fed through the tail.
class Grids {
public:
    Grids(int cols, int rows) : whole_(cols, rows), tailed_(cols, rows) {}

    void feed(const QByteArray& bytes) {
        whole_.feed(bytes.constData(), bytes.size());
        tail_.feed(tailed_, bytes.constData(), bytes.size());
    }
    void resize(int cols, int rows) {
        whole_.resize(cols, rows);
        tail_.flush(tailed_);
        tailed_.resize(cols, rows);
    }
    ::testing::AssertionResult sameOnceFlushed() {
        tail_.flush(tailed_);
        for (int row = 0; row < whole_.rows(); ++row) {
            if (whole_.rowText(row) != tailed_.rowText(row))
                return ::testing::AssertionFailure()
                       << "row " << row << ": \"" << tailed_.rowText(row).toStdString()
                       << "\" against \"" << whole_.rowText(row).toStdString() << "\"";
        }
        return ::testing::AssertionSuccess();
    }
    qint64 dropped() const { return tail_.droppedBytes(); }

private:
    ScreenGrid whole_;
    ScreenGrid tailed_;
    ScrollTail tail_;
};

QByteArray lines(int count, const QByteArray& prefix = "line ", const QByteArray& end = "\r\n") {
    QByteArray out;
    for (int i = 1; i <= count; ++i)
        out += prefix + QByteArray::number(i) + end;
    return out;
}

struct TailCase : test::NamedCase {
    int cols;
    int rows;
    // Fed one after another; the last rows are compared after each.
    std::vector<QByteArray> steps;
    bool drops; // whether anything may be left out
};

class ScrollTailCaseTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(ScrollTailCaseTest, ReadsAsFedWhole) {
    const TailCase& tail = GetParam();
    Grids grids(tail.cols, tail.rows);
    for (size_t step = 0; step < tail.steps.size(); ++step) {
        grids.feed(tail.steps[step]);
        ASSERT_TRUE(grids.sameOnceFlushed()) << "after step " << step;
    }
    EXPECT_EQ(grids.dropped() > 0, tail.drops);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollTailCaseTest,
    ::testing::Values(
        TailCase{{"a_build_log_keeps_its_last_lines"},
                 20,
                 5,
                 {"$ make\r\n", lines(400, "\x1b[32mcc\x1b[m module_"), "$ "},
                 true},
        TailCase{{"line_feeds_before_carriage_returns"}, 20, 5, {lines(300, "x", "\n\r")}, true},
        TailCase{{"a_status_line_redrawn_in_place"},
                 30,
                 4,
                 {lines(50), lines(200, "\r\x1b[K[build] step ", ""), "\r\n", lines(60)},
                 true},
        TailCase{{"wide_and_combining_text_wraps"},
                 7,
                 3,
                 {lines(100, "\xe4\xbd\xa0\xe5\xa5\xbd e\xcc\x81 wrapped past the edge ")},
                 true},
        // Nothing may go where the cursor stands mid-row, nor where a scroll
        // moves only part of the screen.
        TailCase{{"bare_line_feeds_keep_the_column"}, 12, 4, {"abc", lines(100, "", "\n")}, false},
        TailCase{{"a_scroll_region_with_the_cursor_below_it"},
                 10,
                 6,
                 {lines(6), "\x1b[2;3r\x1b[6;1H", lines(100, "long line ")},
                 false},
        TailCase{{"left_and_right_margins"},
                 12,
                 5,
                 {"\x1b[?69h\x1b[3;8s\x1b[2;4r", "\x1b[r", lines(100, "margins ")},
                 false},
        TailCase{{"margins_cleared_again"},
                 12,
                 5,
                 {"\x1b[2;4r\x1b[4;1H", lines(50), "\x1b[r\x1b[5;1H", lines(100)},
                 true},
        // The parser's place between feeds: a title, a sequence or a
        // character cut by the end of a feed.
        TailCase{{"titles_end_at_a_bell_or_a_terminator"},
                 10,
                 3,
                 {"\x1b]0;title\x07", lines(40), "\x1b]2;a\nb\x1b\\", lines(40), "\x1bPq#0\n\x1b\\",
                  lines(40)},
                 true},
        TailCase{{"a_sequence_cut_between_feeds"},
                 10,
                 3,
                 {"\x1b[3", "1mred", lines(30), "\x1b[", "2", ";1H", lines(30)},
                 true},
        // Held lines that begin inside a sequence keep their start: without
        // it the sequence would end in the lines after the cut.
        TailCase{{"lines_held_after_a_cut_sequence"},
                 10,
                 3,
                 {"\x1b[?7", "l\r\n" + lines(40, "h"), lines(20, "a long line that wraps ")},
                 true},
        TailCase{{"cancels_and_controls_inside_sequences"},
                 10,
                 3,
                 {"\x1b[3\x18", lines(30), "\x1b[1\n;1H", lines(30),
                  "\xc2\x9b"
                  "5;5H",
                  lines(30)},
                 true},
        // A control ends an unfinished character: the screen's decoding
        // stands at a character's start after every line end, so broken
        // text leaves the lines after it free to go.
        TailCase{{"a_character_cut_by_line_ends"},
                 10,
                 2,
                 {"\xe5\r\n" + lines(20) + "\xbd\xa0", lines(20)},
                 true},
        TailCase{{"broken_text_before_a_flood"},
                 10,
                 2,
                 {"e\xcf\n\xe4\xa5\xbd\r\n", lines(30), "?"},
                 true},
        TailCase{{"a_repeat_after_empty_lines"},
                 10,
                 3,
                 {"xyz\r\n", QByteArray(60, '\n'), "\x1b[3b"},
                 false},
        TailCase{{"modes_set_before_the_flood"},
                 10,
                 3,
                 {"\x1b[4h\x1b[?7l\x1b(0", lines(40, "qqq wrapped off "), "\x1b(B\x1b[4l\x1b[?7h",
                  "\x1b[2;9H\x1b[3g\x1bH\r\n\t\tx", lines(40, "\tt")},
                 true}),
    test::CaseName());

// Random output of every kind, in random pieces, with flushes and resizes at
// random places.
TEST(ScrollTailTest, RandomOutputReadsAsFedWhole) {
    const QByteArray words[] = {
        "word ",
        "\x1b[1;31mred\x1b[m ",
        "\x1b[38:2:1:2:3mrgb\x1b[0m",
        "\xe4\xbd\xa0\xe5\xa5\xbd",
        "e\xcc\x81",
        "\t",
        "\b",
        "\r\x1b[K",
        "a long stretch of text that wraps past the edge of a narrow screen ",
    };
    const QByteArray others[] = {
        "\x1b[H",
        "\x1b[3;2H",
        "\x1b[2A",
        "\x1b[5C",
        "\x1b[2J",
        "\x1b[2;4r",
        "\x1b[r",
        "\x1b[?1049h",
        "\x1b[?1049l",
        "\x1b]0;t\x07",
        "\x1b]0;t\x1b\\",
        "\x1bP1$r\x1b\\",
        "\x1b"
        "7",
        "\x1b"
        "8",
        "\x1b(0",
        "\x1b(B",
        "\x0e",
        "\x0f",
        "\x1b[4h",
        "\x1b[4l",
        "\x1b[?7l",
        "\x1b[?7h",
        "\x1b[3b",
        "\x1b[1\x18",
        "\xc2\x85",
        "\x1bM",
        "\x1b[?69h\x1b[2;5s",
        "\x1b[?69l",
        "\x1b"
        "c",
        "\x1b[S",
        "\x07",
        QByteArray(1, '\0'),
        "\x7f",
        "\x1b[2L",
        "\x1b[?25l",
    };
    qint64 dropped = 0;
    for (quint32 seed = 1; seed <= 60; ++seed) {
        QRandomGenerator random(seed);
        const int cols = int(random.bounded(1, 30));
        const int rows = int(random.bounded(1, 8));
        Grids grids(cols, rows);
        QByteArray out;
        for (int token = 0; token < 4000; ++token) {
            const quint32 pick = random.bounded(100);
            if (pick < 60)
                out += words[random.bounded(int(std::size(words)))];
            else if (pick < 90)
                out += random.bounded(4) == 0 ? "\n\r" : "\r\n";
            else if (pick < 93)
                out += "\n";
            else
                out += others[random.bounded(int(std::size(others)))];
        }
        for (qsizetype at = 0; at < out.size();) {
            const qsizetype size = random.bounded(1, 600);
            grids.feed(out.mid(at, size));
            at += size;
            const quint32 then = random.bounded(100);
            if (then < 5)
                ASSERT_TRUE(grids.sameOnceFlushed()) << "seed " << seed << " at " << at;
            else if (then < 6)
                grids.resize(int(random.bounded(1, 30)), int(random.bounded(1, 8)));
        }
        ASSERT_TRUE(grids.sameOnceFlushed()) << "seed " << seed;
        dropped += grids.dropped();
    }
    EXPECT_GT(dropped, 0);
}

} // namespace
} // namespace vantle
