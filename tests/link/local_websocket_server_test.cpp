#include "link/local_websocket_server.h"

#include "platform/clock.h"
#include "platform/host_info.h"
#include "support/coro_test.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

struct Advertised {
    QString name, type, domain;
    quint16 port = 0;
    int stops = 0;
};

class FakeAdvertiser : public ServiceAdvertiser {
public:
    explicit FakeAdvertiser(Advertised& record) : record_(record) {}
    void publish(const QString& name, const QString& type, const QString& domain,
                 quint16 port) override {
        record_ = {name, type, domain, port, record_.stops};
    }
    void stop() override { ++record_.stops; }

private:
    Advertised& record_;
};

class LocalServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server =
            std::make_unique<LocalWebSocketServer>(0, std::make_unique<FakeAdvertiser>(advertised));
        server->onClientConnected = [this](const QUuid& id) { connected.append(id); };
        server->onClientDisconnected = [this](const QUuid& id) { disconnected.append(id); };
        server->onMessageReceived = [this](const QByteArray& bytes, const QUuid& id) {
            messages.append({bytes, id});
        };
        ASSERT_EQ(server->start(), std::nullopt);
    }

    std::unique_ptr<QWebSocket> connectClient() {
        auto socket = std::make_unique<QWebSocket>();
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server->serverPort())));
        const auto before = connected.size();
        EXPECT_TRUE(test::waitUntil([&] {
            return socket->state() == QAbstractSocket::ConnectedState && connected.size() > before;
        }));
        return socket;
    }

    ManualClock clock;
    ScopedClock useClock{clock};
    Advertised advertised;
    std::unique_ptr<LocalWebSocketServer> server;
    QList<QUuid> connected;
    QList<QUuid> disconnected;
    QList<QPair<QByteArray, QUuid>> messages;
};

} // namespace

TEST_F(LocalServerTest, AdvertisesOnceListeningUnderTheMachineName) {
    ASSERT_TRUE(test::waitUntil([&] { return !advertised.name.isEmpty(); }));
    EXPECT_EQ(advertised.name, HostInfo::localizedName().value_or("Vantle Mac"));
    EXPECT_EQ(advertised.type, "_vantle._tcp.");
    EXPECT_EQ(advertised.domain, "local.");
    // The port really listened on (a free one here, 7878 by default).
    EXPECT_NE(advertised.port, 0);
    EXPECT_EQ(advertised.port, server->serverPort());
    server->stop();
    EXPECT_EQ(advertised.stops, 1);
    EXPECT_FALSE(server->isListening());
}

TEST_F(LocalServerTest, TextAndBinaryMessagesArriveAlikeAndEmptyOnesAreDropped) {
    auto client = connectClient();
    ASSERT_EQ(connected.size(), 1);
    const QUuid id = connected.first();
    EXPECT_EQ(id.version(), QUuid::Random);
    const QDateTime connectedAt = *server->lastSeen(id);

    clock.advance(3s);
    client->sendBinaryMessage(QByteArray());
    client->sendTextMessage(QStringLiteral("{\"type\":\"heartbeat\"}"));
    client->sendBinaryMessage(QByteArray("\x00\x01", 2));
    ASSERT_TRUE(test::waitUntil([&] { return messages.size() == 2; }));
    EXPECT_EQ(messages[0].first, "{\"type\":\"heartbeat\"}");
    EXPECT_EQ(messages[1].first, QByteArray("\x00\x01", 2));
    EXPECT_EQ(messages[0].second, id);
    EXPECT_EQ(connectedAt.msecsTo(*server->lastSeen(id)), 3000);
}

