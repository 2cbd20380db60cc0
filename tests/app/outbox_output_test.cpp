// Live output to a phone that reads more slowly than a terminal prints: held
// per session, merged and, past a bound, its oldest part skipped, never a
// reason to close a phone that proved its key. The real local server and a
// phone written by hand that stops reading.
#include "outbox_fixture.h"

#include "link/sealed_frames.h"
#include "phone/waiting_output.h"
#include "support/named_case.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <optional>

using namespace vantle;
using namespace vantle::test;

namespace {

OutputChunk lineChunk(const QUuid& session, quint64 sequence, const QByteArray& text,
                      OutputChunk::StreamKind stream = OutputChunk::StreamKind::stdout) {
    OutputChunk chunk;
    chunk.id = QUuid::createUuid();
    chunk.sessionID = session;
    chunk.sequence = sequence;
    chunk.data = text;
    chunk.stream = stream;
    chunk.timestamp = QDateTime::fromMSecsSinceEpoch(qint64(sequence) * 1000);
    return chunk;
}

QByteArray numberedLine(quint64 number) {
    return "line " + QByteArray::number(number) + " " + QByteArray(40, 'x') + "\n";
}

// What a phone would see of the held output: every chunk taken, in order.
std::vector<OutputChunk> takeAll(WaitingOutput& waiting) {
    std::vector<OutputChunk> taken;
    while (auto chunk = waiting.take())
        taken.push_back(*chunk);
    return taken;
}

struct HeldCase : NamedCase {
    // Chunks added, as (session index, sequence, text); session 0 or 1.
    std::vector<std::tuple<int, quint64, QByteArray>> added;
    // Chunks taken, as (session index, sequence, text).
    std::vector<std::tuple<int, quint64, QByteArray>> taken;
};

class WaitingOutputTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(WaitingOutputTest, HandsOutMergedChunksNumberedByTheirNewestOutput) {
    const QUuid sessions[2] = {QUuid::createUuid(), QUuid::createUuid()};
    WaitingOutput waiting;
    for (const auto& [session, sequence, text] : GetParam().added)
        EXPECT_FALSE(waiting.add(lineChunk(sessions[session], sequence, text)));
    std::vector<std::tuple<int, quint64, QByteArray>> taken;
    for (const OutputChunk& chunk : takeAll(waiting))
        taken.emplace_back(chunk.sessionID == sessions[1] ? 1 : 0, chunk.sequence, chunk.data);
    EXPECT_EQ(taken, GetParam().taken);
    EXPECT_TRUE(waiting.isEmpty());
    EXPECT_EQ(waiting.bytes(), 0);
}

const QByteArray kBig(WaitingOutput::kMergedBytes - 10, 'b');

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitingOutputTest,
    ::testing::Values(
        HeldCase{{"linesOfOneSessionBecomeOneChunk"},
                 {{0, 1, "a\n"}, {0, 2, "b\n"}, {0, 3, "c\n"}},
                 {{0, 3, "a\nb\nc\n"}}},
        HeldCase{{"sessionsTakeTurnsEachInItsOwnNumbers"},
                 {{0, 7, "a\n"}, {1, 1, "x\n"}, {0, 8, "b\n"}, {1, 2, "y\n"}},
                 {{0, 8, "a\nb\n"}, {1, 2, "x\ny\n"}}},
        HeldCase{{"aMergedChunkStopsAtItsBound"},
                 {{0, 1, kBig}, {0, 2, "0123456789ab\n"}, {0, 3, "c\n"}},
                 {{0, 1, kBig}, {0, 3, "0123456789ab\nc\n"}}},
        HeldCase{{"aLongSessionLetsTheOtherGoInBetween"},
                 {{0, 1, kBig}, {0, 2, kBig}, {1, 5, "x\n"}},
                 {{0, 1, kBig}, {1, 5, "x\n"}, {0, 2, kBig}}},
        HeldCase{{"aChunkLargerThanTheBoundStaysWhole"},
                 {{0, 4, "a\n"}, {0, 5, kBig + kBig}, {0, 6, "c\n"}},
                 {{0, 4, "a\n"}, {0, 5, kBig + kBig}, {0, 6, "c\n"}}}),
    CaseName());

