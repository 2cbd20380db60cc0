// The soak's output judgment: each fault it must find, and the skipped and
// merged output it must let pass, on chunk streams made to show them.
#include "soak_stream.h"

#include <gtest/gtest.h>

namespace vantle::soak {
namespace {

QByteArray lines(int from, int to) {
    QByteArray text;
    for (int k = from; k <= to; ++k)
        text += "line s1 " + QByteArray::number(k) + "\r\n";
    return text;
}

struct StreamCase {
    const char* name;
    std::vector<ChunkArrival> arrivals;
    qint64 written;
    OutputFigures expected; // the figures that must come out; streams is always 1
};

class SoakStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SoakStreamTest, FindsWhatThePhoneSaw) {
    const StreamCase& c = GetParam();
    const OutputVerdict verdict = checkOutput(c.arrivals, QStringLiteral("s1"), c.written, 0, 100);
    const OutputFigures& want = c.expected;
    EXPECT_EQ(verdict.expected, want.expected);
    EXPECT_EQ(verdict.received, want.received);
    EXPECT_EQ(verdict.skipped, want.skipped);
    EXPECT_EQ(verdict.lost, want.lost);
    EXPECT_EQ(verdict.twice, want.twice);
    EXPECT_EQ(verdict.outOfOrder, want.outOfOrder);
    EXPECT_EQ(verdict.chunksTwice, want.chunksTwice);
    EXPECT_EQ(verdict.chunksRepeated, want.chunksRepeated);
    EXPECT_EQ(verdict.chunksBehind, want.chunksBehind);
    EXPECT_EQ(verdict.badNotices, want.badNotices);
    EXPECT_EQ(verdict.garbled, want.garbled);
    EXPECT_EQ(verdict.failed(), want.failed()) << verdict.problems.join("\n").toStdString();
}

OutputFigures figures(qint64 expected, qint64 received, qint64 skipped, qint64 lost) {
    OutputFigures f;
    f.expected = expected;
    f.received = received;
    f.skipped = skipped;
    f.lost = lost;
    return f;
}

OutputFigures with(OutputFigures f, qint64 OutputFigures::*field, qint64 value) {
    f.*field = value;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SoakStreamTest,
    ::testing::Values(
        StreamCase{"InOrder", {{1, lines(1, 3)}, {2, lines(4, 5)}}, 5, figures(5, 5, 0, 0)},
        // A chunk cut inside a line, as a read of the terminal may be.
        StreamCase{"CutInsideALine",
                   {{1, lines(1, 2).left(15)}, {2, lines(1, 2).mid(15)}},
                   2,
                   figures(2, 2, 0, 0)},
        // Merged output: the numbers between two chunks are no loss.
        StreamCase{"MergedNumbers", {{1, lines(1, 2)}, {9, lines(3, 4)}}, 4, figures(4, 4, 0, 0)},
        StreamCase{"TodaysSkipNotice",
                   {{1, lines(1, 2)},
                    {5,
                     "[3 lines skipped: output 3 to 5 came faster than this phone took it]\n"},
                    {6, lines(6, 7)}},
                   7,
                   figures(7, 4, 3, 0)},
        // On a line of its own, after output cut inside a line.
        StreamCase{"NoticeOnItsOwnLine",
                   {{1, lines(1, 2).left(18)},
                    {4, "\r\n[2 lines skipped: output 2 to 4]\r\n"},
                    {5, lines(4, 5).mid(7)}},
                   5,
                   figures(5, 3, 2, 0)},
        StreamCase{"BytesSkipped",
                   {{1, lines(1, 1)}, {3, "[22 bytes skipped: output 2 to 3]\n"}, {4, lines(4, 4)}},
                   4,
                   figures(4, 2, 2, 0)},
        // A wrapper connection lost: how much went is not known; the notice
        // names what lies up to where the stream goes on.
        StreamCase{"SkippedOfUnknownSize",
                   {{1, lines(1, 2).left(15)},
                    {2, "\r\n[output skipped: the wrapper's connection was lost]\r\n"},
                    {3, lines(6, 7)}},
                   7,
                   figures(7, 3, 4, 0)},
        StreamCase{"GapNoNoticeNames",
                   {{1, lines(1, 2)}, {4, lines(5, 6)}},
                   6,
                   figures(6, 4, 0, 2)},
        StreamCase{"TailNeverCame", {{1, lines(1, 3)}}, 6, figures(6, 3, 0, 3)},
        // The same number and bytes again: sent twice.
        StreamCase{"ChunkRepeated",
                   {{1, lines(1, 2)}, {2, lines(3, 3)}, {2, lines(3, 3)}},
                   3,
                   with(figures(3, 3, 0, 0), &OutputFigures::chunksRepeated, 1)},
        StreamCase{"ChunkTwiceWithOtherBytes",
                   {{1, lines(1, 2)}, {2, lines(3, 3)}, {2, lines(1, 1)}},
                   3,
                   with(with(figures(3, 3, 0, 0), &OutputFigures::twice, 1),
                        &OutputFigures::chunksTwice, 1)},
        // The first lines again after later ones, under a new number.
        StreamCase{"RepeatedFromTheFirstLine",
                   {{1, lines(1, 3)}, {2, lines(1, 3)}, {3, lines(4, 4)}},
                   4,
                   with(figures(4, 4, 0, 0), &OutputFigures::twice, 3)},
        // A phone that got the session live before it asked: the replay of
        // what lies below lands after, placed by number.
        StreamCase{"ReplayBelowWhatCameLive", {{4, lines(4, 5)}, {1, lines(1, 3)}}, 5, figures(5, 5, 0, 0)},
        StreamCase{"LiveBehindAHigherNumber",
                   {{1, lines(1, 2)}, {3, lines(4, 4)}, {2, lines(3, 3)}},
                   4,
                   with(figures(4, 4, 0, 0), &OutputFigures::chunksBehind, 1)},
        StreamCase{"ReplayOutOfStep",
                   {{5, lines(5, 5)}, {2, lines(2, 4)}, {1, lines(1, 1)}},
                   5,
                   with(figures(5, 5, 0, 0), &OutputFigures::chunksBehind, 1)},
        // Numbers out of step with the bytes: the phone's order is wrong.
        StreamCase{"NumbersAgainstTheBytes",
                   {{1, lines(4, 5)}, {4, lines(1, 3)}},
                   5,
                   with(figures(5, 5, 0, 0), &OutputFigures::outOfOrder, 3)},
        StreamCase{"NoticeThatDoesNotRead",
                   {{1, lines(1, 1)}, {2, "[some lines skipped]\n"}, {3, lines(2, 2)}},
                   2,
                   with(with(figures(2, 2, 0, 0), &OutputFigures::badNotices, 1),
                        &OutputFigures::garbled, 1)},
        StreamCase{"BytesOfNoLine",
                   {{1, lines(1, 1)}, {2, "\x1b[2Jhello\r\n"}, {3, lines(2, 2)}},
                   2,
                   with(figures(2, 2, 0, 0), &OutputFigures::garbled, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoakStream, AReplayThatDoesNotReachBackFallsShort) {
    const OutputVerdict verdict =
        checkOutput({{250, lines(250, 300)}}, QStringLiteral("s1"), 300, 300, 100);
    EXPECT_EQ(verdict.historyShort, 49);
    EXPECT_TRUE(verdict.failed());
}

TEST(SoakStream, NothingCameOfWhatWasOwed) {
    const OutputVerdict verdict = checkOutput({}, QStringLiteral("s1"), 30, 20, 100);
    EXPECT_EQ(verdict.lost, 30);
    EXPECT_TRUE(verdict.failed());
}

TEST(SoakStream, SkipNoticesReadInBothForms) {
    const SkipNotices found = findSkipNotices(
        "line s1 1\r\n[12 lines skipped: output 2 to 9]\n\r\n[300 bytes skipped]\r\n");
    ASSERT_EQ(found.notices.size(), 2u);
    EXPECT_FALSE(found.malformed);
    EXPECT_EQ(found.notices[0].count, 12);
    EXPECT_EQ(found.notices[0].unit, SkipNotice::Unit::lines);
    EXPECT_EQ(found.notices[0].begin, 11); // the line break before it is the stream's
    EXPECT_EQ(found.notices[1].count, 300);
    EXPECT_EQ(found.notices[1].unit, SkipNotice::Unit::bytes);
    EXPECT_TRUE(findSkipNotices("[0 lines skipped]").malformed);
    const SkipNotices unknown = findSkipNotices("[output skipped: a connection was lost]\r\n");
    ASSERT_EQ(unknown.notices.size(), 1u);
    EXPECT_FALSE(unknown.malformed);
    EXPECT_EQ(unknown.notices[0].unit, SkipNotice::Unit::unknown);
    EXPECT_TRUE(findSkipNotices("lines skipped: 3").malformed);
}

} // namespace
} // namespace vantle::soak
