// Joining a reconnected mirror's replay, and the new lines of polled text.
#include "terminals/polled_text.h"
#include "terminals/replay_overlap.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(ReplayOverlapTest, OnlyWhatFollowsTheLongestOverlapIsNew) {
    struct Case {
        const char* name;
        QByteArray held;
        QList<QByteArray> blocks; // as the new connection delivers them
        QByteArray fresh;         // what reaches the session in all
    };
    const Case cases[] = {
        {"nothing missed", "abcdef", {"cdef"}, ""},
        {"missed a tail", "abcdef", {"defXYZ"}, "XYZ"},
        {"replay split across reads", "abcdef", {"de", "f", "XY"}, "XY"},
        {"no overlap: a notice ends the held line, the replay goes on from a line start",
         "ab\r\ncdef",
         {"QRS\r\nTUV\r\n"},
         QByteArray("\r\n") + ReplayOverlap::kLostNotice + "TUV\r\n"},
        {"no overlap after a whole line: the notice only",
         "ab\r\n",
         {"QRS"},
         ReplayOverlap::kLostNotice + QByteArray("QRS")},
        {"an overlap of a line end alone is chance",
         QByteArray(300, 'a') + "\r\n",
         {"\nbc\r\nde\r\n"},
         ReplayOverlap::kLostNotice + QByteArray("bc\r\nde\r\n")},
        {"the longest overlap wins", "abab", {"ababX"}, "X"},
        {"periodic output does not repeat", "xxxxxx", {"xxxxxxxxy"}, "xxy"},
    };
    for (const Case& c : cases) {
        ReplayOverlap overlap;
        overlap.feed(c.held);
        overlap.reconnected();
        QByteArray fresh;
        for (const QByteArray& block : c.blocks)
            fresh += overlap.feed(block);
        fresh += overlap.flush();
        EXPECT_EQ(fresh, c.fresh) << c.name;
        EXPECT_FALSE(overlap.joining()) << c.name;
        EXPECT_TRUE(overlap.held().endsWith(c.fresh)) << c.name;
    }
}

TEST(ReplayOverlapTest, WaitsWhileTheReplayMayStillOverlapFurther) {
    ReplayOverlap overlap;
    overlap.feed("one\ntwo\none\ntwo\n");
    overlap.reconnected();
    // "one\n" occurs inside what we hold: more replay may follow it.
    EXPECT_EQ(overlap.feed("one\n"), "");
    EXPECT_TRUE(overlap.joining());
    EXPECT_EQ(overlap.feed("two\nthree\n"), "three\n");
    EXPECT_EQ(overlap.feed("four\n"), "four\n");

    // A replay that may still be the start of a longer overlap is settled
    // by the quiet flush: all of it was already held.
    overlap.feed("ok\nok\n");
    overlap.reconnected();
    EXPECT_EQ(overlap.feed("ok\n"), "");
    EXPECT_EQ(overlap.flush(), "");
    EXPECT_EQ(overlap.feed("five\n"), "five\n");

    // A first connection, with nothing held, takes all of its replay.
    ReplayOverlap fresh;
    fresh.reconnected();
    EXPECT_FALSE(fresh.joining());
    EXPECT_EQ(fresh.feed("all of it"), "all of it");
}

TEST(ReplayOverlapTest, KeepsOnlyWhatAReplayCanHold) {
    ReplayOverlap overlap;
    const QByteArray big(ReplayOverlap::kReplayLimit + 1000, 'a');
    overlap.feed(big + "end");
    EXPECT_EQ(overlap.held().size(), ReplayOverlap::kReplayLimit);
    EXPECT_TRUE(overlap.held().endsWith("aend"));
}

// "line from" up to "line to - 1".
QStringList polledLines(int from, int to) {
    QStringList lines;
    for (int i = from; i < to; ++i)
        lines << QStringLiteral("line %1").arg(i);
    return lines;
}