// A skip notice as the phone reads it: its count, its unit, and whether it
// stood on a line of its own; nothing when `text` holds none.
struct Notice {
    qsizetype at = -1; // where its line begins
    qsizetype end = -1; // just past its line end
    qint64 count = 0;
    bool bytes = false;
};
std::optional<Notice> findNotice(const QByteArray& text, qsizetype from = 0) {
    const qsizetype open = text.indexOf("[", from);
    const qsizetype said = text.indexOf(" skipped: output came faster than this phone took it]\n",
                                        from);
    if (said < 0 || open < 0 || open > said)
        return std::nullopt;
    const QList<QByteArray> words = text.mid(open + 1, said - open - 1).split(' ');
    if (words.size() != 2)
        return std::nullopt;
    Notice notice;
    notice.at = open;
    notice.end = text.indexOf('\n', said) + 1;
    notice.count = words[0].toLongLong();
    notice.bytes = words[1] == "bytes";
    return notice;
}

// Every line of `text` but the notices is one of the lines written, whole,
// in order; gives the numbers of the lines received.
QList<quint64> wholeLines(const QByteArray& text) {
    QList<quint64> numbers;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.endsWith("took it]"))
            continue;
        const quint64 number = line.mid(5, line.indexOf(' ', 5) - 5).toULongLong();
        EXPECT_EQ(line + '\n', numberedLine(number)) << "a broken line: " << line.toStdString();
        numbers.append(number);
    }
    return numbers;
}

TEST(WaitingOutputSkipTest, PastItsBoundASessionKeepsItsNewestAndNamesTheLinesSkipped) {
    const QUuid session = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    WaitingOutput waiting;
    EXPECT_FALSE(waiting.add(lineChunk(other, 1, "other\n")));
    constexpr quint64 kLines = 200'000;
    int startedSkipping = 0;
    qsizetype mostHeld = 0;
    for (quint64 n = 1; n <= kLines; ++n) {
        startedSkipping += waiting.add(lineChunk(session, n, numberedLine(n)));
        mostHeld = std::max(mostHeld, waiting.bytes());
    }
    EXPECT_EQ(startedSkipping, 1);
    EXPECT_LE(mostHeld, WaitingOutput::kSessionBytes + WaitingOutput::kMergedBytes);

    std::vector<OutputChunk> taken = takeAll(waiting);
    ASSERT_GE(taken.size(), 3u);
    // The other session is not touched by this one's flood.
    EXPECT_EQ(taken[0].sessionID, other);
    EXPECT_EQ(taken[0].data, "other\n");
    taken.erase(taken.begin());

    // The notice first, numbered as the last line it stands for, then every
    // line after it once, in order, the last being the newest output.
    const std::optional<Notice> notice = findNotice(taken.front().data);
    ASSERT_TRUE(notice) << taken.front().data.left(200).toStdString();
    EXPECT_EQ(notice->at, 0);
    EXPECT_FALSE(notice->bytes);
    EXPECT_EQ(taken.front().sequence, quint64(notice->count));
    EXPECT_EQ(taken.front().timestamp,
              QDateTime::fromMSecsSinceEpoch(qint64(notice->count) * 1000));
    QByteArray kept;
    quint64 previous = 0;
    for (const OutputChunk& chunk : taken) {
        EXPECT_GT(chunk.sequence, previous);
        previous = chunk.sequence;
        kept += chunk.data;
    }
    EXPECT_EQ(previous, kLines);
    const QList<quint64> numbers = wholeLines(kept);
    ASSERT_FALSE(numbers.isEmpty());
    EXPECT_EQ(numbers.first(), quint64(notice->count) + 1);
    EXPECT_EQ(numbers.last(), kLines);
    EXPECT_EQ(quint64(numbers.size()), kLines - quint64(notice->count));

    // Skipping again, after it was reported, reports again.
    for (quint64 n = kLines + 1; n <= 2 * kLines; ++n)
        startedSkipping += waiting.add(lineChunk(session, n, numberedLine(n)));
    EXPECT_EQ(startedSkipping, 2);
}

