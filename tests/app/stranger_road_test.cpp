// Strangers on the network against the built vantle-agent: silent and slow
// connections from many local addresses, and an agent short of descriptors,
// while a paired phone comes and goes.
#include "agent_process_test.h"
#include "link/local_websocket_server.h"
#include "support/pty_harness.h"
#include "support/raw_websocket_client.h"
#include "under_ptw.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include <sys/resource.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

const char* const kFakeClaude = R"(#!/usr/bin/python3
import os, sys, tty
tty.setraw(0)
os.write(1, b"fake agent ready\r\n")
while os.read(0, 4096):
    pass
)";

class StrangerRoadTest : public AgentProcessTest {
protected:
    QUrl url(quint16 port) const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)); }

    // Whether a "session_list" lists a session working in `folder`.
    static bool lists(const PhoneMessage& message, const QString& folder) {
        return listedIn(message, folder).has_value();
    }

    // The paired `device` connects ten times: in at least nine it is sent its
    // snapshot. How soon is a benchmark's question (bench/link).
    void expectGetsIn(quint16 port, const QUuid& device) {
        const auto code = pairingCode();
        ASSERT_TRUE(code);
        int in = 0;
        QStringList out;
        for (int attempt = 0; attempt < 10; ++attempt) {
            // Pacing, not a wait on a condition: one address is given two
            // accepts a second, and a phone known by its device id that sends
            // nothing sealed never gives its accept back. A slow attempt is
            // not made up for by a burst of the next ones.
            QElapsedTimer timer;
            timer.start();
            TestPhone phone(device);
            const char* missing = nullptr;
            if (!phone.connectTo(url(port), kWaitLimit))
                missing = "connection";
            else if (!phone.pair(*code))
                missing = "pairing";
            else if (!phone.waitFor("session_list", kWaitLimit))
                missing = "session list";
            if (missing)
                out << QStringLiteral("attempt %1: no %2 after %3 ms%4")
                           .arg(attempt)
                           .arg(QLatin1String(missing))
                           .arg(timer.elapsed())
                           .arg(phone.isConnected() ? "" : ", closed by the agent");
            else
                ++in;
            phone.close();
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::max<qint64>(0, 1000 - timer.elapsed())));
        }
        EXPECT_GE(in, 9) << out.join(", ").toStdString();
    }
};

struct Stranger {
    std::unique_ptr<RawWebSocketClient> client;
    qint64 connectingAt = 0; // ms on the test's timer, before its connect
    qint64 closedAt = -1;
};

} // namespace

TEST_F(StrangerRoadTest, SilentAndSlowStrangersNeitherKeepThePhoneOutNorStay) {
    const quint16 port = startAgent();
    ASSERT_NE(port, 0);
    QUuid device;
    {
        TestPhone phone;
        ASSERT_TRUE(pairWithAgent(phone, port));
        device = phone.deviceID();
    }

    // 16 addresses of 8 silent connections, then 32 that dribble their upgrade.
    QElapsedTimer timer;
    timer.start();
    std::vector<Stranger> strangers;
    const auto connect = [&](const QString& from) {
        Stranger stranger{std::make_unique<RawWebSocketClient>(), timer.elapsed()};
        ASSERT_TRUE(stranger.client->connectTo(port, from)) << from.toStdString();
        strangers.push_back(std::move(stranger));
    };
    for (int host = 2; host < 18; ++host)
        for (int i = 0; i < 8; ++i)
            connect(QStringLiteral("127.0.0.%1").arg(host));
    const size_t silent = strangers.size();
    for (int i = 0; i < 32; ++i)
        connect(QStringLiteral("127.0.1.%1").arg(2 + i / 8));

    // The paired phone gets in and is sent its snapshot.
    TestPhone phone(device);
    ASSERT_TRUE(phone.connectTo(url(port)));
    ASSERT_TRUE(phone.pair(*pairingCode()));
    EXPECT_TRUE(phone.waitFor("session_list"));

    // Every stranger is closed at its deadline for authenticating, dribbling
    // or not: well before a silent connection is swept, however busy the
    // machine (how soon after the deadline is the server test's question).
    const QByteArray upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n";
    qsizetype sent = 0;
    const bool allClosed = waitUntil(
        [&] {
            const qint64 now = timer.elapsed();
            const bool dribble = now / 1000 > sent && sent < upgrade.size();
            for (size_t i = 0; i < strangers.size(); ++i) {
                Stranger& s = strangers[i];
                if (s.closedAt < 0 && s.client->closedByServer())
                    s.closedAt = now;
                if (s.closedAt < 0 && dribble && i >= silent)
                    s.client->sendAll(upgrade.mid(sent, 1));
            }
            sent += dribble ? 1 : 0;
            return std::all_of(strangers.begin(), strangers.end(),
                               [](const Stranger& s) { return s.closedAt >= 0; });
        },
        std::chrono::milliseconds(LocalWebSocketServer::kSilenceLimitMs));
    ASSERT_TRUE(allClosed);
    for (const Stranger& s : strangers)
        EXPECT_LT(s.closedAt - s.connectingAt, LocalWebSocketServer::kSilenceLimitMs);
    EXPECT_TRUE(phone.isConnected());
}

