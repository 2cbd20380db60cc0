// What a relay's operator can get from the core: nothing plain when a phone
// leaves while its reply is made, no sealed message acted on twice, no pairing
// by code without the user's approval, no relay over plain ws:// to another
// host, and no fresh allowance of code guesses after a restart.
#include "core_fixture.h"

#include "link/relay_room.h"
#include "phone/pairing_handler.h"
#include "phone/replay_guard.h"
#include "appinfo/user_defaults.h"
#include "protocol/wire_output_chunk.h"
#include "protocol/wire_pairing.h"
#include "support/named_case.h"
#include "support/test_relay.h"
#include "terminals/output_chunk.h"

#include <QJsonDocument>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class RelayTrustTest : public CoreTest {
protected:
    void SetUp() override {
        UserDefaults defaults;
        defaults.setString("relayWSURL", relayURL());
        CoreTest::SetUp();
    }
    void adjust(AgentCore::Options& options) override {
        options.transcriptReaders = readers;
        options.notifier = notifier;
    }
    virtual QString relayURL() { return relay.url().toString(); }

    bool relayUp() {
        return waitUntil(
            [&] { return relay.macConnected() && inside().relayConnection().hasSocket(); });
    }

    std::unique_ptr<TestPhone> relayPhone(QUuid deviceID = QUuid::createUuid()) {
        auto phone = std::make_unique<TestPhone>(deviceID);
        EXPECT_TRUE(phone->connectTo(relay.url()));
        phone->sendRaw(QStringLiteral(R"({"type":"hello","role":"phone","room":"%1","v":1})")
                           .arg(relayRoomForPairingCode(code()))
                           .toUtf8());
        EXPECT_TRUE(waitUntil([&] { return relay.phoneCount() > 0; }));
        return phone;
    }

    // One more phone in the room, once the core has heard it joined. The core
    // counts the relay's phones it heard of (no phone here connects locally)
    // a turn after it acts on a leave: it has heard every join and leave once
    // its count is the relay's, whenever the last leave before this came.
    std::unique_ptr<TestPhone> phoneJoined(QUuid deviceID = QUuid::createUuid()) {
        const int phones = relay.phoneCount();
        auto phone = std::make_unique<TestPhone>(deviceID);
        EXPECT_TRUE(phone->connectTo(relay.url()));
        phone->sendRaw(QStringLiteral(R"({"type":"hello","role":"phone","room":"%1","v":1})")
                           .arg(relayRoomForPairingCode(code()))
                           .toUtf8());
        EXPECT_TRUE(waitUntil([&] {
            return relay.phoneCount() > phones && inside().connectedDevices() == relay.phoneCount();
        }));
        return phone;
    }

    // Reads what the phone was sent until it falls quiet: every frame opens,
    // and one of them is of `type`.
    static bool readsAllAndGot(TestPhone& phone, const QString& type) {
        bool got = false;
        while (auto message = phone.next(500ms)) {
            EXPECT_NE(message->type, "<unreadable>");
            got = got || message->type == type;
        }
        return got;
    }

    static WireAgentState agentState(const QString& state) {
        WireAgentState made;
        made.sessionID = QUuid::createUuid();
        made.state = state;
        return made;
    }

    // The code through the relay, the user's approval, then the key.
    bool pairApproved(TestPhone& phone) {
        phone.sendHandshake(code());
        if (!waitUntil([&] { return inside().pendingPairings().size() == 1; }))
            return false;
        inside().pairing().answer(
            PairingRequestChoice::withID(inside().pendingPairings().first().id),
            PairingVerdict::approve);
        const auto exchange = phone.waitFor("key_exchange");
        return exchange && phone.acceptKeyExchange(*exchange, code()) &&
               phone.waitFor("pairing_offer").has_value();
    }

    // Everything queued on the main thread so far has run: a step queued
    // after it has.
    static bool queuedWorkRan() {
        const auto ran = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [ran] { *ran = true; }, Qt::QueuedConnection);
        return waitUntil([&] { return *ran; });
    }

    // Every frame the agent sent into the room since `mark` has reached the
    // relay: a frame sent after them has.
    bool roomCaughtUp() {
        const QByteArray marker =
            R"({"type":"relay.marker","n":)" + QByteArray::number(++markers_) + "}";
        inside().outbox().sendToRelay(QString::fromUtf8(marker));
        return waitUntil([&] { return relay.framesFromMac.contains(marker); });
    }

    // The types of the protocol frames that went into the room unsealed.
    std::string plainSince(qsizetype mark) const {
        QStringList plain;
        for (qsizetype i = mark; i < relay.framesFromMac.size(); ++i) {
            const QString type =
                QJsonDocument::fromJson(relay.framesFromMac[i]).object().value("type").toString();
            if (type != "enc" && !type.startsWith("relay."))
                plain.append(type.isEmpty() ? QStringLiteral("(not JSON)") : type);
        }
        return plain.join(", ").toStdString();
    }

    TestRelay relay;
    std::shared_ptr<GatedTranscriptReaders> readers = std::make_shared<GatedTranscriptReaders>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    int markers_ = 0;
};