struct CutCase : NamedCase {
    // What the phone last got of the session: its lines, and where the
    // chunk it got last ended (inside a line, or not).
    QByteArray phoneHas;
    // The output that follows, cut into chunks of this size wherever that
    // falls; and a line, with no end, written after it.
    qsizetype chunkBytes;
    qsizetype longLine;
    bool noticeInBytes;
};

class WaitingOutputCutTest : public ::testing::TestWithParam<CutCase> {};

// Chunks cut anywhere (as raw terminal reads are): the notice still stands on
// a line of its own, and every line the phone ends up with is whole, but for
// a line longer than what is held, whose skipped part is said in bytes.
TEST_P(WaitingOutputCutTest, TheNoticeStandsOnItsOwnLineAndEveryLineIsWhole) {
    const CutCase& c = GetParam();
    const QUuid session = QUuid::createUuid();
    QByteArray stream;
    for (quint64 n = 1; stream.size() < 3 * WaitingOutput::kSessionBytes; ++n)
        stream += numberedLine(n);
    stream += QByteArray(c.longLine, 'L');
    // The phone got the first lines, and the start of the next when mid-line.
    const qsizetype given = stream.indexOf(c.phoneHas) + c.phoneHas.size();
    const bool midLine = !c.phoneHas.endsWith('\n');
    WaitingOutput waiting;
    quint64 sequence = 1;
    for (qsizetype at = given; at < stream.size(); at += c.chunkBytes)
        waiting.add(lineChunk(session, ++sequence, stream.mid(at, c.chunkBytes)), midLine);
    QByteArray seen = stream.left(given);
    quint64 previous = 1;
    for (const OutputChunk& chunk : takeAll(waiting)) {
        EXPECT_GT(chunk.sequence, previous);
        previous = chunk.sequence;
        seen += chunk.data;
    }
    EXPECT_EQ(previous, sequence);
    const std::optional<Notice> notice = findNotice(seen);
    ASSERT_TRUE(notice);
    EXPECT_FALSE(findNotice(seen, notice->end)) << "one notice";
    EXPECT_EQ(notice->bytes, c.noticeInBytes);
    // On a line of its own: a line end before it, and one after.
    ASSERT_GT(notice->at, 0);
    EXPECT_EQ(seen.at(notice->at - 1), '\n');
    const QByteArray before = seen.left(notice->at);
    const QByteArray after = seen.mid(notice->end);
    if (c.noticeInBytes) {
        // The long line was cut: what was skipped is said in bytes, and
        // every byte written is received or named.
        EXPECT_EQ(QByteArray(after).replace('L', ""), "");
        EXPECT_EQ(seen.size() - (notice->end - notice->at) + notice->count, stream.size());
        return;
    }
    const QList<quint64> got = wholeLines(before) + wholeLines(after);
    for (qsizetype i = 1; i < got.size(); ++i)
        ASSERT_LT(got[i - 1], got[i]);
    const quint64 last = wholeLines(stream).last();
    EXPECT_EQ(got.size() + notice->count, qint64(last)) << "every line is received or named";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitingOutputCutTest,
    ::testing::Values(
        CutCase{{"phoneAtALineEndChunksOfLines"}, numberedLine(3), 4096, 0, false},
        CutCase{{"phoneInsideALineChunksCutAnywhere"}, "line 7 xxx", 8191, 0, false},
        CutCase{{"phoneInsideALineOneByteChunks"}, "line 9 ", 1, 0, false},
        CutCase{{"aLineLongerThanWhatIsHeld"}, numberedLine(2),
                WaitingOutput::kMergedBytes, 3 * WaitingOutput::kSessionBytes, true}),
    CaseName());

// The outbox with the real local server, and a phone that stops reading.
class OutboxOutputTest : public OutboxFixture {
protected:
    OutboxOutputTest() : OutboxFixture(9) {}

    // The phone asked for the session's history, which held nothing: its
    // output reaches the phone live from the first chunk on.
    void watch(const QUuid& session) {
        outbox.replayStarts(phoneID, session, 1);
        outbox.replayEnds(phoneID, session);
    }