// Short of descriptors, the agent stops taking connections before its own
// work fails: the session stays listed and search answers.
TEST_F(StrangerRoadTest, ShortOfDescriptorsSessionsStayListedAndSearchAnswers) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs every descriptor, which the sanitizers' runtime uses too";
#endif
    const quint16 port = startAgent();
    ASSERT_NE(port, 0);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString folder = QDir(work.path()).canonicalPath();
    const QString fake = writeFakeClaude(folder, kFakeClaude);
    PtyHarness terminal;
    ASSERT_TRUE(runUnderPtw(terminal, fake, folder, "fake agent ready")) << terminal.error();

    TestPhone phone;
    ASSERT_TRUE(pairWithAgent(phone, port));
    ASSERT_TRUE(waitForMessage(phone, [&](const PhoneMessage& m) { return lists(m, folder); }));

    // The agent may open 40 more descriptors: fewer than its reserve.
    const pid_t pid = pid_t(agent.processId());
    const qint64 open = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).count() - 2;
    struct rlimit saved {};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &saved), 0);
    struct rlimit tight = saved;
    tight.rlim_cur = rlim_t(open + 40);
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);

    std::vector<std::unique_ptr<RawWebSocketClient>> strangers;
    for (int i = 0; i < 60; ++i) {
        strangers.push_back(std::make_unique<RawWebSocketClient>());
        ASSERT_TRUE(strangers.back()->connectTo(port, QStringLiteral("127.0.2.%1").arg(2 + i / 8)));
    }
    // Four list heartbeats later (scans every 2 s meanwhile) it is still listed.
    for (int heartbeat = 0; heartbeat < 4; ++heartbeat) {
        const auto list = phone.waitFor("session_list");
        ASSERT_TRUE(list);
        EXPECT_TRUE(lists(*list, folder)) << heartbeat;
    }
    phone.send("search_request", {{"query", "agent"}});
    const auto found = phone.waitFor("search_results");
    ::prlimit(pid, RLIMIT_NOFILE, &saved, nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->payload.value("query").toString(), "agent");
}

namespace {

// Runs `pass` on a thread of its own until destroyed.
class StormThread {
public:
    explicit StormThread(std::function<void()> pass)
        : thread_([this, pass = std::move(pass)] {
              while (!stop_) {
                  pass();
                  // Load, not a wait on a condition: a pass a few milliseconds apart.
                  std::this_thread::sleep_for(2ms);
              }
          }) {}
    ~StormThread() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// One connection from each of `addresses`, made again as soon as the agent
// closes it, until it is destroyed.
class ReconnectingStorm {
public:
    ReconnectingStorm(quint16 port, QStringList addresses) : port_(port) {
        for (const QString& from : addresses)
            clients_.push_back({from, nullptr});
        thread_.emplace([this] { pass(); });
    }
    qint64 reconnects() const { return reconnects_; }

private:
    void pass() {
        for (auto& [from, client] : clients_) {
            if (client && !client->closedByServer())
                continue;
            client = std::make_unique<RawWebSocketClient>();
            if (client->connectTo(port_, from))
                client->sendUpgrade();
            ++reconnects_;
        }
    }