class PendingRequestTest : public CoreTest {};

class PlainRelayElsewhereTest : public RelayTrustTest {
protected:
    QString relayURL() override { return QStringLiteral("ws://192.0.2.7:8080/v1/ws"); }
};

class LoopbackNamedRelayTest : public RelayTrustTest {
protected:
    QString relayURL() override {
        return QStringLiteral("ws://localhost:%1/v1/ws").arg(relay.url().port());
    }
};

} // namespace

// Each reply road is held while the phone asks, the phone leaves, and the
// reply is let go: it finds no key and goes nowhere, in the clear least of all.
TEST_F(RelayTrustTest, APhoneThatLeavesDuringASlowReplyGetsNothingPlainIntoTheRoom) {
    ASSERT_TRUE(relayUp());
    const QUuid device = QUuid::createUuid();
    {
        auto first = relayPhone(device);
        ASSERT_TRUE(pairApproved(*first));
        first->close();
        ASSERT_TRUE(waitUntil([&] { return relay.phoneCount() == 0; }));
    }
    tailers->answer = true;
    const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);
    struct Road {
        QString name;
        QString request;
        QJsonObject payload;
        Gate* gate;
    };
    const QList<Road> roads{
        {"chat", "chat_request", {{"sessionID", session}}, &tailers->gate},
        {"search", "search_request", {{"query", "deploy"}}, &readers->gate},
        {"slash commands", "slash_commands_req", {{"sessionID", session}}, &readers->gate},
        {"metrics", "metrics_subscribe", {}, &monitor->gate},
        // Held at its metrics: the metrics and the keep-awake state come after.
        {"snapshot", "session_list_req", {}, &monitor->gate},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name.toStdString());
        auto phone = relayPhone(device);
        ASSERT_TRUE(phone->pair(code())) << "paired before: no approval again";
        ASSERT_TRUE(phone->waitFor("ardenta_state"));
        road.gate->closed = true;
        phone->send(road.request, road.payload);
        ASSERT_TRUE(waitUntil([&] { return road.gate->holding(); }));

        phone->close();
        ASSERT_TRUE(
            waitUntil([&] { return !inside().sessionKeys().contains(inside().relayClientID()); }));
        const qsizetype mark = relay.framesFromMac.size();
        road.gate->open();
        ASSERT_TRUE(roomCaughtUp());
        EXPECT_EQ(plainSince(mark), "");
    }

    // The roads that answer on their own time, taken after the phone left.
    const qsizetype mark = relay.framesFromMac.size();
    const QUuid relayClient = inside().relayClientID();
    WirePushKey pushKey;
    pushKey.key = QStringLiteral("c2VjcmV0");
    inside().outbox().send("push_key", pushKey, relayClient);
    WireAgentState replay;
    replay.sessionID = QUuid::createUuid();
    replay.state = "waitingForInput";
    replay.question = "Delete build/?";
    inside().outbox().send("agent_state", replay, relayClient);
    runTask(inside().phone().snapshot.sendSnapshot(relayClient));
    WireOutputChunk chunk;
    chunk.sessionID = replay.sessionID;
    chunk.sequence = 1;
    chunk.data = "history";
    chunk.stream = "stdout";
    inside().outbox().send("output_chunk", chunk, relayClient);
    ASSERT_TRUE(roomCaughtUp());
    EXPECT_EQ(plainSince(mark), "");
}

