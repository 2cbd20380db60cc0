#include "core_fixture.h"
#include "support/platform/memory_secret_store.h"

#include "protocol/wire_output_chunk.h"
#include "protocol/wire_pairing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <cmath>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class SendingTest : public CoreTest {
protected:
    struct Phone {
        std::unique_ptr<TestPhone> phone;
        QUuid id;
        TestPhone* operator->() const { return phone.get(); }
        TestPhone* get() const { return phone.get(); }
    };
    // Two paired phones; the second has lost its session key, so nothing but
    // the handshake's answers may reach it.
    std::pair<Phone, Phone> keyedAndUnkeyedPhones() {
        Phone keyed{pairedPhone(), {}};
        keyed.id = onlyClient();
        Phone unkeyed{pairedPhone(), {}};
        for (const QUuid& id : inside().authenticatedClients())
            if (id != keyed.id)
                unkeyed.id = id;
        inside().sessionKeys.edit([&](auto& keys) { keys.remove(unkeyed.id); });
        unkeyed->forgetSessionKey();
        return {std::move(keyed), std::move(unkeyed)};
    }
    WireAgentState runningState() const {
        WireAgentState state;
        state.sessionID = QUuid::createUuid();
        state.state = "running";
        return state;
    }
};

} // namespace

TEST_F(SendingTest, OneBroadcastSealsOneEnvelopePerPhone) {
    auto [keyed, unkeyed] = keyedAndUnkeyedPhones();
    auto stranger = connectPhone();
    // Behind a relay that is not connected: skipped without harm.
    inside().authenticatedClients.edit([&](auto& c) { c.insert(inside().relayClientID()); });

    inside().outbox().broadcast(runningState(), "agent_state");
    const auto sealed = keyed->next();
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(sealed->sealed);
    EXPECT_EQ(sealed->type, "agent_state");
    EXPECT_TRUE(unkeyed->silentFor(100ms)) << "no key: nothing, in the clear least of all";
    // The handshake's answers are what an unkeyed phone may get, plain.
    WirePairingRejected refusal;
    refusal.reason = "no";
    inside().outbox().send("pairing_rejected", refusal, unkeyed.id);
    const auto plain = unkeyed->next();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->type, "pairing_rejected");
    EXPECT_FALSE(plain->sealed);
    const QJsonObject outer = QJsonDocument::fromJson(sealed->raw).object();
    EXPECT_EQ(outer.value("type"), "enc");
    EXPECT_NE(outer.value("id"), sealed->envelope.value("id"));
    EXPECT_TRUE(stranger->silentFor(100ms)) << "not authenticated: no broadcasts";

    // Terminal output leaves the relay out; local phones still get it.
    WireOutputChunk chunk;
    chunk.sessionID = QUuid::createUuid();
    chunk.sequence = 1;
    chunk.data = "ls\r\n";
    chunk.stream = "stdout";
    inside().outbox().broadcast(chunk, "output_chunk", true);
    const auto output = keyed->next();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->type, "output_chunk");
}

// Terminal output goes through buffers kept from one chunk to the next: each
// phone reads every chunk whole, a short one after a long one shows nothing of
// the one before, and each phone's sealed copy holds the very same envelope.
TEST_F(SendingTest, ChunkAfterChunkEveryPhoneReadsEachOneWhole) {
    Phone keyed{pairedPhone(), {}};
    keyed.id = onlyClient();
    Phone other{pairedPhone(), {}};
    const QUuid keyedID = keyed.id;

    // A replay sends a phone only what it did not have live: its chunks are
    // of a session of their own here.
    const QUuid session = QUuid::createUuid();
    const QUuid replayed = QUuid::createUuid();
    // Both phones asked for the broadcast chunks' session: it reaches them live.
    for (const QUuid& client : inside().authenticatedClients()) {
        inside().outbox().replayStarts(client, session, 1);
        inside().outbox().replayEnds(client, session);
    }
    quint64 sequence = 0;
    for (const qsizetype size : {70000, 3, 0, 65536, 1}) {
        SCOPED_TRACE(size);
        OutputChunk chunk;
        chunk.sessionID = sequence % 2 ? replayed : session;
        chunk.sequence = ++sequence;
        chunk.data = QByteArray(size, char('a' + sequence));
        chunk.timestamp = QDateTime::currentDateTimeUtc();
        if (sequence % 2)
            inside().outbox().broadcastChunk(chunk, false);
        else
            runTask(inside().outbox().sendChunk(keyedID, chunk));
        QJsonValue envelopeID(QJsonValue::Undefined);
        for (auto* phone : {keyed.get(), other.get()}) {
            if (phone == other.get() && sequence % 2 == 0)
                continue; // sent to the first phone alone
            const auto message = phone->next();
            ASSERT_TRUE(message);
            EXPECT_EQ(message->type, "output_chunk");
            EXPECT_TRUE(message->sealed);
            EXPECT_EQ(QByteArray::fromBase64(message->payload.value("data").toString().toLatin1()),
                      chunk.data);
            EXPECT_EQ(message->payload.value("sequence").toInteger(), qint64(sequence));
            if (envelopeID.isUndefined())
                envelopeID = message->envelope.value("id");
            else
                EXPECT_EQ(message->envelope.value("id"), envelopeID);
        }
    }
}

