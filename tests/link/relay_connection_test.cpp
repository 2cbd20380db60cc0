#include "link/relay_connection.h"

#include "appinfo/build_info.h"
#include "link/relay_room.h"
#include "runtime/clock.h"
#include "appinfo/user_defaults.h"
#include "support/coro_test.h"
#include "support/temp_home.h"
#include "support/test_relay.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

class RelayConnectionTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        relay.randomUnit = [] { return 0.0; };
        relay.onData = [this](const QByteArray& bytes) { data.append(bytes); };
        relay.onPeerJoined = [this] { ++joined; };
        relay.onPeerLeft = [this] { ++left; };
    }

    void bringUp(const QString& url, const QString& code = "ABC234") {
        relay.urlString = url;
        relay.roomName = RelayConnection::room(code);
        relay.running = true;
        relay.connect();
    }

    ManualClock clock;
    ScopedClock useClock{clock};
    test::TestRelay server;
    RelayConnection relay;
    QList<QByteArray> data;
    int joined = 0;
    int left = 0;
};

// Completes the WebSocket upgrade and then never answers anything, pings included.
class SilentWebSocketServer : public QObject {
public:
    SilentWebSocketServer() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = server.nextPendingConnection();
            ++connections;
            QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { ++closed; });
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                if (socket->property("upgraded").toBool()) {
                    // The relay writes its hello only once its side of the upgrade is done.
                    if (!socket->readAll().isEmpty())
                        ++heardAfterUpgrade;
                    return;
                }
                // The request may come in pieces: answer once it is whole.
                QByteArray request = socket->property("request").toByteArray() + socket->readAll();
                socket->setProperty("request", request);
                if (!request.contains("\r\n\r\n"))
                    return;
                const qsizetype at = request.indexOf("Sec-WebSocket-Key: ");
                const QByteArray key = request.mid(at + 19, request.indexOf("\r\n", at) - at - 19);
                const QByteArray accept =
                    QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                             QCryptographicHash::Sha1)
                        .toBase64();
                socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                              accept + "\r\n\r\n");
                socket->setProperty("upgraded", true);
            });
        });
    }
    QString url() const {
        return QStringLiteral("ws://127.0.0.1:%1/v1/ws").arg(server.serverPort());
    }

    QTcpServer server;
    int connections = 0;
    int closed = 0;
    int heardAfterUpgrade = 0;
};

} // namespace

TEST_F(RelayConnectionTest, EnabledUnlessStoredAsFalseAndUrlFromDefaults) {
    UserDefaults defaults;
    EXPECT_TRUE(RelayConnection::isEnabled(defaults));
    defaults.setString("relayEnabled", "no");
    EXPECT_TRUE(RelayConnection::isEnabled(defaults));
    defaults.setBool("relayEnabled", false);
    EXPECT_FALSE(RelayConnection::isEnabled(defaults));
    defaults.setBool("relayEnabled", true);
    EXPECT_TRUE(RelayConnection::isEnabled(defaults));

    EXPECT_EQ(RelayConnection::configuredURL(defaults),
              QString::fromUtf8(BuildInfo::defaultRelayURL));
    defaults.setString("relayWSURL", "wss://relay.example/v1/ws");
    EXPECT_EQ(RelayConnection::configuredURL(defaults), "wss://relay.example/v1/ws");
}

TEST_F(RelayConnectionTest, AnUnusableUrlLeavesTheRelayOff) {
    for (const QString& url :
         {QString(), QStringLiteral("not a url"), QStringLiteral("http://x/v1/ws")}) {
        bringUp(url);
        EXPECT_FALSE(relay.hasSocket()) << url.toStdString();
        relay.send("dropped");
    }
    relay.running = false;
    bringUp(QString());
    EXPECT_EQ(server.macConnections, 0);
}

TEST_F(RelayConnectionTest, NotRunningNeverConnects) {
    relay.urlString = server.url().toString();
    relay.connect();
    EXPECT_FALSE(relay.hasSocket());
}