// The link reads that the relay's phone left while output keeps coming:
// nothing made from then on is sealed with that phone's key (the relay would
// hand it to its next phone, which cannot open it), and the next phone reads
// everything it is sent.
TEST_F(RelayTrustTest, NothingIsSealedForARelayPhoneOnceItLeft) {
    ASSERT_TRUE(relayUp());
    const QUuid device = QUuid::createUuid();
    auto first = relayPhone(device);
    ASSERT_TRUE(pairApproved(*first));
    OutputChunk chunk;
    chunk.id = QUuid::createUuid();
    chunk.sessionID = QUuid::createUuid();
    chunk.sequence = 1;
    chunk.data = "made after the phone left\n";
    chunk.timestamp = clock.now();

    // The notice as the link hands it over, and output broadcast in the same
    // turn of the event loop, before anything queued runs.
    qsizetype mark = relay.framesFromMac.size();
    inside().relayConnection().onPeerLeft();
    inside().outbox().broadcastChunk(chunk, false);
    ASSERT_TRUE(roomCaughtUp());
    EXPECT_FALSE(relay.framesFromMac.mid(mark).join().contains(R"("type":"enc")"));
    first->close();
    ASSERT_TRUE(waitUntil([&] { return relay.phoneCount() == 0; }));

    auto next = relayPhone(device);
    ASSERT_TRUE(next->pair(code())) << "paired before: no approval again";
    mark = relay.framesFromMac.size();
    chunk.sequence = 2;
    inside().outbox().broadcastChunk(chunk, false);
    ASSERT_TRUE(roomCaughtUp());
    ASSERT_GT(relay.framesFromMac.size(), mark + 1);
    EXPECT_TRUE(readsAllAndGot(*next, "output_chunk"));
}

// Another phone joins the room while the relay's keyed phone is gone, but the
// relay tells of that only later: nothing sealed for the gone phone reaches
// the one that joined, and once that one pairs it reads all it is sent.
TEST_F(RelayTrustTest, FramesForAPhoneThatLeftUnheardDoNotReachThePhoneThatJoined) {
    ASSERT_TRUE(relayUp());
    const QUuid device = QUuid::createUuid();
    auto first = relayPhone(device);
    ASSERT_TRUE(pairApproved(*first));
    ASSERT_TRUE(first->waitFor("ardenta_state"));
    auto next = phoneJoined(device);

    const qsizetype mark = relay.framesFromMac.size();
    inside().outbox().broadcast(agentState("running"), QString("agent_state"));
    ASSERT_TRUE(roomCaughtUp());
    EXPECT_FALSE(relay.framesFromMac.mid(mark).join().contains(R"("type":"enc")"));

    first->close();
    ASSERT_TRUE(
        waitUntil([&] { return !inside().sessionKeys().contains(inside().relayClientID()); }));
    EXPECT_EQ(inside().outbox().heldForRelayCount(), 0);
    ASSERT_TRUE(next->pair(code())) << "paired before: no approval again";
    inside().outbox().broadcast(agentState("idle"), QString("agent_state"));
    ASSERT_TRUE(roomCaughtUp());
    EXPECT_TRUE(readsAllAndGot(*next, "agent_state"));
}