TEST_F(SendingTest, SendsThatCannotBeMadeOrDeliveredAreDroppedQuietly) {
    auto phone = pairedPhone();
    const QUuid id = onlyClient();

    WireSystemMetrics broken;
    broken.cpuPercent = std::nan("");
    inside().outbox().send("system_metrics", broken, id);
    inside().outbox().broadcast(broken, "system_metrics");
    inside().outbox().send("agent_state", runningState(), inside().relayClientID());
    inside().outbox().send("agent_state", runningState(), QUuid::createUuid());
    EXPECT_TRUE(phone->silentFor(200ms));

    inside().outbox().send("agent_state", runningState(), id);
    inside().outbox().send("agent_state", runningState(), id);
    const auto first = phone->next();
    const auto second = phone->next();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->envelope.value("id"), second->envelope.value("id"));

    phone->close();
    ASSERT_TRUE(waitUntil([&] { return inside().authenticatedClients().isEmpty(); }));
    inside().outbox().send("agent_state", runningState(), id); // gone: nothing, no error
}

// A phone that loses its pairing while its history is replayed (a reset of
// every pairing, say) stays connected but gets no more of it, in the clear or
// otherwise.
TEST_F(SendingTest, TerminalOutputStopsForAPhoneNoLongerAuthenticated) {
    auto phone = pairedPhone();
    const QUuid id = onlyClient();
    OutputChunk chunk;
    chunk.sessionID = QUuid::createUuid();
    chunk.sequence = 1;
    chunk.data = "secret output\r\n";
    chunk.timestamp = QDateTime::currentDateTimeUtc();
    runTask(inside().outbox().sendChunk(id, chunk));
    ASSERT_TRUE(phone->waitFor("output_chunk"));

    inside().authenticatedClients.edit([&](auto& clients) { clients.remove(id); });
    inside().sessionKeys.edit([&](auto& keys) { keys.remove(id); });
    chunk.sequence = 2;
    runTask(inside().outbox().sendChunk(id, chunk));
    EXPECT_TRUE(phone->isConnected());
    EXPECT_TRUE(phone->silentFor(200ms));
}

TEST_F(SendingTest, AnAnsweredPromptIsRecordedAndOnlyAWorkingAnswerIsBroadcast) {
    auto phone = pairedPhone();
    ProcessInfo info;
    info.pid = 7;
    info.stableKey = "agent:claudeCode:ttys007:/";
    const auto held = inside().sessionRegistry().session(addSession(info)->id());
    AgentSession& session = *held;
    ASSERT_TRUE(phone->waitFor("session_update"));
    session.setState(SessionState::waitingForInput);
    session.setResolvedModel(QStringLiteral("opus"));
    auto& answers = inside().phone().promptAnswers;

    answers.markAnsweredRunning(held, "1|2", false);
    ASSERT_TRUE(engineState(*core, session.id()).justAnswered);
    EXPECT_EQ(engineState(*core, session.id()).justAnswered->sig, "1|2");
    EXPECT_EQ(session.state(), SessionState::waitingForInput);
    EXPECT_FALSE(engineState(*core, session.id()).lastAgentStateKey);
    EXPECT_TRUE(phone->silentFor(100ms));

    answers.markAnsweredRunning(held, "1|2", true);
    EXPECT_EQ(session.state(), SessionState::running);
    EXPECT_EQ(engineState(*core, session.id()).lastAgentStateKey, "answered:running");
    const auto state = phone->next();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->type, "agent_state");
    EXPECT_EQ(state->payload.value("state"), "running");
    EXPECT_EQ(state->payload.value("status").toString(), QString::fromUtf8("Working\u2026"));
    EXPECT_EQ(state->payload.value("model"), "opus");
    EXPECT_FALSE(state->payload.contains("question"));
    EXPECT_FALSE(state->payload.contains("mode"));
}

