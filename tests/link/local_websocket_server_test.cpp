#include "link/local_websocket_server.h"

#include "appinfo/device_info.h"
#include "runtime/clock.h"
#include "platform/descriptor_limit.h"
#include "platform/tcp_listener.h"
#include "support/coro_test.h"
#include "support/raw_websocket_client.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QWebSocket>
#include <gtest/gtest.h>

#include <thread>

#include <QElapsedTimer>

#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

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

    // A connected client; unless told otherwise, a phone the owner admitted
    // and that proved its key.
    std::unique_ptr<QWebSocket> connectClient(bool authenticated = true) {
        auto socket = std::make_unique<QWebSocket>();
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server->serverPort())));
        const auto before = connected.size();
        EXPECT_TRUE(test::waitUntil([&] {
            return socket->state() == QAbstractSocket::ConnectedState && connected.size() > before;
        }));
        if (authenticated && connected.size() > before) {
            server->markAuthenticated(connected.last(), QUuid::createUuid().toString());
            server->markKeyShown(connected.last());
        }
        return socket;
    }

    // A hand-written client from `from`, upgraded unless told otherwise.
    std::unique_ptr<test::RawWebSocketClient> connectStranger(const QString& from,
                                                              bool upgrade = true) {
        auto client = std::make_unique<test::RawWebSocketClient>();
        EXPECT_TRUE(client->connectTo(server->serverPort(), from));
        if (upgrade) {
            EXPECT_TRUE(client->sendUpgrade());
            EXPECT_TRUE(test::waitUntil([&] { return !client->answer().isEmpty(); }));
        }
        return client;
    }

    // A peer admitted by a device id, proven when asked: a client on this
    // thread that reads, or one written by hand from `idleFrom` that reads nothing.
    struct Peer {
        std::unique_ptr<QWebSocket> reader;
        std::unique_ptr<test::RawWebSocketClient> idle;
        QUuid id;
    };
    Peer connectPeer(bool reads, bool proven, const QString& idleFrom) {
        Peer peer;
        if (reads) {
            peer.reader = connectClient(false);
        } else {
            peer.idle = connectStranger(idleFrom);
            EXPECT_TRUE(test::waitUntil([&] { return !connected.isEmpty(); }));
        }
        if (connected.isEmpty())
            return peer;
        peer.id = connected.last();
        server->markAuthenticated(peer.id, QUuid::createUuid().toString());
        if (proven)
            server->markKeyShown(peer.id);
        return peer;
    }
    // Closes every connection and waits until each has ended. The reader
    // takes in what was queued before the close: the server's socket ends
    // with the test, not after it.
    void endPeer(const Peer& peer, const char* name) {
        server->dropAllConnections();
        ASSERT_TRUE(test::waitUntil([&] { return server->connectionCount() == 0; })) << name;
        if (peer.reader) {
            ASSERT_TRUE(test::waitUntil(
                [&] { return peer.reader->state() == QAbstractSocket::UnconnectedState; },
                std::chrono::seconds(60)))
                << name;
        }
        connected.clear();
    }

    // As many upgraded strangers as allowed from each of 127.0.0.2 up to `endHost`.
    std::vector<std::unique_ptr<test::RawWebSocketClient>> upgradedStrangers(int endHost) {
        std::vector<std::unique_ptr<test::RawWebSocketClient>> strangers;
        for (int host = 2; host < endHost; ++host) {
            for (int i = 0; i < LocalWebSocketServer::kMaxStrangersPerAddress; ++i)
                strangers.push_back(connectStranger(QStringLiteral("127.0.0.%1").arg(host)));
        }
        return strangers;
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
    EXPECT_EQ(advertised.name, DeviceInfo::machineName());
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
    // Bytes alone keep nothing alive; the owner's word that it took one does.
    EXPECT_EQ(connectedAt.msecsTo(*server->lastSeen(id)), 0);
    server->markKeyShown(id);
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
    server->markKeyShown(connected[1]); // the owner opened it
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
    // A phone's backlog, within its bound: a stranger's would be cut off at once.
    // What waits before the second send stays clear of the bound whatever
    // the kernel took of the first.
    server->markAuthenticated(connected.first(), QUuid::createUuid().toString());
    server->markKeyShown(connected.first());
    server->send(QByteArray(6 * 1024 * 1024, 'x'), connected.first());
    server->send(QByteArray(7 * 1024 * 1024, 'x'), connected.first());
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
    EXPECT_LT(received, 13 * 1024 * 1024); // what was still queued was given up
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

namespace {

// The process's resident set: now, and at its highest since the last reset.
qint64 residentKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace

TEST_F(LocalServerTest, StrangersPastTheLimitsMakeRoomAndPhonesNeverCount) {
    // Authenticated phones take no stranger's place, however many there are.
    std::vector<std::unique_ptr<QWebSocket>> phones;
    for (int i = 0; i < LocalWebSocketServer::kMaxStrangersPerAddress + 2; ++i)
        phones.push_back(connectClient());

    // Per address: upgraded or not, the ninth from 127.0.0.2 is closed at once.
    std::vector<std::unique_ptr<test::RawWebSocketClient>> strangers;
    for (int i = 0; i < LocalWebSocketServer::kMaxStrangersPerAddress; ++i)
        strangers.push_back(connectStranger(QStringLiteral("127.0.0.2"), i % 2 == 0));
    ASSERT_TRUE(test::waitUntil(
        [&] { return server->strangerCount() == LocalWebSocketServer::kMaxStrangersPerAddress; }));
    auto refused = connectStranger(QStringLiteral("127.0.0.2"), false);
    ASSERT_TRUE(test::waitUntil([&] { return refused->closedByServer(); }));
    for (auto& stranger : strangers)
        EXPECT_FALSE(stranger->closedByServer());

    // Overall: other addresses fill the remaining places, seven each, so that
    // 127.0.0.2 holds the most.
    for (int host = 3; server->strangerCount() < LocalWebSocketServer::kMaxStrangers; ++host) {
        const int before = server->strangerCount();
        const int room = std::min(LocalWebSocketServer::kMaxStrangersPerAddress - 1,
                                  LocalWebSocketServer::kMaxStrangers - before);
        for (int i = 0; i < room; ++i)
            strangers.push_back(connectStranger(QStringLiteral("127.0.0.%1").arg(host), false));
        ASSERT_TRUE(test::waitUntil([&] { return server->strangerCount() == before + room; }));
    }
    // Every stranger is younger than the shelter: a newcomer from an address
    // already holding one is refused.
    auto early = connectStranger(QStringLiteral("127.0.0.3"), false);
    ASSERT_TRUE(test::waitUntil([&] { return early->closedByServer(); }));
    // One from an address holding none is let in all the same: the oldest
    // stranger of the fullest address goes (the youngest, under churn, would
    // be the phone that has just come).
    auto newcomer = connectStranger(QStringLiteral("127.0.0.100"));
    ASSERT_TRUE(test::waitUntil([&] { return strangers[0]->closedByServer(); }));
    // Past the shelter any newcomer is let in: the oldest stranger of the
    // fullest addresses goes.
    clock.advance(LocalWebSocketServer::kStrangerShelter);
    auto later = connectStranger(QStringLiteral("127.0.0.100"));
    ASSERT_TRUE(test::waitUntil([&] { return strangers[1]->closedByServer(); }));
    for (auto* admitted : {newcomer.get(), later.get()}) {
        EXPECT_TRUE(admitted->answer().startsWith("HTTP/1.1 101"));
        EXPECT_FALSE(admitted->closedByServer());
    }
    EXPECT_EQ(server->strangerCount(), LocalWebSocketServer::kMaxStrangers);
    EXPECT_EQ(server->strangerCount(QHostAddress(QStringLiteral("127.0.0.2"))),
              LocalWebSocketServer::kMaxStrangersPerAddress - 2);
    for (size_t i = 2; i < strangers.size(); ++i)
        EXPECT_FALSE(strangers[i]->closedByServer()) << i;

    // The phones were never refused nor closed, and a phone still gets in.
    for (const auto& phone : phones)
        EXPECT_EQ(phone->state(), QAbstractSocket::ConnectedState);
    // While a stranger it took one more place of the fullest address.
    auto late = connectClient();
    EXPECT_EQ(late->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server->strangerCount(), LocalWebSocketServer::kMaxStrangers - 1);
}
// A phone whose handshake is held past the shelter while young strangers
// fill every place: those that showed nothing make room or are refused, and
// only a newcomer from an address holding none closes one that spoke.
TEST_F(LocalServerTest, AStormOfYoungStrangersCannotPushOutAPhoneMidHandshake) {
    // One phone has sent its handshake; another was admitted by its device
    // id and is in the middle of the key exchange.
    auto spoke = connectClient(false);
    const QUuid spokeId = connected.last();
    auto admitted = connectClient(false);
    server->markAuthenticated(connected.last(), QUuid::createUuid().toString());
    spoke->sendTextMessage(QStringLiteral("{\"type\":\"handshake\"}"));
    ASSERT_TRUE(test::waitUntil([&] { return messages.size() == 1; }));
    clock.advance(LocalWebSocketServer::kStrangerShelter);

    // Young silent strangers, two from each address, fill every other place.
    std::vector<std::unique_ptr<test::RawWebSocketClient>> storm;
    for (int i = 0; server->strangerCount() < LocalWebSocketServer::kMaxStrangers; ++i) {
        const int before = server->strangerCount();
        storm.push_back(connectStranger(QStringLiteral("127.0.1.%1").arg(2 + i / 2)));
        ASSERT_TRUE(test::waitUntil([&] { return server->strangerCount() == before + 1; }));
    }
    const auto stormClosed = [&] {
        return std::count_if(storm.begin(), storm.end(),
                             [](const auto& c) { return c->closedByServer(); });
    };

    // The storm's next from an address it holds: every silent one is young,
    // so it is refused.
    auto next = connectStranger(QStringLiteral("127.0.1.2"), false);
    ASSERT_TRUE(test::waitUntil([&] { return next->closedByServer() || !disconnected.isEmpty(); }));
    ASSERT_TRUE(disconnected.isEmpty()) << "a phone mid-handshake made room";
    // One from an address holding none takes the oldest silent one's place.
    auto fresh = connectStranger(QStringLiteral("127.0.2.2"));
    ASSERT_TRUE(test::waitUntil([&] { return stormClosed() == 1; }));
    EXPECT_TRUE(storm[0]->closedByServer());
    // Once the storm is past the shelter too, its oldest of an address
    // holding two makes room.
    clock.advance(LocalWebSocketServer::kStrangerShelter);
    auto later = connectStranger(QStringLiteral("127.0.1.2"));
    ASSERT_TRUE(test::waitUntil([&] { return storm[2]->closedByServer(); }));
    EXPECT_EQ(stormClosed(), 2);
    for (auto* client : {fresh.get(), later.get()})
        EXPECT_FALSE(client->closedByServer());
    EXPECT_EQ(spoke->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(admitted->state(), QAbstractSocket::ConnectedState);

    // A storm that speaks: the next of its own is refused, and a newcomer
    // from an address holding none still gets in, in place of the oldest
    // that spoke; one admitted by its device id goes only after every other.
    std::vector<test::RawWebSocketClient*> talking{fresh.get(), later.get()};
    for (const auto& client : storm) {
        if (!client->closedByServer())
            talking.push_back(client.get());
    }
    for (auto* client : talking)
        ASSERT_TRUE(client->sendAll(test::RawWebSocketClient::frame("{}")));
    ASSERT_TRUE(test::waitUntil([&] { return messages.size() == 1 + qsizetype(talking.size()); }));
    auto refused = connectStranger(QStringLiteral("127.0.1.3"), false);
    ASSERT_TRUE(test::waitUntil([&] { return refused->closedByServer(); }));
    auto newcomer = connectStranger(QStringLiteral("127.0.3.2"));
    ASSERT_TRUE(test::waitUntil([&] { return disconnected.contains(spokeId); }));
    EXPECT_EQ(admitted->state(), QAbstractSocket::ConnectedState);
    EXPECT_FALSE(newcomer->closedByServer());
    EXPECT_EQ(stormClosed(), 2);
    EXPECT_EQ(server->strangerCount(), LocalWebSocketServer::kMaxStrangers);
}

// Strangers are counted per IPv4 address, per address of a neighbour (link-local
// or on one of this machine's networks) and per /64 of any other IPv6 address.
TEST(LocalServerAddressTest, StrangersAreCountedPerIPv4AddressAndPerIPv6Network) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"127.0.0.2", "127.0.0.2", true},
        {"127.0.0.2", "127.0.0.3", false},
        {"127.0.0.2", "::ffff:127.0.0.2", true},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"2001:db8:7:7::1", "2001:db8:7:7::1", true},
        {"fe80::1", "fe80::2", false},
        {"fe80::1%lo", "fe80::1", true},
        {"fd00:1:2:3::10", "fd00:1:2:3::11", false},   // on this machine's network
        {"fd00:1:2:3::10", "fd00:1:2:3::10", true},
        {"fd00:1:2:4::10", "fd00:1:2:4::11", true},    // beside it: a /64 elsewhere
        {"2001:db8:1:2::1", "2001:db8:1:2::1%lo", true},
        {"::1", "127.0.0.1", false},
    };
    const QList<LocalWebSocketServer::Network> onLink{
        {QHostAddress(QStringLiteral("fd00:1:2:3::1")), 64},
        {QHostAddress(QStringLiteral("::1")), 128}};
    for (const Case& c : cases) {
        const QString a =
            LocalWebSocketServer::addressKey(QHostAddress(QString::fromLatin1(c.a)), onLink);
        const QString b =
            LocalWebSocketServer::addressKey(QHostAddress(QString::fromLatin1(c.b)), onLink);
        EXPECT_EQ(a == b, c.same) << c.a << " / " << c.b << ": " << a.toStdString() << " / "
                                  << b.toStdString();
    }
    // Without the machine's networks, its neighbours share one /64.
    EXPECT_EQ(LocalWebSocketServer::addressKey(QHostAddress(QStringLiteral("fd00:1:2:3::10"))),
              LocalWebSocketServer::addressKey(QHostAddress(QStringLiteral("fd00:1:2:3::11"))));
}