    quint16 port_;
    std::vector<std::pair<QString, std::unique_ptr<RawWebSocketClient>>> clients_;
    std::atomic<qint64> reconnects_ = 0;
    std::optional<StormThread> thread_; // last: it stops before the clients go
};

} // namespace

// Strangers from 200 addresses, each reconnecting the moment it is closed:
// the paired phone still gets in and is sent its snapshot.
TEST_F(StrangerRoadTest, AStormFromTwoHundredAddressesLeavesThePairedPhoneIn) {
    const quint16 port = startAgent();
    ASSERT_NE(port, 0);
    TestPhone paired;
    ASSERT_TRUE(pairWithAgent(paired, port));
    paired.close();
    QStringList addresses;
    for (int i = 0; i < 200; ++i)
        addresses << QStringLiteral("127.0.%1.%2").arg(10 + i / 100).arg(2 + i % 100);
    ReconnectingStorm storm(port, addresses);
    ASSERT_TRUE(waitUntil([&] { return storm.reconnects() >= 400; }, 30s));

    expectGetsIn(port, paired.deviceID());
}

namespace {

// Connections opened at a steady `perSecond` from `addresses` in turn, each
// address keeping its latest two, until destroyed.
class SteadyStorm {
public:
    SteadyStorm(quint16 port, QStringList addresses, int perSecond)
        : port_(port), addresses_(std::move(addresses)), perSecond_(perSecond),
          clients_(addresses_.size()) {
        timer_.start();
        thread_.emplace([this] { pass(); });
    }
    qint64 opened() const { return opened_; }

private:
    void pass() {
        // Catches up with the rate, however late this thread ran.
        while (opened_ < timer_.elapsed() * perSecond_ / 1000) {
            const qsizetype i = opened_ % addresses_.size();
            auto& kept = clients_[i];
            auto client = std::make_unique<RawWebSocketClient>();
            if (client->connectTo(port_, addresses_[i]))
                client->sendUpgrade();
            kept.second = std::move(kept.first);
            kept.first = std::move(client);
            ++opened_;
        }
    }