    // The chunk a sealed frame holds: sequence and data; sequence 0 when none.
    std::pair<quint64, QByteArray> chunkIn(const QByteArray& frame) {
        SealedFrameBuffers opened;
        if (!openSealedInto(frame, keyBytes(key), opened))
            return {0, {}};
        const QJsonObject envelope = QJsonDocument::fromJson(opened.opened).object();
        if (envelope.value("type").toString() != "output_chunk")
            return {0, {}};
        const QJsonObject payload =
            QJsonDocument::fromJson(
                QByteArray::fromBase64(envelope.value("payload").toString().toLatin1()))
                .object();
        return {quint64(payload.value("sequence").toInteger()),
                QByteArray::fromBase64(payload.value("data").toString().toLatin1())};
    }
};

struct FloodCase : NamedCase {
    // A phone that proved its key, or one admitted by its device id alone,
    // which anyone who saw the id can send.
    bool proven;
};

class OutboxFloodTest : public OutboxOutputTest, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(OutboxFloodTest, AFloodAProvenPhoneDoesNotReadKeepsItConnectedAndEndsWithTheNewestLine) {
    RawWebSocketClient phone;
    ASSERT_NO_FATAL_FAILURE(connectPhone(phone, GetParam().proven));

    // 200,000 lines of one session, each its own chunk, while the phone reads
    // nothing; the event loop runs between them as the agent's does.
    const QUuid session = QUuid::createUuid();
    watch(session);
    constexpr quint64 kLines = 200'000;
    qint64 mostUnwritten = 0;
    qsizetype mostHeld = 0;
    for (quint64 n = 1; n <= kLines; ++n) {
        outbox.broadcastChunk(lineChunk(session, n, numberedLine(n)), true);
        if (n % 64 == 0)
            QCoreApplication::processEvents();
        mostUnwritten = std::max(mostUnwritten, server.bytesToWrite(phoneID));
        mostHeld = std::max(mostHeld, outbox.waitingOutputBytes(phoneID));
    }
    QCoreApplication::processEvents();
    // Bounded in the agent: the socket's backlog stays near the outbox's
    // threshold (a merged chunk travels sealed, about 2.4 times its size) and
    // what is held stays near one session's bound.
    EXPECT_LE(mostUnwritten, Outbox::kBehindBytes + 3 * WaitingOutput::kMergedBytes);
    EXPECT_LE(mostHeld, WaitingOutput::kSessionBytes + WaitingOutput::kMergedBytes);
    if (!GetParam().proven) {
        // Unproven, it is closed once a whole bound behind, as before.
        EXPECT_FALSE(server.hasConnection(phoneID));
        EXPECT_EQ(outbox.waitingOutputBytes(phoneID), 0);
        EXPECT_TRUE(waitUntil([&] { return phone.closedByServer(); }));
        return;
    }
    EXPECT_TRUE(server.hasConnection(phoneID));
    EXPECT_FALSE(disconnected.contains(phoneID));

    // Reading again, the phone gets the start, the line that says what was
    // skipped, and the newest line last; numbers only rise.
    std::vector<std::pair<quint64, QByteArray>> chunks;
    ASSERT_TRUE(waitUntil([&] {
        for (const QByteArray& frame : phone.messages())
            chunks.push_back(chunkIn(frame));
        return !chunks.empty() && chunks.back().first == kLines;
    })) << "chunks received: "
        << chunks.size() << ", the last numbered "
        << (chunks.empty() ? 0 : chunks.back().first);
    EXPECT_FALSE(phone.closedByServer());
    quint64 previous = 0;
    QByteArray text;
    for (const auto& [sequence, data] : chunks) {
        EXPECT_GT(sequence, previous);
        previous = sequence;
        text += data;
    }
    EXPECT_TRUE(text.startsWith(numberedLine(1)));
    EXPECT_TRUE(text.endsWith(numberedLine(kLines)));
    const std::optional<Notice> notice = findNotice(text);
    ASSERT_TRUE(notice) << "no line said what was skipped";
    EXPECT_FALSE(findNotice(text, notice->end));
    // On a line of its own, naming the lines dropped: exactly those the phone
    // did not get, every other line whole.
    ASSERT_GT(notice->at, 0);
    EXPECT_EQ(text.at(notice->at - 1), '\n');
    EXPECT_FALSE(notice->bytes);
    const QList<quint64> before = wholeLines(text.left(notice->at));
    const QList<quint64> after = wholeLines(text.mid(notice->end));
    ASSERT_FALSE(before.isEmpty());
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(before.last() + quint64(notice->count) + 1, after.first());
    EXPECT_EQ(quint64(before.size() + after.size() + notice->count), kLines);
    // The held output is gone once sent.
    EXPECT_EQ(outbox.waitingOutputBytes(phoneID), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutboxFloodTest,
                         ::testing::Values(FloodCase{{"proven"}, true},
                                           FloodCase{{"admittedOnly"}, false}),
                         CaseName());

} // namespace

