#include "terminals/output_forwarding.h"

#include "support/coro_test.h"
#include "support/fake_ptw.h"
#include "support/temp_home.h"
#include "terminal_test_support.h"
#include "terminals/terminal_manager.h"

#include <QSet>

#include <thread>

namespace vantle {
namespace {

using test::FakePtw;
using test::makeSession;
using test::runTask;
using test::waitUntil;

// Records what would leave for the phones.
class RecordingSink : public OutputSink {
public:
    struct Sent {
        QUuid client;
        OutputChunk chunk;
    };
    QCoro::Task<void> sendChunk(QUuid toClient, OutputChunk chunk) override {
        sent.push_back({toClient, chunk});
        co_return;
    }
    void broadcastChunk(OutputChunk chunk, bool skipRelay) override {
        broadcast.push_back(chunk);
        skippedRelay.push_back(skipRelay);
    }
    QByteArray broadcastBytes() const {
        QByteArray all;
        for (const auto& chunk : broadcast)
            all += chunk.data;
        return all;
    }
    std::vector<Sent> sent;
    std::vector<OutputChunk> broadcast;
    std::vector<bool> skippedRelay;
};

class OutputForwardingTest : public test::TempHomeTest {
protected:
    OutputForwardingTest()
        : ptw(home.file("ptw.sock").toStdString()),
          session(makeSession(ProcessKind::claudeCode("w"),
                              TerminalHost::ptw(home.file("ptw.sock"), QString()))),
          forwarding(
              manager, sink,
              [this](const QUuid& id) { return id == session->id() ? session.get() : nullptr; },
              {[this](const QUuid& id) { return live.contains(id); },
               [this](const QUuid& id) { live.insert(id); }}) {}

    void requestHistory(qint64 maxLines, QUuid client) {
        ASSERT_TRUE(runTask(forwarding.handleHistoryRequest({session->id(), maxLines}, client)));
    }
    PTYSession* pty() { return manager.session(session->id()); }