// A paired phone asks again and leaves, and under load the agent reads its
// handshake and the relay's word that a phone left in one go, after the next
// phone joined. What came before the leave is not acted on after it: the
// phone that left is not keyed again, and the one that joined is sealed
// nothing it cannot open.
TEST_F(RelayTrustTest, AHandshakeThatCameBeforeALeaveKeysNoPhoneAfterIt) {
    ASSERT_TRUE(relayUp());
    const QUuid device = QUuid::createUuid();
    auto first = relayPhone(device);
    ASSERT_TRUE(pairApproved(*first));
    const QByteArray handshake = TestPhone::envelopeFor(
        "handshake",
        QJsonDocument(first->handshakePayload(std::nullopt)).toJson(QJsonDocument::Compact));
    first->close();
    ASSERT_TRUE(
        waitUntil([&] { return !inside().sessionKeys().contains(inside().relayClientID()); }));
    auto next = phoneJoined();

    // The link hands both over in the same turn of the event loop.
    const qsizetype mark = relay.framesFromMac.size();
    inside().relayConnection().onData(handshake);
    inside().relayConnection().onPeerLeft();
    ASSERT_TRUE(queuedWorkRan());
    EXPECT_FALSE(inside().sessionKeys().contains(inside().relayClientID()));
    inside().outbox().broadcast(agentState("running"), QString("agent_state"));
    ASSERT_TRUE(roomCaughtUp());
    EXPECT_FALSE(relay.framesFromMac.mid(mark).join().contains(R"("type":"enc")"));
    int unreadable = 0;
    while (auto message = next->next(500ms))
        unreadable += message->type == "<unreadable>" ? 1 : 0;
    EXPECT_EQ(unreadable, 0);
}

// The user approves a relay phone's request in the same turn as the relay
// says a phone left: the request went with the leave, and no one is keyed.
TEST_F(RelayTrustTest, AnApprovalRightAfterALeaveKeysNoOne) {
    ASSERT_TRUE(relayUp());
    auto phone = relayPhone();
    phone->sendHandshake(code());
    ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
    const QUuid request = inside().pendingPairings().first().id;

    inside().relayConnection().onPeerLeft();
    const PairingAnswer answer =
        inside().pairing().answer(PairingRequestChoice::withID(request), PairingVerdict::approve);
    EXPECT_FALSE(answer.request);
    ASSERT_TRUE(queuedWorkRan());
    EXPECT_FALSE(inside().sessionKeys().contains(inside().relayClientID()));
    EXPECT_TRUE(inside().pendingPairings().isEmpty());
}

// The user answers a relay phone's request, and the relay says a phone left
// before the answer's queued step runs: the answer was for the phone that
// left, so nothing of it goes into the room, where the next phone is (no key
// exchange, no refusal, nothing sealed), and the relay is keyed for no one.
TEST_F(RelayTrustTest, AnAnswerJustBeforeALeaveReachesNoPhoneAfterIt) {
    ASSERT_TRUE(relayUp());
    const std::pair<const char*, PairingVerdict> verdicts[] = {
        {"approved", PairingVerdict::approve}, {"declined", PairingVerdict::deny}};
    for (const auto& [name, verdict] : verdicts) {
        SCOPED_TRACE(name);
        auto asking = relayPhone();
        asking->sendHandshake(code());
        ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
        const QUuid request = inside().pendingPairings().first().id;
        auto next = phoneJoined();

        // The answer, and the notice as the link hands it over, in one turn.
        const qsizetype mark = relay.framesFromMac.size();
        const PairingAnswer answer =
            inside().pairing().answer(PairingRequestChoice::withID(request), verdict);
        ASSERT_TRUE(answer.request);
        inside().relayConnection().onPeerLeft();
        ASSERT_TRUE(queuedWorkRan());

        EXPECT_FALSE(inside().sessionKeys().contains(inside().relayClientID()));
        EXPECT_FALSE(inside().authenticatedClients().contains(inside().relayClientID()));
        ASSERT_TRUE(roomCaughtUp());
        EXPECT_EQ(plainSince(mark), "");
        EXPECT_FALSE(relay.framesFromMac.mid(mark).join().contains(R"("type":"enc")"));

        asking->close();
        next->close();
        ASSERT_TRUE(waitUntil([&] { return relay.phoneCount() == 0; }));
        // The next request is not one that came too soon.
        clock.advance(PairingHandler::kRequestSpacing);
    }
}