namespace {

// A phone that reads nothing for five seconds while a terminal keeps
// printing, cut into reads anywhere as a pseudo-terminal gives them, then
// reads again: it is told once what it missed, on a line of its own, and
// every line it gets is whole.
TEST_F(OutboxOutputTest, APhonePausedFiveSecondsGetsANoticeOnItsOwnLineAndWholeLines) {
    RawWebSocketClient phone;
    ASSERT_NO_FATAL_FAILURE(connectPhone(phone, true));
    const QUuid session = QUuid::createUuid();
    watch(session);
    QByteArray written;
    quint64 line = 0;
    quint64 sequence = 0;
    qsizetype sent = 0;
    // Writes what the terminal printed since, in reads of an odd size.
    const auto print = [&] {
        for (int i = 0; i < 2000; ++i)
            written += numberedLine(++line);
        while (written.size() - sent >= 3001) {
            outbox.broadcastChunk(lineChunk(session, ++sequence, written.mid(sent, 3001)), true);
            sent += 3001;
        }
        QCoreApplication::processEvents();
    };
    std::vector<std::pair<quint64, QByteArray>> chunks;
    const auto read = [&] {
        for (const QByteArray& frame : phone.messages())
            chunks.push_back(chunkIn(frame));
    };
    // Reading, then five seconds of printing while the phone reads nothing.
    for (int i = 0; i < 20; ++i) {
        print();
        read();
    }
    QElapsedTimer paused;
    paused.start();
    while (paused.elapsed() < 5000)
        print();
    ASSERT_TRUE(server.hasConnection(phoneID));
    // The rest of what was printed, and the phone reads again.
    outbox.broadcastChunk(lineChunk(session, ++sequence, written.mid(sent)), true);
    ASSERT_TRUE(waitUntil([&] {
        read();
        return !chunks.empty() && chunks.back().first == sequence;
    })) << "chunks received: " << chunks.size();

    QByteArray text;
    quint64 previous = 0;
    for (const auto& [number, data] : chunks) {
        EXPECT_GT(number, previous);
        previous = number;
        text += data;
    }
    // Each notice on a line of its own, naming exactly the lines between the
    // whole lines around it; the first line and the last arrive.
    int notices = 0;
    quint64 expected = 1;
    qsizetype from = 0;
    for (;;) {
        const std::optional<Notice> notice = findNotice(text, from);
        const QList<quint64> got = wholeLines(text.mid(from, notice ? notice->at - from : -1));
        for (const quint64 number : got)
            ASSERT_EQ(number, expected++) << "a line missing and not named, or again";
        if (!notice)
            break;
        ++notices;
        EXPECT_FALSE(notice->bytes);
        ASSERT_GT(notice->at, 0);
        EXPECT_EQ(text.at(notice->at - 1), '\n') << "the notice does not begin a line";
        expected += quint64(notice->count);
        from = notice->end;
    }
    EXPECT_GE(notices, 1) << "the phone was never told what it missed";
    EXPECT_EQ(expected, line + 1);
}

} // namespace