TEST_F(RelayConnectionTest, HelloFirstThenFramesInOrder) {
    bringUp(server.url().toString(), " abc234\n");
    relay.send("{\"type\":\"enc\",\"n\":1}");
    relay.send("{\"type\":\"enc\",\"n\":2}");
    ASSERT_TRUE(test::waitUntil([&] { return server.framesFromMac.size() == 2; }));
    ASSERT_EQ(server.macHellos.size(), 1);
    EXPECT_EQ(server.macHelloFrames.first(), "{\"type\":\"hello\",\"role\":\"mac\",\"room\":\"" +
                                                 relayRoomForPairingCode("ABC234").toLatin1() +
                                                 "\",\"v\":1}");
    EXPECT_EQ(server.framesFromMac[0], "{\"type\":\"enc\",\"n\":1}");
    EXPECT_EQ(server.framesFromMac[1], "{\"type\":\"enc\",\"n\":2}");
}

// A frame sent just before the move still reaches the relay on the old
// socket; the new socket's first frame names the new room.
TEST_F(RelayConnectionTest, MovingToAnotherRoomSendsFirstThenSaysHelloAgain) {
    int lost = 0;
    relay.onLost = [&] { ++lost; };
    bringUp(server.url().toString(), "ABC234");
    ASSERT_TRUE(test::waitUntil([&] { return server.macConnected(); }));
    relay.send("{\"type\":\"enc\",\"n\":\"last\"}");
    relay.moveToRoom(RelayConnection::room("NEW234"));
    ASSERT_TRUE(test::waitUntil([&] { return server.macHellos.size() == 2; }));
    ASSERT_TRUE(test::waitUntil([&] { return server.framesFromMac.size() == 1; }));
    EXPECT_EQ(server.framesFromMac.first(), "{\"type\":\"enc\",\"n\":\"last\"}");
    EXPECT_EQ(server.macHellos.last().value("room").toString(), relayRoomForPairingCode("NEW234"));
    EXPECT_EQ(lost, 1);
    ASSERT_TRUE(test::waitUntil([&] { return server.macConnections == 2; }));

    relay.running = false;
    relay.moveToRoom(RelayConnection::room("OFF234"));
    EXPECT_EQ(server.macHellos.size(), 2);
}

TEST_F(RelayConnectionTest, IncomingFramesAreClassified) {
    bringUp(server.url().toString());
    ASSERT_TRUE(test::waitUntil([&] { return server.macConnected(); }));
    const QByteArray frames[] = {
        R"({"type":"relay.peer","state":"joined"})",
        R"({"type":"relay.peer","state":"joined"})",
        R"({"type":"relay.peer","state":"left"})",
        R"({"type":"relay.peer","state":"away"})",
        R"({"type":"relay.peer"})",
        R"({"type":"relay.ack"})",
        R"({"type":"hello","room":"x"})",
        "not json at all",
        R"([1,2])",
        R"({"type":7})",
        R"({"v":1,"type":"enc","payload":""})",
    };
    for (const QByteArray& frame : frames)
        server.sendToMac(frame);
    ASSERT_TRUE(test::waitUntil([&] { return data.size() == 5; }));
    EXPECT_EQ(joined, 2);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(data[0], R"({"type":"hello","room":"x"})");
    EXPECT_EQ(data[1], "not json at all");
    EXPECT_EQ(data[4], R"({"v":1,"type":"enc","payload":""})");
}

TEST_F(RelayConnectionTest, ReconnectDelaysGrowToTheCapWithJitter) {
    struct Case {
        int attempt;
        double jitter;
        qint64 ms;
    } cases[] = {{1, 0, 1000},  {2, 0, 2000},   {3, 0, 4000}, {4, 0, 8000},  {5, 0, 15000},
                 {6, 0, 15000}, {40, 1, 15500}, {1, 1, 1500}, {1, 0.5, 1250}};
    for (const Case& c : cases)
        EXPECT_EQ(RelayConnection::reconnectDelay(c.attempt, c.jitter).count(), c.ms)
            << c.attempt << " " << c.jitter;
}