// A phone joins while the keyed phone is still there: what is sealed for the
// keyed phone waits until it speaks, then reaches it in order, and what comes
// after goes at once.
TEST_F(RelayTrustTest, AKeyedRelayPhoneThatSpeaksAfterAJoinGetsWhatWaitedInOrder) {
    ASSERT_TRUE(relayUp());
    auto first = relayPhone();
    ASSERT_TRUE(pairApproved(*first));
    ASSERT_TRUE(first->waitFor("ardenta_state"));
    auto other = phoneJoined();

    qsizetype mark = relay.framesFromMac.size();
    const WireAgentState older = agentState("running");
    const WireAgentState newer = agentState("idle");
    inside().outbox().broadcast(older, QString("agent_state"));
    inside().outbox().broadcast(newer, QString("agent_state"));
    ASSERT_TRUE(roomCaughtUp());
    EXPECT_FALSE(relay.framesFromMac.mid(mark).join().contains(R"("type":"enc")"));
    // The periodic broadcasts wait with them.
    EXPECT_GE(inside().outbox().heldForRelayCount(), 2);

    first->send("heartbeat", {});
    const auto one = first->waitFor("agent_state");
    const auto two = first->waitFor("agent_state");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(QUuid(one->payload.value("sessionID").toString()), older.sessionID);
    EXPECT_EQ(QUuid(two->payload.value("sessionID").toString()), newer.sessionID);

    mark = relay.framesFromMac.size();
    inside().outbox().broadcast(agentState("running"), QString("agent_state"));
    ASSERT_TRUE(roomCaughtUp());
    EXPECT_TRUE(relay.framesFromMac.mid(mark).join().contains(R"("type":"enc")"));
    EXPECT_EQ(inside().outbox().heldForRelayCount(), 0);
}

// On the local network: a keyed phone whose new key cannot be made keeps its
// socket but not its key; it hears the refusal and nothing else in the clear.
TEST_F(RelayTrustTest, AKeyedPhoneWhoseRekeyFailsGetsNothingPlainAfterTheRefusal) {
    auto phone = pairedPhone();
    const QUuid id = onlyClient();
    phone->sendHandshake(std::nullopt, QByteArray(31, 'k'));
    const auto refusal = phone->waitFor("pairing_rejected");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->payload.value("reason").toString(),
              PairingHandler::kKeyExchangeFailedReason);
    ASSERT_FALSE(inside().sessionKeys().contains(id));
    EXPECT_TRUE(phone->isConnected());

    WireAgentState state;
    state.sessionID = QUuid::createUuid();
    state.state = "running";
    inside().outbox().send("agent_state", state, id);
    runTask(inside().phone().snapshot.sendSnapshot(id));
    EXPECT_TRUE(phone->silentFor(300ms));
}

// A relay that sends a captured sealed message again gets it dropped, however
// often; the phone's next real message is acted on.
TEST_F(RelayTrustTest, ASealedMessageSentFourTimesActsOnce) {
    ASSERT_TRUE(relayUp());
    auto phone = relayPhone();
    ASSERT_TRUE(pairApproved(*phone));
    const QUuid first = QUuid::createUuid();
    const QByteArray captured = TestPhone::sealedEnvelope(
        phone->sessionKey(),
        TestPhone::envelopeFor(
            "approve_file_change",
            QJsonDocument(QJsonObject{{"changeID", first.toString(QUuid::WithoutBraces)}})
                .toJson(QJsonDocument::Compact)));
    phone->sendRaw(captured);
    for (int i = 0; i < 3; ++i)
        relay.sendToMac(captured);
    const QUuid second = QUuid::createUuid();
    phone->send("approve_file_change", {{"changeID", second.toString(QUuid::WithoutBraces)}});
    ASSERT_TRUE(waitUntil([&] { return watcher->approved.contains(second); }));
    EXPECT_EQ(watcher->approved, (QList<QUuid>{first, second}));
}