namespace {

// Live output that comes while a phone's replay of the session runs follows
// the replay: the phone never gets history after newer output.
TEST_F(OutboxOutputTest, LiveOutputDuringAReplayFollowsIt) {
    RawWebSocketClient phone;
    ASSERT_NO_FATAL_FAILURE(connectPhone(phone, true));
    const QUuid session = QUuid::createUuid();
    std::vector<OutputChunk> scrollback;
    for (quint64 n = 1; n <= 8; ++n)
        scrollback.push_back(lineChunk(session, n, numberedLine(n)));
    EXPECT_EQ(outbox.replayStarts(phoneID, session, 7), 7u);
    // Chunk 7 comes while the replay of 1 to 6 runs.
    outbox.broadcastChunk(scrollback[6], true);
    for (size_t i = 0; i < 6; ++i)
        ASSERT_TRUE(runTask(outbox.sendChunk(phoneID, scrollback[i])));
    outbox.replayEnds(phoneID, session);
    outbox.broadcastChunk(scrollback[7], true);

    std::vector<quint64> got;
    ASSERT_TRUE(waitUntil([&] {
        for (const QByteArray& frame : phone.messages())
            got.push_back(chunkIn(frame).first);
        return !got.empty() && got.back() == 8;
    }));
    EXPECT_EQ(got, (std::vector<quint64>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// A live session's output reaches a phone from the first chunk it sees; its
// replay then gives only the chunks below that one (placed by their numbers),
// and asking again gives nothing it has.
TEST_F(OutboxOutputTest, EachChunkReachesAPhoneOnce) {
    RawWebSocketClient phone;
    ASSERT_NO_FATAL_FAILURE(connectPhone(phone, true));
    const QUuid session = QUuid::createUuid();
    std::vector<OutputChunk> scrollback;
    for (quint64 n = 1; n <= 9; ++n)
        scrollback.push_back(lineChunk(session, n, numberedLine(n)));
    std::vector<quint64> got;
    const auto arrived = [&](quint64 last) {
        return waitUntil([&] {
            for (const QByteArray& frame : phone.messages())
                got.push_back(chunkIn(frame).first);
            return !got.empty() && got.back() == last;
        });
    };

    outbox.broadcastChunk(scrollback[3], true); // another phone made it live
    ASSERT_TRUE(arrived(4));
    EXPECT_EQ(outbox.replayStarts(phoneID, session, 5), 4u);
    outbox.broadcastChunk(scrollback[4], true); // waits behind the replay
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(runTask(outbox.sendChunk(phoneID, scrollback[i])));
    outbox.replayEnds(phoneID, session);
    ASSERT_TRUE(arrived(5));

    // Asked again: the live start stays, and the replay gives nothing it has.
    EXPECT_EQ(outbox.replayStarts(phoneID, session, 6), 4u);
    for (size_t i = 0; i < 5; ++i)
        ASSERT_TRUE(runTask(outbox.sendChunk(phoneID, scrollback[i])));
    outbox.replayEnds(phoneID, session);
    outbox.broadcastChunk(scrollback[5], true);
    ASSERT_TRUE(arrived(6));
    EXPECT_EQ(got, (std::vector<quint64>{4, 1, 2, 3, 5, 6}));
}

// A session that leaves the list takes the phones' routes with it, also in
// the middle of a replay: the live output held behind the replay still goes,
// and neither it nor the replay's end makes a route again.
TEST_F(OutboxOutputTest, ASessionThatLeavesTakesItsRoutesAndReleasesWhatWaited) {
    RawWebSocketClient phone;
    ASSERT_NO_FATAL_FAILURE(connectPhone(phone, true));
    const QUuid session = QUuid::createUuid();
    std::vector<quint64> got;
    outbox.broadcastChunk(lineChunk(session, 1, numberedLine(1)), true);
    EXPECT_EQ(outbox.replayStarts(phoneID, session, 3), 1u);
    outbox.broadcastChunk(lineChunk(session, 2, numberedLine(2)), true); // held
    EXPECT_EQ(outbox.liveRouteCount(), 1);

    outbox.forgetSession(session);
    ASSERT_TRUE(waitUntil([&] {
        for (const QByteArray& frame : phone.messages())
            got.push_back(chunkIn(frame).first);
        return !got.empty() && got.back() == 2;
    }));
    outbox.replayEnds(phoneID, session);
    EXPECT_EQ(got, (std::vector<quint64>{1, 2}));
    EXPECT_EQ(outbox.liveRouteCount(), 0);
    EXPECT_EQ(outbox.waitingOutputBytes(phoneID), 0);
}

} // namespace