TEST_F(SendingTest, ConnectionsAreCountedAndAnEndedOneForgetsItsPhone) {
    auto silent = connectPhone();
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 1; }));
    EXPECT_TRUE(inside().authenticatedClients().isEmpty());
    EXPECT_TRUE(inside().hasConnectedClients());

    auto phone = pairedPhone();
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 2; }));
    const QUuid id = onlyClient();
    EXPECT_TRUE(inside().clientPubByClient().contains(id));
    phone->close();
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 1; }));
    EXPECT_TRUE(inside().authenticatedClients().isEmpty());
    EXPECT_TRUE(inside().sessionKeys().isEmpty());
    EXPECT_TRUE(inside().clientPubByClient().isEmpty());

    inside().phone().connections.onClientDisconnected(QUuid::createUuid());
    inside().phone().connections.onClientDisconnected(QUuid::createUuid());
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(inside().connectedDevicesCount(), 0);
    EXPECT_FALSE(inside().hasConnectedClients());
}

TEST_F(SendingTest, StopEndsEveryLocalConnection) {
    auto a = pairedPhone();
    auto b = connectPhone();
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 2; }));
    runTask(core->stop());
    EXPECT_FALSE(inside().isRunning());
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 0; }));
    EXPECT_TRUE(inside().authenticatedClients().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !a->isConnected() && !b->isConnected(); }));
}

TEST_F(SendingTest, NativeReportsUpdateTheSessionAndReachEveryPhone) {
    auto phone = pairedPhone();
    ProcessInfo info;
    info.pid = 9;
    info.stableKey = "agent:codex:ttys009:/";
    AgentSession* session = addSession(info);

    struct Case {
        SessionState before;
        QString reported;
        SessionState after;
        bool completes;
        bool abnormal;
    };
    const Case cases[] = {
        {SessionState::running, "idle", SessionState::idle, true, false},
        {SessionState::waitingForInput, "idle", SessionState::idle, false, false},
        {SessionState::running, "failed", SessionState::failed, false, true},
        {SessionState::thinking, "nonsense", SessionState::thinking, false, false},
    };
    for (const Case& c : cases) {
        session->setState(c.before);
        session->setCompletedAt(std::nullopt);
        session->setEndedAbnormally(false);
        clock.advance(1s);
        WireAgentState state;
        state.sessionID = session->id();
        state.state = c.reported;
        state.completedAt = 12.0;
        inside().nativeSessions().broadcast(state);
        EXPECT_EQ(session->state(), c.after) << c.reported.toStdString();
        EXPECT_EQ(session->completedAt().has_value(), c.completes);
        EXPECT_EQ(session->endedAbnormally(), c.abnormal);
        EXPECT_EQ(session->lastActivityAt(), clock.now());
        // The clock also runs the start-up rescans, whose lists may come first.
        const auto sent = phone->waitFor("agent_state");
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->payload.value("state").toString(), c.reported);
        if (c.completes) {
            EXPECT_EQ(sent->payload.value("completedAt").toDouble(),
                      clock.now().toMSecsSinceEpoch() / 1000.0);
        } else {
            EXPECT_FALSE(sent->payload.contains("completedAt"));
        }
    }

    WireChatSync chat;
    chat.sessionID = session->id();
    inside().nativeSessions().broadcastChat(chat);
    const auto synced = phone->waitFor("chat_sync");
    ASSERT_TRUE(synced);
    EXPECT_EQ(synced->type, "chat_sync");
}

TEST(AgentCoreStartTest, AServerThatCannotListenIsRecordedAndStartGoesOn) {
    ScopedHome home;
    QTcpServer occupier;
    ASSERT_TRUE(occupier.listen(QHostAddress::Any, 0));
    PairingStore store;
    AgentCore::Options options;
    options.localPort = occupier.serverPort();
    options.secrets = std::make_shared<MemorySecretStore>();
    options.pairingStore = &store;
    options.installers = std::make_shared<NullTerminalControlInstallers>();
    AgentCore core(std::move(options));
    AgentCoreTestAccess inside(core);
    ASSERT_TRUE(waitUntil([&] { return inside.lastError().has_value(); }));
    EXPECT_TRUE(inside.lastError()->startsWith("Server failed to start: "));
    EXPECT_GT(inside.lastError()->size(), QString("Server failed to start: ").size());
    EXPECT_TRUE(inside.isRunning());
    ASSERT_TRUE(waitUntil([&] { return bool(inside.relayConnection().onData); }));
    EXPECT_TRUE(inside.sessionRegistry().fastScan);
}