    quint16 port_;
    QStringList addresses_;
    int perSecond_;
    std::vector<std::pair<std::unique_ptr<RawWebSocketClient>, std::unique_ptr<RawWebSocketClient>>>
        clients_;
    QElapsedTimer timer_;
    std::atomic<qint64> opened_ = 0;
    std::optional<StormThread> thread_; // last: it stops before the clients go
};

} // namespace

// 250 addresses opening connections at a steady rate, so that every stranger
// is younger than the shelter: the paired phone, from an address holding
// none, still gets in and is sent its snapshot.
TEST_F(StrangerRoadTest, ASteadyStormOfYoungStrangersLeavesThePairedPhoneIn) {
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers, on two loaded cores, the agent falls behind the
    // storm's upgrades: the phone's own is not answered within the shelter,
    // and having shown nothing it is closed as one of the storm.
    GTEST_SKIP() << "the sanitizers slow the agent's upgrades below the storm's rate";
#endif
    const quint16 port = startAgent();
    ASSERT_NE(port, 0);
    TestPhone paired;
    ASSERT_TRUE(pairWithAgent(paired, port));
    paired.close();
    QStringList addresses;
    for (int i = 0; i < 250; ++i)
        addresses << QStringLiteral("127.0.%1.%2").arg(20 + i / 100).arg(2 + i % 100);
    // Each address opens one every 0.8 s and keeps two: every stranger is
    // closed 1.6 s after it opened, and 500 are open.
    SteadyStorm storm(port, addresses, 320);
    ASSERT_TRUE(waitUntil([&] { return storm.opened() >= 1000; }, 30s));

    expectGetsIn(port, paired.deviceID());
}

namespace {

const char* const kStreamingClaude = R"(#!/usr/bin/python3
import os, sys, time, tty
tty.setraw(0)
os.write(1, b"fake agent ready\r\n")
os.read(0, 16)
line = b"x" * 8000 + b"\r\n"
end = time.time() + 120
while time.time() < end:
    for _ in range(20):
        os.write(1, line)
    time.sleep(0.1)
)";

// The process's resident set: now, or at its highest since the last reset.
qint64 residentKiB(qint64 pid, const char* field = "VmRSS:") {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

bool resetPeakResident(qint64 pid) {
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// How many connections to `port` from 127.0.6.x the kernel holds
// established, whoever reads them: other tests' sessions, which the agent
// finds and connects to, leave this count alone.
int establishedFromReplays(quint16 port) {
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // sl local_address rem_address st ...; addresses in hex, an IPv4
            // one as its last eight digits, 127.0.6.x as "xx06007F".
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 4 || fields[3] != "01")
                continue;
            const QList<QByteArray> local = fields[1].split(':');
            const QByteArray remote = fields[2].split(':').value(0);
            if (local.size() == 2 && local[1].toUInt(nullptr, 16) == port && remote.size() >= 8 &&
                remote.right(6) == "06007F")
                ++count;
        }
    }
    return count;
}

} // namespace

// Connections admitted by a replayed device id that read nothing, while a
// session streams to the phones: none of it goes to them (they hold no key
// to seal it with), and the agent's memory does not grow by
// 30 MiB before the silence sweep closes them.
TEST_F(StrangerRoadTest, ConnectionsThatReadNothingAreClosedBeforeMemoryGrows) {
#if defined(__SANITIZE_ADDRESS__)
    // Its runtime keeps freed memory in quarantine, and the slowed agent
    // streams too little to fill a backlog before the silence sweep.
    GTEST_SKIP() << "measures the agent's memory and output rate, which the sanitizers change";
#endif
    const quint16 port = startAgent();
    ASSERT_NE(port, 0);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString folder = QDir(work.path()).canonicalPath();
    const QString fake = writeFakeClaude(folder, kStreamingClaude);
    PtyHarness terminal;
    ASSERT_TRUE(runUnderPtw(terminal, fake, folder, "fake agent ready")) << terminal.error();

    TestPhone phone;
    ASSERT_TRUE(pairWithAgent(phone, port));
    const auto listed =
        waitForMessage(phone, [&](const PhoneMessage& m) { return lists(m, folder); });
    ASSERT_TRUE(listed);
    const QString sessionID =
        listedIn(*listed, folder).value_or(QJsonObject()).value("id").toString();
    ASSERT_FALSE(sessionID.isEmpty());

    // Three connections hand over the phone's device id, which travels in
    // clear, and read nothing from then on.
    const QByteArray handshake = RawWebSocketClient::frame(
        TestPhone::envelopeFor(QStringLiteral("handshake"),
                               QJsonDocument(phone.handshakePayload(std::nullopt)).toJson()),
        0x1);
    std::vector<std::unique_ptr<RawWebSocketClient>> replays;
    for (int i = 0; i < 3; ++i) {
        replays.push_back(std::make_unique<RawWebSocketClient>());
        ASSERT_TRUE(replays.back()->connectTo(port, QStringLiteral("127.0.6.%1").arg(2 + i)));
        ASSERT_TRUE(replays.back()->sendUpgrade());
        ASSERT_TRUE(waitUntil([&] { return !replays.back()->answer().isEmpty(); }));
        ASSERT_TRUE(replays.back()->sendAll(handshake));
    }
    const qint64 pid = agent.processId();
    // Read without reading them: their end shows in the kernel's table.
    ASSERT_EQ(establishedFromReplays(port), 3);
    phone.send("history_request", {{"sessionID", sessionID}, {"maxLines", 10}});
    ASSERT_TRUE(phone.waitFor("output_chunk"));
    ASSERT_TRUE(terminal.write("go\r"));

    // About 1.6 MB/s of output. While the phone takes in 8 MiB of it (a
    // connection sent it would have passed its bound several times over) the
    // agent's memory stays; then the sweep closes the silent connections,
    // after 35 s, while the phone keeps itself alive.
    const qint64 before = residentKiB(pid);
    qint64 highest = before;
    qint64 taken = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            terminal.drain(1 << 20);
            while (const auto message = phone.next(0ms))
                taken += message->payloadBytes.size();
            highest = std::max(highest, residentKiB(pid));
            return taken >= 8 * 1024 * 1024;
        },
        60s));
    EXPECT_LT(highest - before, 30 * 1024) << "KiB";
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    const bool closed = waitUntil(
        [&] {
            terminal.drain(1 << 20);
            while (phone.next(0ms)) {
            }
            if (sinceBeat.elapsed() > 5000) {
                phone.send("heartbeat", {});
                sinceBeat.restart();
            }
            return establishedFromReplays(port) == 0;
        },
        90s);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(phone.isConnected());
    for (const auto& replay : replays)
        EXPECT_TRUE(waitUntil([&] { return replay->closedByServer(); }));
}