TEST_F(LocalServerTest, SilentAndDribblingStrangersAreClosedTenSecondsAfterTheirAccept) {
    // Addresses of eight silent connections, and 32 that send their upgrade
    // a byte at a time, as many as the server holds.
    std::vector<std::unique_ptr<test::RawWebSocketClient>> silent, dribbling;
    const int silentHosts = (LocalWebSocketServer::kMaxStrangers - 32) / 8;
    for (int host = 0; host < silentHosts; ++host) {
        for (int i = 0; i < LocalWebSocketServer::kMaxStrangersPerAddress; ++i)
            silent.push_back(connectStranger(
                QStringLiteral("127.0.%1.%2").arg(2 + host / 200).arg(2 + host % 200), false));
    }
    for (int i = 0; i < 32; ++i)
        dribbling.push_back(connectStranger(QStringLiteral("127.1.1.%1").arg(i / 8 + 2), false));
    ASSERT_TRUE(test::waitUntil(
        [&] { return server->strangerCount() == LocalWebSocketServer::kMaxStrangers; }));

    // Past the shelter the phone gets in at once and, authenticated, outlives
    // every stranger.
    clock.advance(LocalWebSocketServer::kStrangerShelter);
    auto phone = connectClient();
    ASSERT_EQ(phone->state(), QAbstractSocket::ConnectedState);

    const QByteArray upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
    for (int second = 2; second < 10; ++second) {
        for (auto& client : dribbling)
            client->sendAll(upgrade.mid(second - 2, 1));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        clock.advance(1s);
    }
    const auto allClosed = [](const auto& clients) {
        return std::all_of(clients.begin(), clients.end(),
                           [](const auto& c) { return c->closedByServer(); });
    };
    ASSERT_TRUE(test::waitUntil([&] { return allClosed(silent) && allClosed(dribbling); }));
    EXPECT_EQ(server->strangerCount(), 0);
    EXPECT_EQ(phone->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server->connectionCount(), 1);
}

