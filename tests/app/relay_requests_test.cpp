// The core's relay side against a test relay on 127.0.0.1: bringing the relay
// up, phones paired through it, alert pushes and Live Activity requests.
#include "core_fixture.h"

#include "link/identity_store.h"
#include "link/relay_room.h"
#include "appinfo/user_defaults.h"
#include "support/test_relay.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class RelayRequestsTest : public CoreTest {
protected:
    void SetUp() override {
        UserDefaults defaults;
        defaults.setString("relayWSURL", relay.url().toString());
        if (disableRelay)
            defaults.setBool("relayEnabled", false);
        CoreTest::SetUp();
    }

    bool relayUp() {
        return waitUntil(
            [&] { return relay.macConnected() && inside().relayConnection().hasSocket(); });
    }

    // A phone that reaches the core through the relay's room.
    std::unique_ptr<TestPhone> relayPhone() {
        auto phone = std::make_unique<TestPhone>();
        EXPECT_TRUE(phone->connectTo(relay.url()));
        phone->sendRaw(QStringLiteral(R"({"type":"hello","role":"phone","room":"%1","v":1})")
                           .arg(relayRoomForPairingCode(code()))
                           .toUtf8());
        return phone;
    }

    AgentSession* waitingSession() {
        ProcessInfo info = agentReport(77, "agent:claudeCode:pts-3:/work/app", "/work/app");
        info.name = "app";
        AgentSession* session = addSession(info);
        session->setState(SessionState::waitingForInput);
        return session;
    }

    // A new device through the relay: the code, the user's approval, the key.
    bool pairApproved(TestPhone& phone) {
        phone.sendHandshake(code());
        if (!waitUntil([&] { return !inside().pendingPairings().isEmpty(); }))
            return false;
        inside().pairing().answer(
            PairingRequestChoice::withID(inside().pendingPairings().first().id),
            PairingVerdict::approve);
        const auto exchange = phone.waitFor("key_exchange");
        return exchange && phone.acceptKeyExchange(*exchange, code()) &&
               phone.waitFor("pairing_offer").has_value();
    }

    TestRelay relay;
    bool disableRelay = false;
};

class DisabledRelayTest : public RelayRequestsTest {
protected:
    void SetUp() override {
        disableRelay = true;
        RelayRequestsTest::SetUp();
    }
};

// A relay address that takes connections and then says nothing at all, not
// even the answer to the WebSocket upgrade.
class MuteListener : public QObject {
public:
    MuteListener() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [socket] { socket->readAll(); });
                QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { ++closed; });
            }
        });
    }
    QString url() const {
        return QStringLiteral("ws://127.0.0.1:%1/v1/ws").arg(server.serverPort());
    }

    QTcpServer server;
    int connections = 0;
    int closed = 0;
};

class MuteRelayTest : public CoreTest {
protected:
    void SetUp() override {
        UserDefaults defaults;
        defaults.setString("relayWSURL", mute.url());
        CoreTest::SetUp();
    }
    MuteListener mute;
};

PushPromptPayload promptFor(const AgentSession& session) {
    PushPromptPayload prompt;
    prompt.sessionID = session.id().toString(QUuid::WithoutBraces).toUpper();
    prompt.agentKind = "claudeCode";
    prompt.title = "app";
    prompt.question = "Delete build/?";
    prompt.options = {{"Yes", "1"}, {"No", "2"}};
    return prompt;
}

} // namespace

TEST_F(RelayRequestsTest, StartBringsTheRelayUpInTheRoomOfTheCode) {
    ASSERT_TRUE(relayUp());
    ASSERT_EQ(relay.macHellos.size(), 1);
    EXPECT_EQ(relay.macHellos.first().value("room").toString(), relayRoomForPairingCode(code()));
}

TEST_F(DisabledRelayTest, RelayEnabledFalseNeverConnects) {
    QTest::qWait(200);
    EXPECT_EQ(relay.macConnections, 0);
    EXPECT_FALSE(inside().relayConnection().running);
}

