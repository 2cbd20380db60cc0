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
        {"no overlap: all of it", "abcdef", {"QRS"}, "QRS"},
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
        EXPECT_TRUE(overlap.held().endsWith(c.held.right(2) + c.fresh) || c.fresh.isEmpty())
            << c.name;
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

TEST(PolledTextTest, ReportsGrowthScrollingInPlaceChangesAndRedraws) {
    PolledText text;
    text.reset({"a", "b", "c"});
    struct Step {
        const char* name;
        QStringList read;
        QStringList reported;
    };
    const Step steps[] = {
        {"unchanged", {"a", "b", "c"}, {}},
        {"grew", {"a", "b", "c", "d"}, {"d"}},
        {"a full scrollback scrolled", {"c", "d", "e", "f"}, {"e", "f"}},
        {"last line changed in place", {"c", "d", "e", "f2"}, {"f2"}},
        {"shrank", {"c", "d"}, {}},
        {"grew again", {"c", "d", "g"}, {"g"}},
        {"cleared and redrawn", {"x", "y"}, {"x", "y"}},
    };
    for (const Step& step : steps)
        EXPECT_EQ(text.next(step.read), step.reported) << step.name;

    // A redraw reports only the visible lines, once.
    QStringList many;
    for (int i = 0; i < 200; ++i)
        many << QStringLiteral("line %1").arg(i);
    EXPECT_EQ(text.next(many), many.mid(200 - PolledText::kVisibleLines));
    EXPECT_EQ(text.next(many), QStringList());
}

TEST(PolledTextTest, CleanLinesDropEscapesAndBlankLines) {
    EXPECT_EQ(PolledText::cleanLines("\x1b[31mred\x1b[0m\r\n\n   \n\tx\t\n"),
              (QStringList{"red", "x"}));
}

} // namespace
} // namespace vantle