// Every stranger's deadline is a sleep on the clock: one left waiting after
// its connection outlives a quit, and its frames are never freed.
TEST_F(LocalServerTest, AStrangersDeadlineEndsWhenItLeavesOrTheServerGoes) {
    const int idle = clock.pendingSleepers(); // the sweep's
    std::vector<std::unique_ptr<test::RawWebSocketClient>> leaving, staying;
    for (int i = 0; i < 3; ++i) {
        leaving.push_back(connectStranger(QStringLiteral("127.0.0.2")));
        staying.push_back(connectStranger(QStringLiteral("127.0.0.3")));
    }
    staying.push_back(connectStranger(QStringLiteral("127.0.0.3"), false)); // never upgrades
    ASSERT_TRUE(test::waitUntil([&] { return server->strangerCount() == 7; }));
    ASSERT_TRUE(test::waitUntil([&] { return connected.size() == 6; }));
    EXPECT_EQ(clock.pendingSleepers(), idle + 7);

    leaving.clear();
    ASSERT_TRUE(test::waitUntil([&] { return disconnected.size() == 3; }));
    EXPECT_EQ(clock.pendingSleepers(), idle + 4) << "the deadlines of those that left ended";

    server.reset();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(clock.pendingSleepers(), 0) << "nothing of the server still sleeps";
}