TEST(ReplayGuardTest, RepeatsAndIdsOlderThanTheForgottenAreRefusedPerKey) {
    ReplayGuard guard;
    const QUuid phone = QUuid::createUuid();
    SessionKey key{};
    key.fill(1);
    // The phone's own clock, whatever it says, is all that is compared.
    const double start = 12345.0;
    QList<QUuid> ids;
    for (int i = 0; i <= ReplayGuard::kWindow; ++i) {
        ids.append(QUuid::createUuid());
        ASSERT_TRUE(guard.admit(phone, key, ids.last(), start + i));
    }
    EXPECT_FALSE(guard.admit(phone, key, ids.last(), start + ReplayGuard::kWindow));
    EXPECT_FALSE(guard.admit(phone, key, ids.first(), start)) << "fell out: its time is too old";
    EXPECT_FALSE(guard.admit(phone, key, QUuid::createUuid(), start));
    EXPECT_TRUE(guard.admit(phone, key, QUuid::createUuid(), start + 1)) << "out of order, kept";

    SessionKey next{};
    next.fill(2);
    EXPECT_TRUE(guard.admit(phone, next, ids.first(), start)) << "a new key starts afresh";
    guard.keepOnly({});
    EXPECT_EQ(guard.trackedKeys(), 0);
}

// A new device with the right code through the relay waits for the user; the
// desktop is told; nothing reaches it until Approve. Deny tells it why; an
// unanswered request ends after a few minutes.
TEST_F(RelayTrustTest, ANewDeviceThroughTheRelayIsAdmittedOnlyOnApproval) {
    ASSERT_TRUE(relayUp());
    auto phone = relayPhone();
    phone->sendHandshake(code());
    ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
    const PendingPairing request = inside().pendingPairings().first();
    EXPECT_EQ(request.deviceID, phone->deviceID());
    EXPECT_EQ(request.clientID, inside().relayClientID());
    EXPECT_EQ(notifier->announced, QList<PendingPairing>{request});
    EXPECT_TRUE(phone->silentFor(200ms));
    EXPECT_FALSE(inside().authenticatedClients().contains(inside().relayClientID()));
    EXPECT_FALSE(store->pairedDevices.contains(phone->deviceID()));

    inside().pairing().answer(PairingRequestChoice::withID(request.id), PairingVerdict::approve);
    const auto exchange = phone->waitFor("key_exchange");
    ASSERT_TRUE(exchange);
    ASSERT_TRUE(phone->acceptKeyExchange(*exchange, code()));
    ASSERT_TRUE(phone->waitFor("pairing_offer"));
    EXPECT_TRUE(store->pairedDevices.contains(phone->deviceID()));
    EXPECT_TRUE(inside().pendingPairings().isEmpty());
    phone->close();
    ASSERT_TRUE(waitUntil([&] { return relay.phoneCount() == 0; }));

    // The next request through the relay is let in only after a pause.
    clock.advance(PairingHandler::kRequestSpacing);
    auto denied = relayPhone();
    denied->sendHandshake(code());
    ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
    inside().pairing().answer(PairingRequestChoice::withID(inside().pendingPairings().first().id),
                              PairingVerdict::deny);
    const auto refusal = denied->waitFor("pairing_rejected");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->payload.value("reason").toString(), PairingHandler::kDeclinedReason);
    EXPECT_FALSE(store->pairedDevices.contains(denied->deviceID()));
    EXPECT_FALSE(inside().authenticatedClients().contains(inside().relayClientID()));

    // On the local network the code alone still pairs.
    auto local = connectPhone();
    EXPECT_TRUE(local->pair(code()));
}

