// A phone that goes away while a long history is being replayed to it, one
// that asks for a session another phone already watches, and the phones that
// get a session's output live once any phone asked for it.
#include "wrapped_session.h"

#include "appinfo/user_defaults.h"
#include "link/local_websocket_server.h"
#include "link/relay_room.h"
#include "phone/outbox.h"
#include "phone/pairing_handler.h"
#include "support/test_relay.h"
#include "terminals/terminal_manager.h"

#include <functional>
#include <map>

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
            const auto message = phone.waitFor("output_chunk");
            if (!message)
                break;
            chunks.emplace_back(
                quint64(message->payload.value("sequence").toInteger()),
                QByteArray::fromBase64(message->payload.value("data").toString().toLatin1()));
        }
        return chunks;
    }

    // Numbered lines the session's program writes, and what it wrote so far.
    struct Writer {
        FakePtw& ptw;
        std::string written;
        void print(int from, int to) {
            std::string lines;
            for (int n = from; n <= to; ++n)
                lines += "line " + std::to_string(n) + "\r\n";
            written += lines;
            ptw.print(lines);
        }
    };
    bool scrollbackEndsWith(const QUuid& id, const std::string& text) {
        PTYSession* pty = inside().terminalManager().session(id);
        QByteArray tail;
        for (const OutputChunk& chunk : pty ? pty->scrollback().last(64) : std::vector<OutputChunk>{})
            tail += chunk.data;
        return tail.endsWith(QByteArray::fromStdString(text));
    }

    // A session's chunks as a phone received them: in the order they came,
    // and placed by their numbers.
    struct Received {
        std::vector<quint64> numbers;
        std::map<quint64, QByteArray> placed;
        std::string text() const {
            QByteArray joined;
            for (const auto& [number, data] : placed)
                joined += data;
            return joined.toStdString();
        }
    };
    // Reads the phone's messages until `done`; each number once.
    static void readUntil(TestPhone& phone, const QUuid& id, Received& received,
                          const std::function<bool()>& done) {
        while (!done()) {
            const auto message = phone.next();
            ASSERT_TRUE(message) << "placed so far: " << received.text().substr(0, 200);
            if (message->type != "output_chunk" ||
                QUuid(message->payload.value("sessionID").toString()) != id)
                continue;
            const auto number = quint64(message->payload.value("sequence").toInteger());
            const auto data =
                QByteArray::fromBase64(message->payload.value("data").toString().toLatin1());
            ASSERT_TRUE(received.placed.emplace(number, data).second)
                << "chunk " << number << " again";
            received.numbers.push_back(number);
        }
    }
    static void readUntilPlaced(TestPhone& phone, const QUuid& id, const std::string& written,
                                Received& received) {
        readUntil(phone, id, received, [&] { return received.text() == written; });
    }
};

// With a relay whose room a phone reaches the core through.
class LiveOutputTest : public HistoryReplayTest {
protected:
    void SetUp() override {
        UserDefaults defaults;
        defaults.setString("relayWSURL", relay.url().toString());
        HistoryReplayTest::SetUp();
        ASSERT_TRUE(waitUntil(
            [&] { return relay.macConnected() && inside().relayConnection().hasSocket(); }));
    }

    // A phone in the relay's room, paired with the code and the user's approval.
    std::unique_ptr<TestPhone> relayPhone() {
        auto made = std::make_unique<TestPhone>(QUuid::createUuid());
        EXPECT_TRUE(made->connectTo(relay.url()));
        made->sendRaw(QStringLiteral(R"({"type":"hello","role":"phone","room":"%1","v":1})")
                          .arg(relayRoomForPairingCode(code()))
                          .toUtf8());
        EXPECT_TRUE(waitUntil([&] { return relay.phoneCount() > 0; }));
        made->sendHandshake(code());
        EXPECT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
        if (inside().pendingPairings().size() != 1)
            return made;
        inside().pairing().answer(
            PairingRequestChoice::withID(inside().pendingPairings().first().id),
            PairingVerdict::approve);
        const auto exchange = made->waitFor("key_exchange");
        EXPECT_TRUE(exchange && made->acceptKeyExchange(*exchange, code()) &&
                    made->waitFor("pairing_offer").has_value());
        return made;
    }