TEST_F(LocalServerTest, AStrangerThatReadsNoPongsIsClosedAndItsMemoryReturns) {
    // Pings are answered whether or not anyone reads the answers.
    const QByteArray pings = [] {
        QByteArray frames;
        for (int i = 0; i < 4 * 1024; ++i)
            frames += test::RawWebSocketClient::frame(QByteArray(125, 'p'), 0x9);
        return frames;
    }();
    auto strangers = upgradedStrangers(10);
    ASSERT_TRUE(test::waitUntil([&] { return connected.size() == int(strangers.size()); }));
    resetPeakResident();
    [[maybe_unused]] const qint64 before = residentKiB("VmRSS:"); // unread under the sanitizers
    std::vector<std::thread> senders;
    for (auto& stranger : strangers)
        senders.emplace_back([&pings, client = stranger.get()] {
            for (int round = 0; round < 8 && client->sendAll(pings); ++round) {
            }
        });
    const bool allClosed =
        test::waitUntil([&] { return disconnected.size() == int(strangers.size()); }, 30s);
    for (auto& sender : senders)
        sender.join();
    ASSERT_TRUE(allClosed) << disconnected.size() << " of " << strangers.size() << " closed";
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime keeps freed memory in quarantine and its shadow.
    EXPECT_LT(residentKiB("VmHWM:") - before, 20 * 1024);
#endif
    EXPECT_EQ(server->strangerCount(), 0);
}