TEST_F(RelayConnectionTest, ALostLinkReconnectsWithTheSameHelloAndAFrameResetsTheCount) {
    bringUp(server.url().toString());
    ASSERT_TRUE(
        test::waitUntil([&] { return server.macConnections == 1 && server.macConnected(); }));

    server.dropMac();
    ASSERT_TRUE(test::waitUntil([&] { return !relay.hasSocket(); }));
    EXPECT_EQ(relay.attempt(), 1);
    relay.send("lost"); // nothing is kept for later
    clock.advance(999ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.macConnections, 1);
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return server.macConnections == 2; }));
    EXPECT_EQ(server.macHellos[0], server.macHellos[1]);
    EXPECT_TRUE(server.framesFromMac.isEmpty());

    server.dropMac();
    ASSERT_TRUE(test::waitUntil([&] { return !relay.hasSocket(); }));
    EXPECT_EQ(relay.attempt(), 2);
    clock.advance(2s);
    ASSERT_TRUE(
        test::waitUntil([&] { return server.macConnections == 3 && server.macConnected(); }));
    server.sendToMac(R"({"type":"relay.peer","state":"joined"})");
    ASSERT_TRUE(test::waitUntil([&] { return joined == 1; }));
    EXPECT_EQ(relay.attempt(), 0);
}

// A relay dropped while it waits to reconnect, or while its socket's loops
// sleep, leaves nothing sleeping on the clock: a sleep left behind outlives a
// quit, and its frames are never freed.
TEST_F(RelayConnectionTest, ADroppedRelayLeavesNothingSleeping) {
    auto dropped = std::make_unique<RelayConnection>();
    dropped->randomUnit = [] { return 0.0; };
    dropped->urlString = server.url().toString();
    dropped->roomName = RelayConnection::room("ABC234");
    dropped->running = true;
    dropped->connect();
    ASSERT_TRUE(
        test::waitUntil([&] { return server.macConnections == 1 && server.macConnected(); }));
    EXPECT_GT(clock.pendingSleepers(), 0) << "its open deadline and heartbeat";
    server.dropMac();
    ASSERT_TRUE(test::waitUntil([&] { return !dropped->hasSocket(); }));
    EXPECT_EQ(clock.pendingSleepers(), 1) << "the wait before reconnecting";

    dropped.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST_F(RelayConnectionTest, AnUnansweredPingGivesTheSocketUpWithoutACloseFrame) {
    SilentWebSocketServer silent;
    bringUp(silent.url());
    ASSERT_TRUE(test::waitUntil([&] { return silent.connections == 1; }));
    // Let the upgrade finish on both sides.
    ASSERT_TRUE(test::waitUntil([&] { return silent.heardAfterUpgrade > 0; }));
    clock.advance(20s); // ping goes out
    QCoreApplication::processEvents();
    EXPECT_TRUE(relay.hasSocket());
    clock.advance(10s); // no answer: lost
    ASSERT_TRUE(test::waitUntil([&] { return !relay.hasSocket(); }));
    ASSERT_TRUE(test::waitUntil([&] { return silent.closed == 1; }));
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return silent.connections == 2; }));
}

TEST_F(RelayConnectionTest, AnsweredPingsKeepTheLink) {
    bringUp(server.url().toString());
    ASSERT_TRUE(test::waitUntil([&] { return server.macConnected(); }));
    auto* socket = relay.findChild<QWebSocket*>();
    ASSERT_TRUE(socket);
    int pongs = 0;
    QObject::connect(socket, &QWebSocket::pong, socket, [&pongs] { ++pongs; });
    for (int round = 0; round < 3; ++round) {
        clock.advance(20s);
        // The pong comes back over the real socket before the answer limit.
        ASSERT_TRUE(test::waitUntil([&] { return pongs == round + 1; }));
        EXPECT_TRUE(relay.hasSocket());
    }
    clock.advance(10s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(relay.hasSocket());
    EXPECT_EQ(server.macConnections, 1);
}