// Successive whole reads of one terminal and what each must report: every
// line that was added once, none that was only redrawn.
TEST(PolledTextTest, ReportsEachNewLineOnceAndNoRedraw) {
    // A read comes 0.2 s after the one before unless it says otherwise; a
    // still read waits out the settle time.
    constexpr qint64 still = PolledText::kSettleMs;
    struct Read {
        QStringList lines;
        QStringList reported;
        qint64 afterMs = 200;
    };
    struct Shape {
        const char* name;
        QStringList backfill;
        std::vector<Read> reads;
    };
    const QString spin1 = QString::fromUtf8("\xe2\xa0\x8b Working"); // braille spinner frames
    const QString spin2 = QString::fromUtf8("\xe2\xa0\x99 Working");
    const QStringList box{"----", "> ", "----", "? for shortcuts"};
    const Shape shapes[] = {
        {"growth, nothing changed, a shrink, growth again",
         {"a", "b", "c"},
         {{{"a", "b", "c"}, {}},
          {{"a", "b", "c", "d"}, {}},
          {{"a", "b", "c", "d"}, {"d"}, still},
          {{"a", "b"}, {}},
          {{"a", "b", "e"}, {}},
          {{"a", "b", "e"}, {"e"}, still}}},
        {"a full window scrolls",
         polledLines(0, 200),
         {{polledLines(3, 203), polledLines(200, 202)},
          {polledLines(3, 203), polledLines(202, 203), still}}},
        {"a full window scrolls while its status line changes",
         polledLines(0, 199) << "status 0",
         {{polledLines(7, 206) << "status 1", polledLines(199, 206)}}},
        {"a burst larger than one screen scrolls the window and changes the status",
         polledLines(0, 199) << "status 0",
         {{polledLines(100, 299) << "status 1", polledLines(199, 299)}}},
        {"a spinner ticks in place",
         QStringList{"a", "b"} << spin1,
         {{QStringList{"a", "b"} << spin2, {}},
          {QStringList{"a", "b"} << spin1, {}},
          {QStringList{"a", "b", "c"} << spin2, {"c"}}}},
        {"output appears above an input box",
         QStringList{"a"} + box,
         {{QStringList{"a", "b", "c"} + box, {"b", "c"}},
          {QStringList{"a", "b", "c"} + box, {}},
          {QStringList{"a", "b", "c"} + box, {}, still}}},
        {"a status line replaced by output comes once more output follows",
         QStringList{"a"} << spin1,
         {{{"a", "b", "c"}, {"b"}},
          {{"a", "b", "c"}, {}},
          {{"a", "b", "c", "d"}, {"c"}},
          {{"a", "b", "c", "d"}, {"d"}, still}}},
        {"the screen is cleared, a command typed and run",
         polledLines(0, 10) << "$ clear",
         {{{"$ "}, {}},
          {{"$ l"}, {}},
          {{"$ ls"}, {}},
          {{"$ ls", "a.txt", "$ "}, {"$ ls", "a.txt"}},
          {{"$ ls", "a.txt", "$ "}, {"$ "}, still}}},
        {"a first read after nothing could be read reports it all",
         {},
         {{{"a", "b"}, {"a"}}, {{"a", "b"}, {"b"}, still}}},
        {"a row caught half written comes once, whole",
         {"a"},
         {{{"a", "The quick"}, {}},
          {{"a", "The quick brown fox"}, {}},
          {{"a", "The quick brown fox"}, {"The quick brown fox"}, still},
          {{"a", "The quick brown fox"}, {}, still},
          {{"a", "The quick brown fox", "jumps"}, {}}}},
        {"a line that replaces a spinner above an input box comes when the screen stays still",
         QStringList{"a", spin1} + box,
         {{QStringList{"a", spin2} + box, {}},
          {QStringList{"a", "Done."} + box, {}},
          {QStringList{"a", "Done."} + box, {}, still / 2},
          {QStringList{"a", "Done."} + box, {"Done."}, still / 2},
          {QStringList{"a", "Done."} + box, {}, still}}},
        {"a line that replaces a spinner at the bottom comes when the screen stays still",
         QStringList{"a"} << spin1,
         {{{"a", "Done."}, {}}, {{"a", "Done."}, {"Done."}, still}, {{"a", "Done.", "$ "}, {}}}},
    };
    for (const Shape& shape : shapes) {
        PolledText text;
        text.reset(shape.backfill);
        qint64 now = 1000;
        int index = 0;
        for (const Read& read : shape.reads) {
            now += read.afterMs;
            EXPECT_EQ(text.next(read.lines, now), read.reported)
                << shape.name << ", read " << index;
            ++index;
        }
    }
}

// A screen redrawn wholly (a resize that wraps every line anew) holds back no
// more than one screen: it never sends the whole scrollback again.
TEST(PolledTextTest, AWholeRedrawSendsAtMostOneScreenLater) {
    PolledText text;
    text.reset(polledLines(0, 1000));
    QStringList rewrapped;
    for (int i = 0; i < 1000; ++i)
        rewrapped << QStringLiteral("wrapped %1").arg(i);
    EXPECT_EQ(text.next(rewrapped, 200), QStringList());
    const QStringList more = rewrapped + QStringList{"next"};
    const QStringList reported = text.next(more, 400);
    EXPECT_EQ(reported,
              more.mid(more.size() - 1 - PolledText::kVisibleLines, PolledText::kVisibleLines));
    EXPECT_EQ(text.next(more, 400 + PolledText::kSettleMs), QStringList{"next"});
}

TEST(PolledTextTest, CleanLinesDropEscapesAndBlankLines) {
    EXPECT_EQ(PolledText::cleanLines("\x1b[31mred\x1b[0m\r\n\n   \n\tx\t\n"),
              (QStringList{"red", "x"}));
}

} // namespace
} // namespace vantle
