// Strangers on the network against the built vantle-agent: silent and slow
// connections from many local addresses, and an agent short of descriptors,
// while a paired phone comes and goes.
#include "agent_process_test.h"
#include "support/pty_harness.h"
#include "support/raw_websocket_client.h"
#include "under_ptw.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>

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
        if (message.type != "session_list")
            return false;
        for (const auto& entry : message.payload.value("sessions").toArray())
            if (entry.toObject().value("workingDirectory").toString() == folder)
                return true;
        return false;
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
    ASSERT_TRUE(phone.connectTo(url(port), 5s));
    ASSERT_TRUE(phone.pair(*pairingCode()));
    EXPECT_TRUE(phone.waitFor("session_list", 10s));

    // Every stranger is closed within 11 s of its accept, dribbling or not.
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
        30s);
    ASSERT_TRUE(allClosed);
    for (const Stranger& s : strangers)
        EXPECT_LE(s.closedAt - s.connectingAt, 11'000);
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
        const auto list = phone.waitFor("session_list", 15s);
        ASSERT_TRUE(list);
        EXPECT_TRUE(lists(*list, folder)) << heartbeat;
    }
    phone.send("search_request", {{"query", "agent"}});
    const auto found = phone.waitFor("search_results", 20s);
    ::prlimit(pid, RLIMIT_NOFILE, &saved, nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->payload.value("query").toString(), "agent");
}