// Frames handed to the core's relay connection directly: no relay socket, so
// no heartbeat stands in the way of moving the clock by minutes.
TEST_F(PendingRequestTest, AnUnansweredRequestEndsAfterItsTimeOrWithItsConnection) {
    TestPhone phone;
    const QByteArray handshake = TestPhone::envelopeFor(
        "handshake", QJsonDocument(phone.handshakePayload(code())).toJson(QJsonDocument::Compact));
    inside().relayConnection().onPeerJoined();
    inside().relayConnection().onData(handshake);
    ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
    const PendingPairing stale = inside().pendingPairings().first();
    clock.advance(PairingHandler::kRequestLifetime - 1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(inside().pendingPairings().size(), 1);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().isEmpty(); }));
    inside().pairing().answer(PairingRequestChoice::withID(stale.id), PairingVerdict::approve);
    EXPECT_FALSE(store->pairedDevices.contains(phone.deviceID())) << "an ended request stays so";
    EXPECT_FALSE(inside().authenticatedClients().contains(inside().relayClientID()));

    // The same phone asking again is still its one request; the phone leaving
    // ends it.
    inside().relayConnection().onData(handshake);
    inside().relayConnection().onData(handshake);
    ASSERT_TRUE(waitUntil([&] {
        return inside().pendingPairings().size() == 1 &&
               inside().pendingPairings().first() != stale;
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(inside().pendingPairings().size(), 1);
    inside().relayConnection().onPeerLeft();
    ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().isEmpty(); }));
}

TEST_F(PlainRelayElsewhereTest, APlainRelayOnAnotherHostIsRefusedWithItsReason) {
    ASSERT_TRUE(waitUntil([&] { return !inside().relayProblem().isEmpty(); }));
    EXPECT_TRUE(inside().relayProblem().contains("ws://192.0.2.7:8080"));
    EXPECT_TRUE(inside().relayProblem().contains("wss://"));
    EXPECT_FALSE(inside().relayConnection().running);
    EXPECT_FALSE(inside().relayConnection().hasSocket());
}

TEST_F(LoopbackNamedRelayTest, APlainRelayOnThisMachineIsUsed) {
    EXPECT_TRUE(relayUp());
    EXPECT_TRUE(inside().relayProblem().isEmpty());
}

TEST(RelayAddressTest, OnlyEncryptedOrLoopbackAddressesAreUsable) {
    for (const char* usable : {"wss://relay.example.com/v1/ws", "ws://127.0.0.1:9/v1/ws",
                               "ws://127.8.0.1/v1", "ws://[::1]:9/", "ws://LocalHost:9/"})
        EXPECT_EQ(RelayConnection::addressProblem(usable), QString()) << usable;
    for (const char* refused : {"ws://relay.example.com/v1/ws", "ws://10.0.0.2:9/",
                                "ws://127.0.0.1.example.com/", "http://127.0.0.1/", "relay"})
        EXPECT_NE(RelayConnection::addressProblem(refused), QString()) << refused;
}

// Five wrong codes block the address; a restart does not lift it.
TEST_F(RelayTrustTest, FailedGuessesSurviveARestart) {
    auto guesser = connectPhone();
    for (int i = 0; i < PairingThrottle::kPerAddressLimit; ++i) {
        guesser->sendHandshake(QStringLiteral("WRONG%1").arg(i));
        ASSERT_TRUE(guesser->waitFor("pairing_rejected"));
    }
    guesser.reset();
    core.reset();
    store = std::make_unique<PairingStore>();
    AgentCore::Options options;
    options.localPort = 0;
    options.secrets = secrets;
    options.pairingStore = store.get();
    options.discoverySources = scripts.sources();
    options.installers = std::make_shared<NullTerminalControlInstallers>();
    core = std::make_unique<AgentCore>(std::move(options));
    ASSERT_TRUE(waitUntil(
        [&] { return inside().identityStore() && inside().localServer().isListening(); }));

    auto patient = connectPhone();
    patient->sendHandshake(code());
    const auto held = patient->waitFor("pairing_rejected");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->payload.value("reason").toString(), PairingHandler::kWrongCodeReason);
    EXPECT_TRUE(store->pairedDevices.isEmpty());

    clock.advance(PairingThrottle::kWindow);
    auto later = connectPhone();
    EXPECT_TRUE(later->pair(code()));
}