    FakePtw ptw;
    std::unique_ptr<AgentSession> session;
    TerminalManager manager;
    RecordingSink sink;
    QSet<QUuid> live;
    OutputForwarding forwarding;
    const QUuid phone = QUuid::createUuid();
};

TEST_F(OutputForwardingTest, ReplaysToTheAskerThenBroadcastsLiveOutput) {
    // Output before anyone asked: kept, not broadcast.
    ASSERT_TRUE(runTask(manager.ensureSession(*session, forwarding.outputForwarder())));
    for (const char* line : {"one\r\n", "two\r\n", "three\r\n"}) {
        ptw.print(line);
        const qint64 before = pty()->scrollback().count();
        ASSERT_TRUE(waitUntil([&] { return pty()->scrollback().count() > before; }));
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink.broadcast.empty());

    requestHistory(2, phone);
    ASSERT_EQ(sink.sent.size(), 2u);
    EXPECT_EQ(sink.sent[0].client, phone);
    EXPECT_EQ(sink.sent[0].chunk.sequence, 2u);
    EXPECT_EQ(sink.sent[0].chunk.data, "two\r\n");
    EXPECT_EQ(sink.sent[1].chunk.sequence, 3u);
    EXPECT_TRUE(live.contains(session->id()));

    ptw.print("four\r\n");
    ASSERT_TRUE(waitUntil([&] { return !sink.broadcast.empty(); }));
    EXPECT_EQ(sink.broadcast[0].data, "four\r\n");
    EXPECT_EQ(sink.broadcast[0].sequence, 4u);
    EXPECT_EQ(sink.skippedRelay, std::vector<bool>{true}) << "live output never goes to the relay";
    EXPECT_EQ(sink.sent.size(), 2u) << "live output is broadcast, not sent to the asker alone";

    // A larger limit than what is stored replays everything, oldest first.
    const QUuid other = QUuid::createUuid();
    requestHistory(50, other);
    ASSERT_EQ(sink.sent.size(), 6u);
    for (size_t i = 2; i < 6; ++i) {
        EXPECT_EQ(sink.sent[i].client, other);
        EXPECT_EQ(sink.sent[i].chunk.sequence, i - 1);
    }
}

// A polled terminal emits its notice live while the request starts it: the
// phone gets that sequence once, live, and not again in the replay.
TEST_F(OutputForwardingTest, ASequenceEmittedWhileAttachingReachesThePhoneOnce) {
    session = makeSession(ProcessKind::terminal("ghostty", "/dev/pts/999"), std::nullopt);
    requestHistory(50, phone);
    QCoreApplication::processEvents();
    ASSERT_TRUE(pty());
    ASSERT_EQ(pty()->sequence(), 1u);
    int copies = 0;
    for (const auto& sent : sink.sent)
        copies += sent.chunk.sequence == 1 ? 1 : 0;
    for (const auto& chunk : sink.broadcast)
        copies += chunk.sequence == 1 ? 1 : 0;
    EXPECT_EQ(copies, 1);
    manager.removeSession(session->id());
}

// A session found before its wrapper's manifest reads from elsewhere until
// the wrapper is known; the mirror that takes its place numbers on, so a
// number a phone holds never stands for another chunk.
TEST_F(OutputForwardingTest, ATerminalThatTakesAnothersPlaceNumbersOn) {
    const std::optional<TerminalHost> wrapper = session->host();
    session = makeSession(ProcessKind::terminal("ghostty", "/dev/pts/999"), std::nullopt);
    requestHistory(50, phone);
    ASSERT_TRUE(pty());
    ASSERT_TRUE(waitUntil([&] { return sink.broadcast.size() == 1; }));
    EXPECT_EQ(sink.broadcast[0].sequence, 1u);

    session->setHost(wrapper);
    requestHistory(50, phone);
    ASSERT_TRUE(pty() && pty()->host() == wrapper);
    ASSERT_TRUE(waitUntil([&] { return ptw.clientCount() == 1; }));
    ptw.print("mirrored\r\n");
    ASSERT_TRUE(waitUntil([&] { return sink.broadcast.size() == 2; }));
    EXPECT_EQ(sink.broadcast[1].sequence, 2u);
    EXPECT_EQ(sink.broadcast[1].data, "mirrored\r\n");
    EXPECT_TRUE(sink.sent.empty()) << "what the phone gets live is not replayed to it";
    manager.removeSession(session->id());
}

TEST_F(OutputForwardingTest, ZeroLimitStartsTheSessionAndReplaysNothing) {
    for (qint64 limit : {0, -3}) {
        requestHistory(limit, phone);
        EXPECT_TRUE(sink.sent.empty());
    }
    EXPECT_NE(pty(), nullptr);
    EXPECT_TRUE(live.contains(session->id()));
    ptw.print("live\r\n");
    ASSERT_TRUE(waitUntil([&] { return sink.broadcastBytes() == "live\r\n"; }));
}

TEST_F(OutputForwardingTest, UnknownSessionGetsNothingAndChangesNothing) {
    ASSERT_TRUE(runTask(forwarding.handleHistoryRequest({QUuid::createUuid(), 10}, phone)));
    EXPECT_TRUE(sink.sent.empty());
    EXPECT_TRUE(live.isEmpty());
    EXPECT_TRUE(manager.ptySessions().isEmpty());
}

TEST_F(OutputForwardingTest, ForwarderDropsChunksOnceForwardingIsGone) {
    auto owned = std::make_unique<OutputForwarding>(
        manager, sink, [](const QUuid&) { return nullptr; },
        OutputForwarding::LiveSessions{[](const QUuid&) { return true; }, [](const QUuid&) {}});
    const auto forwarder = owned->outputForwarder();
    OutputChunk chunk;
    chunk.data = "a";
    // Made on the forwarding's own thread: out at once.
    forwarder(chunk);
    EXPECT_EQ(sink.broadcast.size(), 1u);
    // Made on another thread: queued, and dropped when the forwarding goes first.
    chunk.data = "b";
    std::thread([&] { forwarder(chunk); }).join();
    owned.reset();
    forwarder(chunk);
    QCoreApplication::processEvents();
    EXPECT_EQ(sink.broadcast.size(), 1u);
}

TEST_F(OutputForwardingTest, ASessionAskedForIsFreedWhenRemoved) {
    ptw.print("one\r\n");
    requestHistory(10, phone);
    const std::weak_ptr<PTYSession> held = manager.ptySessions().value(session->id());
    ASSERT_FALSE(held.expired());
    ASSERT_TRUE(waitUntil([&] { return ptw.clientCount() == 1; }));
    manager.removeSession(session->id());
    EXPECT_TRUE(waitUntil([&] { return held.expired(); }));
}

} // namespace
} // namespace vantle
