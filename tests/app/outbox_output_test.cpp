// Live output to a phone that reads more slowly than a terminal prints: held
// per session, merged and, past a bound, its oldest part skipped, never a
// reason to close a phone that proved its key. The real local server and a
// phone written by hand that stops reading.
#include "outbox_fixture.h"

#include "link/sealed_frames.h"
#include "phone/waiting_output.h"
#include "support/named_case.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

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

TEST(WaitingOutputSkipTest, PastItsBoundASessionKeepsItsNewestAndNamesWhatWasSkipped) {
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

    // First the line that stands for what was dropped: lines 1 to some k,
    // numbered as the last of them.
    const OutputChunk& skip = taken.front();
    const quint64 lastSkipped = skip.sequence;
    ASSERT_GT(lastSkipped, 1u);
    ASSERT_LT(lastSkipped, kLines);
    EXPECT_EQ(skip.data, QStringLiteral("[%1 lines skipped: output 1 to %1 came faster than this "
                                        "phone took it]\n")
                             .arg(lastSkipped)
                             .toUtf8());
    EXPECT_EQ(skip.timestamp, QDateTime::fromMSecsSinceEpoch(qint64(lastSkipped) * 1000));

    // Then every line after it once, in order, in chunks numbered as their
    // newest line, the last being the newest output.
    QByteArray kept;
    quint64 previous = lastSkipped;
    for (size_t i = 1; i < taken.size(); ++i) {
        EXPECT_GT(taken[i].sequence, previous);
        EXPECT_TRUE(taken[i].data.endsWith(numberedLine(taken[i].sequence))) << i;
        previous = taken[i].sequence;
        kept += taken[i].data;
    }
    EXPECT_EQ(previous, kLines);
    QByteArray expected;
    for (quint64 n = lastSkipped + 1; n <= kLines; ++n)
        expected += numberedLine(n);
    EXPECT_EQ(kept, expected);

    // Skipping again, after it was reported, reports again.
    for (quint64 n = kLines + 1; n <= 2 * kLines; ++n)
        startedSkipping += waiting.add(lineChunk(session, n, numberedLine(n)));
    EXPECT_EQ(startedSkipping, 2);
}

// The outbox with the real local server, and a phone that stops reading.
class OutboxOutputTest : public OutboxFixture {
protected:
    OutboxOutputTest() : OutboxFixture(9) {}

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
    const qsizetype skipAt = text.indexOf("lines skipped: output ");
    ASSERT_GE(skipAt, 0) << "no line said what was skipped";
    const qsizetype lineStart = text.lastIndexOf('\n', skipAt) + 1;
    const QByteArray skipLine = text.mid(lineStart, text.indexOf('\n', skipAt) - lineStart);
    // It names the lines dropped: exactly those the phone did not get.
    const QList<QByteArray> words = skipLine.split(' ');
    ASSERT_GE(words.size(), 7) << skipLine.toStdString();
    const quint64 count = words[0].mid(1).toULongLong();
    const quint64 first = words[4].toULongLong();
    const quint64 last = words[6].toULongLong();
    EXPECT_EQ(count, last - first + 1) << skipLine.toStdString();
    EXPECT_TRUE(text.left(lineStart).endsWith(numberedLine(first - 1)));
    EXPECT_TRUE(text.mid(text.indexOf('\n', skipAt) + 1).startsWith(numberedLine(last + 1)));
    // The held output is gone once sent.
    EXPECT_EQ(outbox.waitingOutputBytes(phoneID), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutboxFloodTest,
                         ::testing::Values(FloodCase{{"proven"}, true},
                                           FloodCase{{"admittedOnly"}, false}),
                         CaseName());

} // namespace
