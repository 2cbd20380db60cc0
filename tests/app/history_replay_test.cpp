// A phone that goes away while a long history is being replayed to it, and
// one that asks for a session another phone already watches.
#include "wrapped_session.h"

#include "link/local_websocket_server.h"
#include "terminals/terminal_manager.h"

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class HistoryReplayTest : public WrappedSessionTest {
protected:
    static QJsonObject historyPayload(const AgentSession* session) {
        QJsonObject payload = idPayload(session);
        payload.insert("maxLines", qint64(PTYSession::kScrollbackCapacity));
        return payload;
    }

    // The session's output chunks as the phone receives them, until one with
    // `last` as its sequence.
    static std::vector<std::pair<quint64, QByteArray>> replayTo(TestPhone& phone, quint64 last) {
        std::vector<std::pair<quint64, QByteArray>> chunks;
        while (chunks.empty() || chunks.back().first != last) {
            const auto message = phone.waitFor("output_chunk", 20s);
            if (!message)
                break;
            chunks.emplace_back(
                quint64(message->payload.value("sequence").toInteger()),
                QByteArray::fromBase64(message->payload.value("data").toString().toLatin1()));
        }
        return chunks;
    }
};

} // namespace

TEST_F(HistoryReplayTest, APhoneLeavingMidReplayLeavesNothingAndTheNextGetsItAll) {
    auto w = wrapped("long");
    const QUuid id = w.session->id();
    phone->send("history_request", historyPayload(w.session));
    ASSERT_TRUE(waitUntil([&] { return inside().terminalManager().session(id) != nullptr; }));
    PTYSession* pty = inside().terminalManager().session(id);

    // What the mirror holds ends with `text`, wherever its reads cut the output.
    auto mirrorEndsWith = [&](const QByteArray& text) {
        QByteArray tail;
        for (const OutputChunk& chunk : pty->scrollback().last(64))
            tail += chunk.data;
        return tail.endsWith(text);
    };
    // Megabytes of numbered lines, written in steps the mirror keeps up with.
    const std::string filler(90, 'x');
    for (int block = 0; block < 600; ++block) {
        std::string lines, lastLine;
        for (int line = 0; line < 100; ++line) {
            lastLine = "line " + std::to_string(block * 100 + line) + " " + filler + "\n";
            lines += lastLine;
        }
        w.ptw->print(lines);
        ASSERT_TRUE(waitUntil([&] { return mirrorEndsWith(QByteArray::fromStdString(lastLine)); }))
            << "block " << block;
    }
    const std::vector<OutputChunk> kept = pty->scrollback().last(PTYSession::kScrollbackCapacity);
    ASSERT_GT(kept.size(), 100u);
    while (phone->next(1ms)) {
    }

    // A phone that had none of it live asks for everything and drops its
    // connection as the replay starts to arrive. (One that had it live is
    // not sent it again.)
    phone->close();
    ASSERT_TRUE(waitUntil([&] { return inside().localServer().connectionCount() == 0; }));
    phone = pairedPhone();
    const QUuid leaving = onlyClient();
    phone->send("history_request", historyPayload(w.session));
    ASSERT_TRUE(phone->waitFor("output_chunk"));
    phone->close();
    ASSERT_TRUE(waitUntil([&] {
        return inside().localServer().connectionCount() == 0 && inside().connectedDevices() == 0;
    }));
    EXPECT_FALSE(inside().authenticatedClients().contains(leaving));
    EXPECT_FALSE(inside().sessionKeys().contains(leaving));
    EXPECT_FALSE(inside().clientPubByClient().contains(leaving));

    // A later phone gets the whole scrollback, in order, once.
    auto next = pairedPhone();
    next->send("history_request", historyPayload(w.session));
    const auto replayed = replayTo(*next, kept.back().sequence);
    ASSERT_EQ(replayed.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(replayed[i].first, kept[i].sequence) << i;
        ASSERT_EQ(replayed[i].second, kept[i].data) << i;
    }
    EXPECT_EQ(inside().localServer().connectionCount(), 1);
}

// The session is live for the first phone; a second one listens, then asks
// while the session keeps writing. Each chunk reaches it once, numbers
// rising, and together they are everything written, in order.
TEST_F(HistoryReplayTest, APhoneAskingForASessionAnotherWatchesGetsEachChunkOnceInOrder) {
    auto w = wrapped("watched");
    const QUuid id = w.session->id();
    phone->send("history_request", historyPayload(w.session));
    ASSERT_TRUE(waitUntil([&] { return w.ptw->clientCount() == 1; }));
    auto second = pairedPhone();

    std::string written;
    auto print = [&](int from, int to) {
        std::string lines;
        for (int n = from; n <= to; ++n)
            lines += "line " + std::to_string(n) + "\r\n";
        written += lines;
        w.ptw->print(lines);
    };
    auto scrollbackEndsWith = [&](const std::string& text) {
        PTYSession* pty = inside().terminalManager().session(id);
        QByteArray tail;
        for (const OutputChunk& chunk : pty ? pty->scrollback().last(64) : std::vector<OutputChunk>{})
            tail += chunk.data;
        return tail.endsWith(QByteArray::fromStdString(text));
    };
    print(1, 300);
    ASSERT_TRUE(waitUntil([&] { return scrollbackEndsWith("line 300\r\n"); }));
    second->send("history_request", historyPayload(w.session));
    print(301, 600);
    ASSERT_TRUE(waitUntil([&] { return scrollbackEndsWith("line 600\r\n"); }));
    print(601, 900);

    std::vector<quint64> numbers;
    QByteArray received;
    while (!received.endsWith("line 900\r\n")) {
        const auto message = second->next(20s);
        ASSERT_TRUE(message) << "received so far: " << received.right(200).toStdString();
        if (message->type != "output_chunk" ||
            QUuid(message->payload.value("sessionID").toString()) != id)
            continue;
        numbers.push_back(quint64(message->payload.value("sequence").toInteger()));
        received += QByteArray::fromBase64(message->payload.value("data").toString().toLatin1());
    }
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_LT(numbers[i - 1], numbers[i]) << "chunk " << i;
    EXPECT_EQ(received.toStdString(), written);
}