TEST_F(LocalServerTest, SweepKeepsThirtyFiveSecondsOfSilenceAndDropsMore) {
    auto quiet = connectClient();
    auto talkative = connectClient();
    const QUuid quietId = connected[0];

    clock.advance(35s);
    server->sweepStale();
    QCoreApplication::processEvents();
    EXPECT_EQ(server->connectionCount(), 2);

    talkative->sendTextMessage("x");
    ASSERT_TRUE(test::waitUntil([&] { return messages.size() == 1; }));
    clock.advance(100ms);
    server->sweepStale();
    EXPECT_TRUE(disconnected.isEmpty()) << "reported only after the cancellation";
    ASSERT_TRUE(test::waitUntil([&] { return disconnected.size() == 1; }));
    EXPECT_EQ(disconnected.first(), quietId);
    EXPECT_EQ(server->connectionCount(), 1);
    ASSERT_TRUE(
        test::waitUntil([&] { return quiet->state() == QAbstractSocket::UnconnectedState; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(disconnected.size(), 1) << "a swept connection is reported exactly once";
}

TEST_F(LocalServerTest, TheSweepLoopRunsEveryTenSeconds) {
    auto client = connectClient();
    clock.advance(40s); // sweeps at 10, 20, 30 keep it; 40 drops it
    ASSERT_TRUE(test::waitUntil([&] { return disconnected.size() == 1; }));
}

TEST_F(LocalServerTest, StopReportsEachConnectionAfterwardsAndOnlyOnce) {
    auto a = connectClient();
    auto b = connectClient();
    auto c = connectClient();
    server->stop();
    EXPECT_TRUE(disconnected.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return disconnected.size() == 3; }));
    EXPECT_EQ(QSet<QUuid>(disconnected.begin(), disconnected.end()),
              QSet<QUuid>(connected.begin(), connected.end()));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(disconnected.size(), 3);
}

TEST_F(LocalServerTest, DroppingAllConnectionsKeepsListening) {
    auto a = connectClient();
    auto b = connectClient();
    server->dropAllConnections();
    ASSERT_TRUE(test::waitUntil([&] { return disconnected.size() == 2; }));
    EXPECT_EQ(server->connectionCount(), 0);
    EXPECT_TRUE(server->isListening());
    auto c = connectClient();
    EXPECT_EQ(server->connectionCount(), 1);
}

// A notice sent right before the drop reaches the phone ahead of the close.
TEST_F(LocalServerTest, DroppingAllConnectionsLetsSentMessagesGoFirst) {
    auto client = connectClient();
    QStringList received;
    QObject::connect(client.get(), &QWebSocket::textMessageReceived,
                     [&](const QString& text) { received.append(text); });
    server->send(QByteArray(100'000, 'x'), connected.first());
    server->send("{\"last\":1}", connected.first());
    server->dropAllConnections();
    ASSERT_TRUE(
        test::waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received.last(), "{\"last\":1}");
    EXPECT_EQ(client->closeCode(), QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(disconnected, connected);
}

// A peer that reads nothing keeps the last messages from going out; it is cut
// off after the grace instead of being held forever.
TEST_F(LocalServerTest, APeerThatReadsNothingIsCutOffAfterTheGrace) {
    QTcpSocket raw;
    raw.setReadBufferSize(1);
    raw.connectToHost(QHostAddress::LocalHost, server->serverPort());
    ASSERT_TRUE(test::waitUntil([&] { return raw.state() == QAbstractSocket::ConnectedState; }));
    raw.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_TRUE(test::waitUntil([&] { return connected.size() == 1; }));
    for (int i = 0; i < 4; ++i)
        server->send(QByteArray(8 * 1024 * 1024, 'x'), connected.first());
    server->dropAllConnections();
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(raw.state(), QAbstractSocket::ConnectedState);
    clock.advance(LocalWebSocketServer::kCloseGrace);
    raw.setReadBufferSize(0);
    qint64 received = 0;
    ASSERT_TRUE(test::waitUntil([&] {
        received += raw.readAll().size();
        return raw.state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_LT(received, 4 * 8 * 1024 * 1024); // what was still queued was given up
    EXPECT_EQ(disconnected.size(), 1);
}

TEST_F(LocalServerTest, SendReachesOneClientAndUnknownIdsAreIgnored) {
    auto client = connectClient();
    QStringList received;
    QObject::connect(client.get(), &QWebSocket::textMessageReceived,
                     [&](const QString& text) { received.append(text); });
    server->send("{\"hello\":1}", QUuid::createUuid());
    server->send("{\"hello\":2}", connected.first());
    ASSERT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.first(), "{\"hello\":2}");
}

TEST_F(LocalServerTest, ClientClosingIsReportedAsDisconnected) {
    auto client = connectClient();
    client->close();
    ASSERT_TRUE(test::waitUntil([&] { return disconnected.size() == 1; }));
    EXPECT_EQ(disconnected.first(), connected.first());
    server->send("late", connected.first()); // gone: nothing happens
}

TEST_F(LocalServerTest, AMessageOverSixteenMebibytesEndsTheConnection) {
    auto client = connectClient();
    client->sendBinaryMessage(QByteArray(LocalWebSocketServer::kMaxMessageBytes + 1, 'x'));
    ASSERT_TRUE(test::waitUntil([&] { return disconnected.size() == 1; }, 30s));
    EXPECT_TRUE(messages.isEmpty());
}

TEST(LocalServerStartTest, AnOccupiedPortIsReportedAsAnError) {
    Advertised advertised;
    LocalWebSocketServer first(0, std::make_unique<FakeAdvertiser>(advertised));
    ASSERT_EQ(first.start(), std::nullopt);
    LocalWebSocketServer second(first.serverPort());
    const auto error = second.start();
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
}

TEST_F(LocalServerTest, AMessageOfExactlySixteenMebibytesIsHandedOn) {
    auto client = connectClient();
    client->sendBinaryMessage(QByteArray(LocalWebSocketServer::kMaxMessageBytes, 'x'));
    ASSERT_TRUE(test::waitUntil([&] { return messages.size() == 1; }, 30s));
    EXPECT_EQ(messages.first().first.size(), LocalWebSocketServer::kMaxMessageBytes);
    EXPECT_TRUE(disconnected.isEmpty());
    EXPECT_EQ(client->state(), QAbstractSocket::ConnectedState);
}

TEST_F(LocalServerTest, AConnectionThatNeverUpgradesIsNeverReported) {
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, server->serverPort());
    ASSERT_TRUE(raw.waitForConnected(5000));
    raw.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n"); // no upgrade headers
    raw.flush();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    raw.abort();
    auto client = connectClient(); // the server still serves, and counts only this one
    clock.advance(40s);
    ASSERT_TRUE(test::waitUntil([&] { return disconnected.size() == 1; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(connected.size(), 1);
    EXPECT_EQ(disconnected, connected);
}

TEST_F(LocalServerTest, TellsThePeerAddressOfAConnection) {
    auto client = connectClient();
    const QHostAddress peer(server->peerAddress(connected.first()));
    EXPECT_TRUE(peer.isLoopback()) << server->peerAddress(connected.first()).toStdString();
    EXPECT_TRUE(server->hasConnection(connected.first()));
    EXPECT_EQ(server->peerAddress(QUuid::createUuid()), QString());
}