TEST_F(RelayRequestsTest, APhoneBehindTheRelayPairsAndCountsAsADevice) {
    ASSERT_TRUE(relayUp());
    auto phone = relayPhone();
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 1; }));
    ASSERT_TRUE(pairApproved(*phone));
    EXPECT_TRUE(inside().authenticatedClients().contains(inside().relayClientID()));
    ASSERT_TRUE(phone->waitFor("ardenta_state"));

    phone->close();
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 0; }));
    EXPECT_TRUE(inside().authenticatedClients().isEmpty());
    EXPECT_FALSE(inside().sessionKeys().contains(inside().relayClientID()));
}

// After a reset the relay phone is told, loses its key, and the Mac meets
// phones in the new code's room from then on.
TEST_F(RelayRequestsTest, ResetTellsTheRelayPhoneAndMovesToTheNewRoom) {
    ASSERT_TRUE(relayUp());
    auto phone = relayPhone();
    ASSERT_TRUE(pairApproved(*phone));
    ASSERT_TRUE(phone->waitFor("ardenta_state"));
    const QString codeBefore = code();

    inside().pairing().resetPairing();
    const auto notice = phone->waitFor("pairing_rejected");
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->sealed);
    ASSERT_TRUE(waitUntil([&] { return relay.macHellos.size() == 2; }));
    EXPECT_NE(code(), codeBefore);
    EXPECT_EQ(relay.macHellos.last().value("room").toString(), relayRoomForPairingCode(code()));
    ASSERT_TRUE(relayUp());
    EXPECT_TRUE(inside().sessionKeys().isEmpty());
    EXPECT_TRUE(inside().authenticatedClients().isEmpty());

    auto newcomer = relayPhone(); // in the new room
    ASSERT_TRUE(pairApproved(*newcomer));
}

TEST_F(RelayRequestsTest, WaitingPushCarriesThePromptSealedWithThePushKey) {
    ASSERT_TRUE(relayUp());
    AgentSession* session = waitingSession();
    inside().pushToken.set("device-token");
    inside().engineStates().edit(session->id()).lastPushPrompt = promptFor(*session);

    inside().phone().pushes.sendStatePush(*session, "waitingForInput");
    ASSERT_TRUE(waitUntil([&] { return relay.pushes.size() == 1; }));
    const QJsonObject push = relay.pushes.first();
    EXPECT_EQ(push.value("token").toString(), "device-token");
    EXPECT_EQ(push.value("title").toString(), "Claude Code needs your input");
    EXPECT_EQ(push.value("body").toString(), "app");
    EXPECT_EQ(push.value("sessionID").toString(),
              session->id().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_FALSE(relay.framesFromMac.last().contains("Delete build"))
        << "the prompt never travels in clear";

    const auto key = runTask(IdentityStore::pushKey(*secrets));
    ASSERT_TRUE(key && *key);
    const QByteArray box = QByteArray::fromBase64(push.value("encPrompt").toString().toLatin1());
    const auto opened = phone_crypto::open(**key, box);
    ASSERT_TRUE(opened);
    const QJsonObject prompt = QJsonDocument::fromJson(*opened).object();
    EXPECT_EQ(prompt.value("question").toString(), "Delete build/?");
    EXPECT_EQ(prompt.value("options").toArray().size(), 2);
}

TEST_F(RelayRequestsTest, NoPushWhileAPhoneCanReceiveOrWithoutAToken) {
    ASSERT_TRUE(relayUp());
    AgentSession* session = waitingSession();
    inside().phone().pushes.sendStatePush(*session, "ended"); // no token
    inside().pushToken.set("device-token");
    auto phone = pairedPhone();
    ASSERT_TRUE(phone);
    inside().phone().pushes.sendStatePush(*session, "ended");
    inside().phone().pushes.sendStatePush(*session, "idle");
    phone.reset();
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 0; }));
    inside().phone().pushes.sendStatePush(*session, "ended");
    ASSERT_TRUE(waitUntil([&] { return relay.pushes.size() == 1; }));
    EXPECT_EQ(relay.pushes.first().value("title").toString(), "Claude Code stopped mid-run");
    EXPECT_FALSE(relay.pushes.first().contains("encPrompt"));
}