// A device id travels in clear: 64 connections that name the paired phone's
// (8 addresses, 8 each) and then each send a 15 MiB frame are closed without
// the agent holding the frames; the phone stays in.
TEST_F(StrangerRoadTest, ConnectionsAdmittedByADeviceIdAloneHoldNoLargeFrames) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "measures the agent's memory, which the sanitizers change";
#endif
    const quint16 port = startAgent();
    ASSERT_NE(port, 0);
    TestPhone phone;
    ASSERT_TRUE(pairWithAgent(phone, port));

    const QByteArray handshake = RawWebSocketClient::frame(
        TestPhone::envelopeFor(QStringLiteral("handshake"),
                               QJsonDocument(phone.handshakePayload(std::nullopt)).toJson()),
        0x1);
    std::vector<std::unique_ptr<RawWebSocketClient>> replays;
    for (int i = 0; i < 64; ++i) {
        auto replay = std::make_unique<RawWebSocketClient>();
        ASSERT_TRUE(replay->connectTo(port, QStringLiteral("127.0.7.%1").arg(2 + i / 8)));
        ASSERT_TRUE(replay->sendUpgrade());
        ASSERT_TRUE(waitUntil([&] { return !replay->answer().isEmpty(); })) << i;
        ASSERT_TRUE(replay->sendAll(handshake));
        replays.push_back(std::move(replay));
    }
    // Each is admitted: the key exchange is its answer.
    for (size_t i = 0; i < replays.size(); ++i) {
        ASSERT_TRUE(waitUntil([&] {
            for (const QByteArray& message : replays[i]->messages())
                if (message.contains("key_exchange"))
                    return true;
            return false;
        })) << i;
    }

    // Sent from threads out of one buffer, so that only the agent's memory grows.
    const qint64 pid = agent.processId();
    const QByteArray frame = RawWebSocketClient::frame(QByteArray(15 * 1024 * 1024, 'x'));
    ASSERT_TRUE(resetPeakResident(pid));
    const qint64 before = residentKiB(pid);
    std::vector<std::thread> senders;
    for (auto& replay : replays)
        senders.emplace_back([&frame, client = replay.get()] { client->sendAll(frame); });
    for (auto& sender : senders)
        sender.join();
    for (size_t i = 0; i < replays.size(); ++i)
        EXPECT_TRUE(waitUntil([&] { return replays[i]->closedByServer(); })) << i;
    EXPECT_LT(residentKiB(pid, "VmHWM:") - before, 50 * 1024) << "KiB";
    EXPECT_TRUE(phone.isConnected());
}