// A device id travels in clear: connections admitted by it alone are held to
// the strangers' limits, and only those that proved the key count against the
// device's own.
TEST_F(LocalServerTest, AFifthProvenConnectionOfOneDeviceClosesTheOldestProvenOne) {
    struct Case {
        const char* name;
        QList<int> shown; // connections (by age) that sealed a message
        int closed;       // -1: none
    };
    const Case cases[] = {
        {"none shown", {}, -1},
        {"two shown", {1, 3}, -1},
        {"all shown", {0, 1, 2, 3}, 0},
        {"all shown, the oldest last", {1, 2, 3, 0}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<QWebSocket>> sockets;
        QList<QUuid> ids;
        const QString device = QUuid::createUuid().toString();
        for (int i = 0; i < LocalWebSocketServer::kMaxConnectionsPerDevice; ++i) {
            sockets.push_back(connectClient(false));
            ids.append(connected.last());
            server->markAuthenticated(ids.last(), device);
        }
        EXPECT_EQ(server->strangerCount(), LocalWebSocketServer::kMaxConnectionsPerDevice)
            << c.name;
        for (int shown : c.shown)
            server->markKeyShown(ids[shown]);
        // Another device's connection is no part of it.
        auto other = connectClient();
        sockets.push_back(connectClient(false));
        server->markAuthenticated(connected.last(), device);
        server->markKeyShown(connected.last());
        if (c.closed >= 0) {
            ASSERT_TRUE(test::waitUntil([&] {
                return sockets[c.closed]->state() == QAbstractSocket::UnconnectedState;
            })) << c.name;
            EXPECT_FALSE(server->hasConnection(ids[c.closed])) << c.name;
        } else {
            for (int i = 0; i < 20; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        for (size_t i = 0; i < sockets.size(); ++i) {
            if (int(i) != c.closed) {
                EXPECT_EQ(sockets[i]->state(), QAbstractSocket::ConnectedState) << c.name << i;
            }
        }
        EXPECT_EQ(other->state(), QAbstractSocket::ConnectedState) << c.name;
        server->dropAllConnections();
        ASSERT_TRUE(test::waitUntil([&] { return server->connectionCount() == 0; }));
        // The accepts of those that never proved come back with time.
        clock.advance(10s);
    }
}

TEST_F(LocalServerTest, AStrangerIsClosedTenSecondsAfterItsUpgradeWhateverItSends) {
    auto stranger = connectClient(false);
    auto phone = connectClient();
    const QUuid strangerId = connected.first();
    const QDateTime upgradedAt = *server->lastSeen(strangerId);
    for (int second = 1; second < 10; ++second) {
        clock.advance(1s);
        stranger->sendTextMessage(QStringLiteral("{\"type\":\"heartbeat\"}"));
        phone->sendTextMessage(QStringLiteral("{\"type\":\"heartbeat\"}"));
        ASSERT_TRUE(test::waitUntil([&] { return messages.size() == 2 * second; }));
    }
    EXPECT_EQ(*server->lastSeen(strangerId), upgradedAt)
        << "a stranger's messages keep nothing alive";
    EXPECT_TRUE(disconnected.isEmpty());
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return disconnected == QList<QUuid>{strangerId}; }));
    ASSERT_TRUE(
        test::waitUntil([&] { return stranger->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(phone->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server->strangerCount(), 0);
}

TEST_F(LocalServerTest, AStrangersLargeFrameClosesItsConnectionWithoutBeingHeld) {
    // Sent from threads out of one buffer, so that only the server's memory grows.
    const QByteArray frame = test::RawWebSocketClient::frame(QByteArray(1024 * 1024, 'x'));
    auto strangers = upgradedStrangers(6);
    ASSERT_TRUE(test::waitUntil([&] { return connected.size() == int(strangers.size()); }));
    resetPeakResident();
    const qint64 before = residentKiB("VmRSS:");
    std::vector<std::thread> senders;
    for (auto& stranger : strangers)
        senders.emplace_back([&frame, client = stranger.get()] { client->sendAll(frame); });
    const bool allClosed = test::waitUntil(
        [&] {
            return disconnected.size() == int(strangers.size()) &&
                   std::all_of(strangers.begin(), strangers.end(),
                               [](const auto& s) { return s->closedByServer(); });
        },
        30s);
    for (auto& sender : senders)
        sender.join();
    ASSERT_TRUE(allClosed);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_LT(residentKiB("VmHWM:") - before, 20 * 1024);

    // An authenticated phone still sends the full size.
    auto phone = connectClient();
    phone->sendBinaryMessage(QByteArray(1024 * 1024, 'y'));
    ASSERT_TRUE(test::waitUntil([&] { return messages.size() == 1; }));
}

TEST_F(LocalServerTest, AnUpgradeFromAWebPageIsRefused) {
    struct Case {
        const char* headers;
        const char* answer;
    };
    const Case cases[] = {
        {"", "HTTP/1.1 101"},
        {"Origin: https://evil.example\r\n", "HTTP/1.1 403"},
        {"Origin: null\r\n", "HTTP/1.1 403"},
    };
    for (const Case& c : cases) {
        test::RawWebSocketClient client;
        ASSERT_TRUE(client.connectTo(server->serverPort()));
        ASSERT_TRUE(client.sendUpgrade(c.headers));
        ASSERT_TRUE(test::waitUntil([&] { return !client.answer().isEmpty(); })) << c.headers;
        EXPECT_TRUE(client.answer().startsWith(c.answer)) << client.answer().constData();
    }
    EXPECT_EQ(connected.size(), 1);
}

// Qt stops accepting when an accept fails for want of a descriptor; the server
// stops already while only the reserve is left, and starts again a moment
// later, or as soon as one of its connections ends and the reserve is back.
TEST_F(LocalServerTest, AcceptingPausesWhileOnlyTheReserveIsFreeAndResumes) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open pipes: with no descriptor free they
    // take readable memory for unreadable and report a broken object.
    GTEST_SKIP() << "needs every descriptor, which the sanitizers' runtime uses too";
#endif
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    auto phone = connectClient();
    test::RawWebSocketClient first, second, third;
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    ASSERT_TRUE(third.open());

    // Lowers the soft limit until `count` descriptors are free.
    const auto leaveFree = [&](qint64 count) {
        struct rlimit current {};
        ::getrlimit(RLIMIT_NOFILE, &current);
        struct rlimit tight = saved;
        tight.rlim_cur = rlim_t(qint64(current.rlim_cur) - *freeDescriptors() + count);
        return ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    };
    // None free at all, and only the reserve: neither is taken.
    int accepted = 0;
    for (qint64 free : {qint64(0), TcpListener::kDescriptorReserve}) {
        ASSERT_TRUE(leaveFree(free));
        test::RawWebSocketClient& client = free == 0 ? first : third;
        ASSERT_TRUE(client.connectTo(server->serverPort()));
        bool paused = test::waitUntil([&] { return server->isAcceptPaused(); });
        ::setrlimit(RLIMIT_NOFILE, &saved);
        ASSERT_TRUE(paused) << free;
        EXPECT_EQ(server->strangerCount(), accepted) << free;
        clock.advance(LocalWebSocketServer::kAcceptRetry);
        ++accepted;
        ASSERT_TRUE(test::waitUntil([&] { return server->strangerCount() == accepted; })) << free;
        EXPECT_FALSE(server->isAcceptPaused());
    }

    ASSERT_TRUE(leaveFree(TcpListener::kDescriptorReserve));
    ASSERT_TRUE(second.connectTo(server->serverPort()));
    const bool paused = test::waitUntil([&] { return server->isAcceptPaused(); });
    phone->close();
    const bool resumed = test::waitUntil([&] { return server->strangerCount() == 3; });
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(paused);
    EXPECT_TRUE(resumed) << "accepting resumes when a connection ends";
    ASSERT_TRUE(second.sendUpgrade());
    EXPECT_TRUE(test::waitUntil([&] { return second.answer().startsWith("HTTP/1.1 101"); }));
}

TEST_F(LocalServerTest, EachAddressHasABurstOfAcceptsThenAFewASecond) {
    const QString from = QStringLiteral("127.0.3.2");
    // A burst, closed by the clients before the next.
    for (int i = 0; i < LocalWebSocketServer::kAcceptBurst; ++i) {
        auto client = connectStranger(from, false);
        ASSERT_TRUE(test::waitUntil([&] { return server->strangerCount() == 1; })) << i;
    }
    ASSERT_TRUE(test::waitUntil([&] { return server->strangerCount() == 0; }));
    auto tooSoon = connectStranger(from, false);
    ASSERT_TRUE(test::waitUntil([&] { return tooSoon->closedByServer(); }));
    // Another address is not held back.
    auto elsewhere = connectStranger(QStringLiteral("127.0.3.3"));
    EXPECT_TRUE(elsewhere->answer().startsWith("HTTP/1.1 101"));

    clock.advance(std::chrono::milliseconds(1000 / LocalWebSocketServer::kAcceptsPerSecond));
    auto later = connectStranger(from);
    EXPECT_TRUE(later->answer().startsWith("HTTP/1.1 101"));
    auto again = connectStranger(from, false);
    ASSERT_TRUE(test::waitUntil([&] { return again->closedByServer(); }));
}

// Admitted by a device id alone, a connection is still a stranger to the
// limits: counted, kept alive by nothing it sends, and closed once it has a
// stranger's backlog beyond its snapshot; a sealed message ends all that.
TEST_F(LocalServerTest, AConnectionAdmittedByItsDeviceIdIsAStrangerUntilItShowsItsKey) {
    auto proving = connectClient(false);
    const QUuid provingId = connected.last();
    auto silent = connectClient(false);
    const QUuid silentId = connected.last();
    const QString device = QUuid::createUuid().toString();
    server->markAuthenticated(provingId, device);
    server->markAuthenticated(silentId, device);
    EXPECT_EQ(server->strangerCount(), 2);
    EXPECT_EQ(server->strangerCount(QHostAddress(QStringLiteral("127.0.0.1"))), 2);

    // Past the authentication deadline both stay; their messages keep neither alive.
    for (int second = 0; second < 30; second += 10) {
        clock.advance(10s);
        proving->sendTextMessage(QStringLiteral("{\"type\":\"enc\"}"));
        silent->sendTextMessage(QStringLiteral("{\"type\":\"enc\"}"));
        ASSERT_TRUE(test::waitUntil([&] { return messages.size() == 2 + second / 5; }));
    }
    server->markKeyShown(provingId);
    EXPECT_EQ(server->strangerCount(), 1);
    clock.advance(10s); // 40 s since the admission
    ASSERT_TRUE(test::waitUntil([&] { return disconnected == QList<QUuid>{silentId}; }));
    EXPECT_EQ(proving->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server->strangerCount(), 0);
}

// What waits to be written to a connection is bounded by its state: a peer
// that reads nothing is closed once past it, one that reads keeps up.
TEST_F(LocalServerTest, APeerThatReadsNothingIsClosedPastItsBacklogBound) {
    struct Case {
        const char* name;
        bool proven;
        bool reads;
        qint64 bound;
    };
    const Case cases[] = {
        {"admitted, reads nothing", false, false, LocalWebSocketServer::kMaxAdmittedPendingBytes},
        {"proven, reads nothing", true, false, LocalWebSocketServer::kMaxPendingBytes},
        {"proven, reads", true, true, LocalWebSocketServer::kMaxPendingBytes},
    };
    const QByteArray chunk(64 * 1024, 'o');
    for (const Case& c : cases) {
        const Peer peer = connectPeer(c.reads, c.proven, QStringLiteral("127.0.4.2"));
        ASSERT_FALSE(peer.id.isNull()) << c.name;
        const QUuid id = peer.id;
        const auto& idle = peer.idle;
        // Output as a session streams it, turn by turn of the event loop. The
        // reading peer shares this thread, so it is sent to only while it
        // keeps up: how fast it reads here is not what is tested.
        qint64 sent = 0;
        const bool closed = test::waitUntil(
            [&] {
                for (int i = 0; i < 8 && server->hasConnection(id) &&
                                (!c.reads || server->bytesToWrite(id) < c.bound / 2);
                     ++i, sent += chunk.size())
                    server->send(chunk, id);
                return !server->hasConnection(id) || sent > 4 * c.bound + 64 * 1024 * 1024;
            },
            60s);
        EXPECT_EQ(closed && !server->hasConnection(id), !c.reads) << c.name << " sent " << sent;
        if (!c.reads) {
            // The kernel holds some; the server no more than its bound and a bite.
            EXPECT_LT(sent, c.bound + 16 * 1024 * 1024) << c.name;
            ASSERT_TRUE(test::waitUntil([&] { return idle->closedByServer(); })) << c.name;
        }
        ASSERT_NO_FATAL_FAILURE(endPeer(peer, c.name));
    }
}

// A phone that keeps talking but takes nothing of what waits for it is closed
// once it took nothing for the silence limit; one that reads stays. Its
// backlog stays below every bound here.
TEST_F(LocalServerTest, APeerThatTalksButTakesNothingForTheSilenceLimitIsClosed) {
    struct Case {
        const char* name;
        bool reads;
    };
    for (const Case& c : {Case{"takes nothing", false}, Case{"reads", true}}) {
        const Peer peer = connectPeer(c.reads, true, QStringLiteral("127.0.4.3"));
        ASSERT_FALSE(peer.id.isNull()) << c.name;
        const QUuid id = peer.id;
        const auto& idle = peer.idle;
        const auto& reader = peer.reader;
        const QByteArray chunk(64 * 1024, 'o');
        for (int i = 0; i < 96; ++i)
            server->send(chunk, id);
        if (c.reads) {
            ASSERT_TRUE(test::waitUntil([&] { return server->bytesToWrite(id) == 0; })) << c.name;
        } else {
            // What the kernel takes is written; the rest waits for the peer.
            qint64 before = -1;
            ASSERT_TRUE(test::waitUntil([&] {
                const qint64 now = server->bytesToWrite(id);
                return std::exchange(before, now) == now;
            }));
            ASSERT_GT(server->bytesToWrite(id), 0) << c.name;
        }
        // Every 10 s the phone sends a message, so it is never silent, and
        // the server sweeps (its own sweep runs as the clock moves, too).
        int seconds = 0;
        for (; seconds <= 50; seconds += 10) {
            const qsizetype before = messages.size();
            if (c.reads)
                reader->sendTextMessage(QStringLiteral("{\"type\":\"heartbeat\"}"));
            else
                idle->sendAll(test::RawWebSocketClient::frame("{}", 0x1));
            ASSERT_TRUE(test::waitUntil(
                [&] { return messages.size() > before || !server->hasConnection(id); }))
                << c.name;
            // As the owner does for each message that opened with the phone's key.
            server->markKeyShown(id);
            if (server->hasConnection(id))
                server->sweepStale();
            if (!server->hasConnection(id))
                break;
            clock.advance(10s);
        }
        if (c.reads) {
            EXPECT_TRUE(server->hasConnection(id)) << c.name;
        } else {
            // Seen waiting at once; closed at the first sweep more than 35 s later.
            EXPECT_EQ(seconds, 40) << c.name;
            EXPECT_FALSE(server->hasConnection(id)) << c.name;
            ASSERT_TRUE(test::waitUntil([&] { return idle->closedByServer(); })) << c.name;
        }
        ASSERT_NO_FATAL_FAILURE(endPeer(peer, c.name));
        messages.clear();
    }
}

namespace {

// This thread in a network namespace of its own for the life of the object,
// with loopback up and `addresses` (IPv6, /64) on it, so that one machine can
// be several hosts of one network.
class PrivateNetwork {
public:
    explicit PrivateNetwork(const QStringList& addresses) {
        home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home_ < 0 || ::unshare(CLONE_NEWNET) != 0) {
            problem_ = QStringLiteral("no network namespace: %1").arg(qt_error_string(errno));
            return;
        }
        entered_ = true;
        const int control = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq up{};
        std::strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
        bool done = control >= 0 && ::ioctl(control, SIOCGIFFLAGS, &up) == 0;
        up.ifr_flags = short(up.ifr_flags | IFF_UP);
        done = done && ::ioctl(control, SIOCSIFFLAGS, &up) == 0;
        // The kernel's in6_ifreq, whose header clashes with the C library's.
        struct {
            in6_addr ifr6_addr;
            std::uint32_t ifr6_prefixlen;
            int ifr6_ifindex;
        } added{};
        for (const QString& address : addresses) {
            added.ifr6_ifindex = int(::if_nametoindex("lo"));
            added.ifr6_prefixlen = 64;
            done = done &&
                   ::inet_pton(AF_INET6, address.toLatin1().constData(), &added.ifr6_addr) == 1 &&
                   ::ioctl(control, SIOCSIFADDR, &added) == 0;
        }
        if (!done)
            problem_ = QStringLiteral("addresses not set: %1").arg(qt_error_string(errno));
        if (control >= 0)
            ::close(control);
    }
    ~PrivateNetwork() {
        if (entered_)
            ::setns(home_, CLONE_NEWNET);
        if (home_ >= 0)
            ::close(home_);
    }
    const QString& problem() const { return problem_; }

private:
    int home_ = -1;
    bool entered_ = false;
    QString problem_;
};

} // namespace

// A host of the phone's own IPv6 network holding as many connections as it
// may, reconnecting each one closed, takes no place of the phone's: the
// phone's address is counted by itself, and gets in every time.
TEST(LocalServerNeighbourTest, AHostOfThePhonesNetworkCannotKeepThePhoneOut) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a network namespace needs root";
    const QString agentAddress = QStringLiteral("2001:db8:1:2::1");
    const QString phoneAddress = QStringLiteral("2001:db8:1:2::100");
    const QString neighbourAddress = QStringLiteral("2001:db8:1:2::200");
    PrivateNetwork network({agentAddress, phoneAddress, neighbourAddress});
    if (!network.problem().isEmpty())
        GTEST_SKIP() << network.problem().toStdString();
    ManualClock clock;
    ScopedClock useClock{clock};
    Advertised advertised;
    LocalWebSocketServer server(0, std::make_unique<FakeAdvertiser>(advertised));
    server.onLinkNetworks = [&] {
        return QList<LocalWebSocketServer::Network>{{QHostAddress(agentAddress), 64}};
    };
    QList<QUuid> connected;
    server.onClientConnected = [&](const QUuid& id) { connected.append(id); };
    ASSERT_EQ(server.start(), std::nullopt);

    std::vector<std::unique_ptr<test::RawWebSocketClient>> neighbour(12);
    const auto reconnect = [&] {
        for (auto& socket : neighbour) {
            if (socket && !socket->closedByServer())
                continue;
            socket = std::make_unique<test::RawWebSocketClient>();
            if (socket->connectTo(server.serverPort(), neighbourAddress))
                socket->sendUpgrade();
        }
    };
    reconnect();
    ASSERT_TRUE(test::waitUntil([&] {
        reconnect();
        return server.strangerCount(QHostAddress(neighbourAddress)) ==
               LocalWebSocketServer::kMaxStrangersPerAddress;
    }));

    int gotIn = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const qsizetype before = connected.size();
        test::RawWebSocketClient phone;
        const bool in = phone.connectTo(server.serverPort(), phoneAddress) && phone.sendUpgrade() &&
                        test::waitUntil([&] {
                            reconnect();
                            // The server counts it connected before its
                            // answer has reached the phone.
                            return (connected.size() > before && !phone.answer().isEmpty()) ||
                                   phone.closedByServer();
                        }) &&
                        !phone.closedByServer() && phone.answer().startsWith("HTTP/1.1 101");
        if (in)
            ++gotIn;
        server.dropAllConnections();
        // Each attempt is a new connection; time gives the accepts back.
        clock.advance(1s);
    }
    EXPECT_GE(gotIn, 9);
}