    TestRelay relay;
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

// The session is live for the first phone; a second one gets its output
// live, then asks while the session keeps writing. Each chunk reaches it once,
// and placed by their numbers they are everything written.
TEST_F(HistoryReplayTest, APhoneAskingForASessionAnotherWatchesGetsEachChunkOnce) {
    auto w = wrapped("watched");
    const QUuid id = w.session->id();
    phone->send("history_request", historyPayload(w.session));
    ASSERT_TRUE(waitUntil([&] { return w.ptw->clientCount() == 1; }));
    Writer writer{*w.ptw, {}};
    writer.print(1, 300);
    ASSERT_TRUE(waitUntil([&] { return scrollbackEndsWith(id, "line 300\r\n"); }));
    auto second = pairedPhone();
    writer.print(301, 600);
    Received got;
    ASSERT_NO_FATAL_FAILURE(readUntil(*second, id, got, [&] { return !got.numbers.empty(); }));
    ASSERT_TRUE(waitUntil([&] { return scrollbackEndsWith(id, "line 600\r\n"); }));
    second->send("history_request", historyPayload(w.session));
    writer.print(601, 900);

    ASSERT_NO_FATAL_FAILURE(readUntilPlaced(*second, id, writer.written, got));
    const std::vector<quint64>& numbers = got.numbers;
    // What it had live first, then the older chunks it lacked, each rising.
    ASSERT_FALSE(numbers.empty());
    const quint64 firstLive = numbers.front();
    quint64 live = 0, older = 0;
    for (const quint64 number : numbers) {
        quint64& run = number >= firstLive ? live : older;
        EXPECT_GT(number, run) << "chunk " << number << " after " << run;
        run = number;
    }
    EXPECT_GT(firstLive, 1u) << "it got the session live before it asked";
}

// One local phone asks for a session; another on the local network gets its
// new output live without asking, and a phone behind the relay gets none of
// it. Each local phone gets each chunk once, numbers rising.
TEST_F(LiveOutputTest, AfterOnePhoneAsksEveryLocalPhoneGetsTheOutputLive) {
    auto w = wrapped("shared");
    const QUuid id = w.session->id();
    auto relayed = relayPhone();
    auto second = pairedPhone();
    phone->send("history_request", historyPayload(w.session));
    ASSERT_TRUE(waitUntil([&] { return w.ptw->clientCount() == 1; }));
    Writer writer{*w.ptw, {}};
    writer.print(1, 400);
    ASSERT_TRUE(waitUntil([&] { return scrollbackEndsWith(id, "line 400\r\n"); }));
    writer.print(401, 800);

    Received asked, watching;
    ASSERT_NO_FATAL_FAILURE(readUntilPlaced(*phone, id, writer.written, asked));
    ASSERT_NO_FATAL_FAILURE(readUntilPlaced(*second, id, writer.written, watching));
    for (const auto* received : {&asked, &watching})
        for (size_t i = 1; i < received->numbers.size(); ++i)
            EXPECT_LT(received->numbers[i - 1], received->numbers[i]) << "chunk " << i;

    while (const auto message = relayed->next(500ms)) {
        EXPECT_NE(message->type, "<unreadable>");
        EXPECT_NE(message->type, "output_chunk") << "live output through the relay";
    }
}

// What each phone got of a session is forgotten once the session leaves the
// registry's list, while the phones stay.
TEST_F(HistoryReplayTest, APhonesOutputRoutesGoWithTheSession) {
    auto w = wrapped("leaving");
    const QUuid id = w.session->id();
    auto second = pairedPhone();
    phone->send("history_request", historyPayload(w.session));
    ASSERT_TRUE(waitUntil([&] { return w.ptw->clientCount() == 1; }));
    Writer writer{*w.ptw, {}};
    writer.print(1, 20);
    ASSERT_TRUE(second->waitFor("output_chunk"));
    EXPECT_EQ(inside().outbox().liveRouteCount(), 2);

    stopReporting(w.session);
    runTask(inside().sessionRegistry().refresh());
    runTask(inside().sessionRegistry().refresh());
    ASSERT_TRUE(waitUntil([&] { return inside().terminalManager().session(id) == nullptr; }));
    EXPECT_EQ(inside().outbox().liveRouteCount(), 0);
    EXPECT_TRUE(phone->isConnected());
    EXPECT_TRUE(second->isConnected());
}