TEST_F(RelayRequestsTest, AnUnauthenticatedConnectionDoesNotHoldPushesBack) {
    ASSERT_TRUE(relayUp());
    AgentSession* session = waitingSession();
    inside().pushToken.set("device-token");
    auto stranger = connectPhone();
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 1; }));
    inside().phone().pushes.sendStatePush(*session, "ended");
    ASSERT_TRUE(waitUntil([&] { return relay.pushes.size() == 1; }));

    inside().pushToStartToken.set("start-token");
    WireSession busy;
    busy.kind = "claudeCode";
    busy.state = "running";
    inside().phone().pushes.updateLiveActivity({busy});
    EXPECT_TRUE(waitUntil([&] { return relay.activities.size() == 1; }));
}

TEST_F(RelayRequestsTest, LosingTheRelayForgetsItsPeersAndItsClient) {
    ASSERT_TRUE(relayUp());
    AgentSession* session = waitingSession();
    inside().pushToken.set("device-token");
    auto first = relayPhone();
    ASSERT_TRUE(pairApproved(*first));
    ASSERT_EQ(inside().connectedDevices(), 1);

    // The relay drops the agent's socket without any "left" notice.
    relay.dropMac();
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 0; }));
    EXPECT_FALSE(inside().authenticatedClients().contains(inside().relayClientID()));
    EXPECT_FALSE(inside().sessionKeys().contains(inside().relayClientID()));
    first->close();
    ASSERT_TRUE(waitUntil([&] { return relay.phoneCount() == 0; }));
    clock.advance(20s);
    ASSERT_TRUE(waitUntil([&] { return relay.macConnections == 2 && relayUp(); }));

    auto second = relayPhone();
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 1; }));
    ASSERT_TRUE(pairApproved(*second)) << "a plain handshake through the relay is heard again";
    EXPECT_EQ(inside().connectedDevices(), 1);
    inside().phone().pushes.sendStatePush(*session, "ended");

    second->close();
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 0; }));
    inside().phone().pushes.sendStatePush(*session, "ended");
    ASSERT_TRUE(waitUntil([&] { return relay.pushes.size() == 1; }));
}

TEST_F(RelayRequestsTest, LiveActivityStartsOncePerActivePeriod) {
    ASSERT_TRUE(relayUp());
    inside().pushToStartToken.set("start-token");
    WireSession busy;
    busy.kind = "claudeCode";
    busy.state = "running";
    inside().phone().pushes.updateLiveActivity({busy});
    inside().phone().pushes.updateLiveActivity({busy});
    ASSERT_TRUE(waitUntil([&] { return relay.activities.size() == 1; }));
    EXPECT_EQ(relay.activities.first().value("event").toString(), "start");
    EXPECT_TRUE(inside().pushToStartSent());
    EXPECT_EQ(inside().lastActivityCounts(), (std::tuple<qint64, qint64, qint64>{1, 0, 0}));

    inside().phone().pushes.updateLiveActivity({});
    EXPECT_FALSE(inside().pushToStartSent());
    inside().phone().pushes.updateLiveActivity({busy});
    ASSERT_TRUE(waitUntil([&] { return relay.activities.size() == 2; }));
}

// The relay's upgrade is never answered: the connection is given up at the
// request limit and tried again, while a local phone goes on as before.
TEST_F(MuteRelayTest, ARelayThatNeverAnswersIsGivenUpAndRetriedWithoutTouchingLocalPhones) {
    ASSERT_TRUE(waitUntil([&] { return mute.connections == 1; }));
    auto phone = pairedPhone();
    clock.advance(RelayConnection::kRequestTimeout - 1s);
    QTest::qWait(20);
    EXPECT_EQ(mute.closed, 0);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return mute.closed == 1; }));
    EXPECT_FALSE(inside().relayConnection().hasSocket());
    // The first delay is at most a second and a half, jitter included.
    clock.advance(1500ms);
    ASSERT_TRUE(waitUntil([&] { return mute.connections == 2; }));

    EXPECT_TRUE(phone->isConnected());
    EXPECT_EQ(inside().connectedDevices(), 1);
    while (phone->next(1ms)) {
    }
    phone->send("session_list_req", {});
    EXPECT_TRUE(phone->waitFor("session_list"));
}
