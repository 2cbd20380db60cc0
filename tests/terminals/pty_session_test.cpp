#include "terminals/terminal_manager.h"

#include "platform/pty.h"
#include "platform/unix_socket.h"
#include "support/coro_test.h"
#include "support/fake_ptw.h"
#include "support/planted_files.h"
#include "support/temp_home.h"
#include "terminal_test_support.h"
#include "terminals/screen_limits.h"
#include "terminals/terminal_hosts.h"
#include "terminals/terminal_tools.h"

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace vantle {
namespace {

using test::ChunkLog;
using test::FakePtw;
using test::makeSession;
using test::runTask;
using test::waitUntil;

class PTYSessionTest : public test::TempHomeTest {
protected:
    QString socketPath() { return home.file("ptw.sock"); }
    std::unique_ptr<AgentSession> ptwSession(const FakePtw& ptw) {
        return makeSession(ProcessKind::claudeCode("w"),
                           TerminalHost::ptw(socketPath(), QString::fromStdString(ptw.ttyPath())));
    }
    TerminalManager manager;
};

TEST_F(PTYSessionTest, PtwOutputReachesTheRingInOrderNumberedFromOne) {
    FakePtw ptw(socketPath().toStdString());
    ptw.print("replayed\r\n");
    ASSERT_TRUE(waitUntil([&] { return ptw.keptBytes() > 0; }));
    auto session = ptwSession(ptw);
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    PTYSession* pty = manager.session(session->id());
    ASSERT_NE(pty, nullptr);

    QByteArray expected = "replayed\r\n";
    for (int i = 0; i < 200; ++i) {
        const std::string line = "line " + std::to_string(i) + "\r\n";
        ptw.print(line);
        expected += QByteArray::fromStdString(line);
    }
    ASSERT_TRUE(waitUntil([&] { return log.joined().size() >= expected.size(); }));
    EXPECT_EQ(log.joined(), expected);

    const auto stored = pty->scrollback().last(100000);
    ASSERT_EQ(stored.size(), log.chunks.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].sequence, i + 1);
        EXPECT_EQ(stored[i].sessionID, session->id());
        EXPECT_EQ(stored[i].stream, OutputChunk::StreamKind::stdout);
        EXPECT_EQ(log.chunks[i].sequence, i + 1);
    }
    EXPECT_GT(pty->lastOutputAt(), AgentSession::distantPast());
    EXPECT_EQ(pty->screen().rowText(pty->screen().rows() - 2), "line 199");
}

TEST_F(PTYSessionTest, PtwScreenTakesTheTtySizeBeforeConnecting) {
    FakePtw ptw(socketPath().toStdString());
    ptw.setWindowSize(200, 50);
    auto session = ptwSession(ptw);
    ASSERT_TRUE(runTask(manager.ensureSession(*session, nullptr)));
    PTYSession* pty = manager.session(session->id());
    EXPECT_EQ(pty->screen().cols(), 200);
    EXPECT_EQ(pty->screen().rows(), 50);

    // A tty that reports no rows leaves the default size.
    FakePtw zero(home.file("zero.sock").toStdString());
    zero.setWindowSize(80, 0);
    auto other = makeSession(
        ProcessKind::codex("w"),
        TerminalHost::ptw(home.file("zero.sock"), QString::fromStdString(zero.ttyPath())));
    ASSERT_TRUE(runTask(manager.ensureSession(*other, nullptr)));
    EXPECT_EQ(manager.session(other->id())->screen().cols(), 120);
    EXPECT_EQ(manager.session(other->id())->screen().rows(), 40);
}

TEST_F(PTYSessionTest, WindowSizeReadsBareNamesAndPaths) {
    FakePtw ptw(socketPath().toStdString());
    ptw.setWindowSize(91, 27);
    const QString path = QString::fromStdString(ptw.ttyPath());
    ASSERT_TRUE(path.startsWith("/dev/"));
    EXPECT_EQ(PTYSession::windowSize(path), (WindowSize{91, 27}));
    EXPECT_EQ(PTYSession::windowSize(path.mid(5)), (WindowSize{91, 27}));
    EXPECT_FALSE(PTYSession::windowSize("pts/does-not-exist"));
}

// After stop() the reader thread is gone: a descriptor that reuses the closed
// number is not read by anyone.
TEST_F(PTYSessionTest, StopClosesTheMirrorWithoutReadingAClosedDescriptor) {
    FakePtw ptw(socketPath().toStdString());
    auto session = ptwSession(ptw);
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    PTYSession* pty = manager.session(session->id());
    ASSERT_TRUE(waitUntil([&] { return ptw.clientCount() == 1; }));
    const int oldFd = test::ptwFD(*pty);
    ASSERT_GE(oldFd, 0);
    ptw.print("before\r\n");
    ASSERT_TRUE(waitUntil([&] { return log.joined() == "before\r\n"; }));

    pty->stop();
    EXPECT_EQ(test::ptwFD(*pty), -1);
    EXPECT_FALSE(test::mirrorReading(*pty));
    EXPECT_TRUE(waitUntil([&] { return ptw.clientCount() == 0; })) << "the wrapper saw us go";

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    if (fds[0] != oldFd) {
        ASSERT_EQ(::dup2(fds[0], oldFd), oldFd);
        ::close(fds[0]);
        fds[0] = oldFd;
    }
    ASSERT_EQ(::write(fds[1], "zz", 2), 2);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buffer[8];
    EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 2) << "nobody else read the new descriptor";
    ::close(fds[0]);
    ::close(fds[1]);

    pty->stop(); // twice does no harm
    ptw.print("after\r\n");
    QCoreApplication::processEvents();
    EXPECT_EQ(log.joined(), "before\r\n");
    EXPECT_EQ(pty->scrollback().count(), 1);
}

TEST_F(PTYSessionTest, ScrollbackHoldsABoundedNumberOfBytesInALongFlood) {
    auto session = makeSession(ProcessKind::claudeCode("w"), std::nullopt);
    qint64 handed = 0;
    PTYSession pty(
        *session, terminalHost(session->host(), session->kind()),
        [&](const OutputChunk&) { ++handed; }, TerminalTools{});
    const QByteArray block(screen_limits::kMostChunkBytes, 'x');
    const qint64 blocks = PTYSession::kScrollbackBytes / block.size() + 50;
    pty.appendBackfill("backfilled\n");
    for (qint64 i = 0; i < blocks; ++i)
        pty.ingest(block);

    // Every chunk went live; the scrollback kept the newest that fit, in order.
    EXPECT_EQ(handed, blocks);
    EXPECT_LE(pty.scrollbackBytes(), PTYSession::kScrollbackBytes);
    const auto kept = pty.scrollback().last(PTYSession::kScrollbackCapacity);
    ASSERT_EQ(qint64(kept.size()), PTYSession::kScrollbackBytes / block.size());
    qint64 bytes = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].sequence, quint64(blocks + 1 - qint64(kept.size()) + qint64(i) + 1));
        bytes += kept[i].data.size();
    }
    EXPECT_EQ(bytes, pty.scrollbackBytes());

    // Small chunks fill it up to its count again, as before.
    for (qint64 i = 0; i < PTYSession::kScrollbackCapacity; ++i)
        pty.ingest("line\n");
    EXPECT_EQ(pty.scrollback().count(), PTYSession::kScrollbackCapacity);
    EXPECT_EQ(pty.scrollbackBytes(), PTYSession::kScrollbackCapacity * 5);
    EXPECT_EQ(pty.scrollback().last(1)[0].sequence, pty.sequence());
}

TEST_F(PTYSessionTest, OwnPseudoTerminalCarriesInputOutputAndSize) {
    auto session = makeSession(ProcessKind::shell("/bin/zsh"), std::nullopt);
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    PTYSession* pty = manager.session(session->id());
    ASSERT_GE(test::masterFD(*pty), 0);
    ASSERT_GE(test::slaveFD(*pty), 0);
    EXPECT_TRUE(::fcntl(test::masterFD(*pty), F_GETFL) & O_NONBLOCK);

    // The program side, as a test reader in raw mode.
    const int slave =
        ::open(test::slavePath(*pty).toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);

    const auto sent = runTask(pty->send(QByteArray("ab\x1b[A\r", 6)));
    EXPECT_EQ(sent, true);
    QByteArray received;
    ASSERT_TRUE(waitUntil([&] {
        char buffer[64];
        const ssize_t n = ::read(slave, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, n);
        return received.size() >= 6;
    }));
    EXPECT_EQ(received, QByteArray("ab\x1b[A\r", 6));

    ASSERT_EQ(::write(slave, "program says hi", 15), 15);
    ASSERT_TRUE(waitUntil([&] { return log.joined() == "program says hi"; }));
    EXPECT_EQ(pty->screen().rowText(0), "program says hi");

    EXPECT_EQ(runTask(pty->resize(100, 30)), true);
    EXPECT_EQ(Pty::windowSize(test::slavePath(*pty)), (WindowSize{100, 30}));
    EXPECT_EQ(pty->screen().cols(), 100);
    EXPECT_EQ(pty->screen().rowText(0), "program says hi");

    // Sizes past any display are the largest screen's, for the terminal too.
    EXPECT_EQ(runTask(pty->resize(70000, 65535)), true);
    EXPECT_EQ(Pty::windowSize(test::slavePath(*pty)),
              (WindowSize{screen_limits::kMostCols, screen_limits::kMostRows}));
    EXPECT_EQ(pty->screen().cols(), screen_limits::kMostCols);
    EXPECT_EQ(pty->screen().rows(), screen_limits::kMostRows);
    EXPECT_EQ(pty->screen().rowText(0), "program says hi");
    ::close(slave);

    manager.removeSession(session->id());
    EXPECT_EQ(manager.session(session->id()), nullptr);
}

TEST_F(PTYSessionTest, SessionWithoutSourceOnlyResizesItsScreen) {
    auto session = makeSession(ProcessKind::unknown(), std::nullopt);
    ASSERT_TRUE(runTask(manager.ensureSession(*session, nullptr)));
    PTYSession* pty = manager.session(session->id());
    EXPECT_EQ(runTask(pty->send("text\r")), false);
    EXPECT_EQ(runTask(pty->resize(80, 20)), true);
    EXPECT_EQ(pty->screen().cols(), 80);
    EXPECT_EQ(pty->screen().rows(), 20);
    EXPECT_EQ(pty->source(), nullptr);
}

TEST_F(PTYSessionTest, ManagerKeepsOneSessionAndItsFirstCallback) {
    FakePtw ptw(socketPath().toStdString());
    auto session = ptwSession(ptw);
    ChunkLog first;
    ChunkLog second;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, first.callback())));
    PTYSession* pty = manager.session(session->id());
    ASSERT_TRUE(runTask(manager.ensureSession(*session, second.callback())));
    EXPECT_EQ(manager.session(session->id()), pty);
    EXPECT_EQ(manager.ptySessions().size(), 1);

    ptw.print("x");
    ASSERT_TRUE(waitUntil([&] { return first.chunks.size() == 1; }));
    EXPECT_TRUE(second.chunks.empty());

    manager.removeSession(QUuid::createUuid()); // unknown: nothing changes
    EXPECT_EQ(manager.ptySessions().size(), 1);

    // A new PTY session for the same id numbers from 1 again; two sessions
    // number independently.
    manager.removeSession(session->id());
    ptw.print("y");
    ASSERT_TRUE(waitUntil([&] { return ptw.keptBytes() == 2; }));
    ChunkLog again;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, again.callback())));
    FakePtw otherPtw(home.file("other.sock").toStdString());
    auto other =
        makeSession(ProcessKind::codex("w"), TerminalHost::ptw(home.file("other.sock"), QString()));
    ChunkLog otherLog;
    ASSERT_TRUE(runTask(manager.ensureSession(*other, otherLog.callback())));
    otherPtw.print("z");
    ASSERT_TRUE(waitUntil([&] { return !again.chunks.empty() && !otherLog.chunks.empty(); }));
    EXPECT_EQ(again.chunks.front().sequence, 1u);
    EXPECT_EQ(again.chunks.front().data, "xy") << "the replay of the kept output";
    EXPECT_EQ(otherLog.chunks.front().sequence, 1u);
}

} // namespace
} // namespace vantle

namespace vantle {
namespace {

// A wrapper's socket whose file is ours but whose listener runs as another
// user: bound here, listened on and served by a child that gave up root. It
// writes its own text to every client and tells each accept on a pipe.
class ForeignListener {
public:
    explicit ForeignListener(const QString& path) {
        const QByteArray address = UnixSocket::addressBytes(path);
        int fds[2];
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un local{};
        local.sun_family = AF_UNIX;
        std::memcpy(local.sun_path, address.constData(), size_t(address.size()));
        if (address.isEmpty() || listenFd_ < 0 ||
            ::bind(listenFd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::pipe2(fds, O_CLOEXEC) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            // The peer's credentials are taken when it listens.
            if (::setgid(test::kOtherUser) != 0 || ::setuid(test::kOtherUser) != 0 ||
                ::listen(listenFd_, 8) != 0)
                ::_exit(1);
            for (;;) {
                const int client = ::accept(listenFd_, nullptr, nullptr);
                if (client < 0)
                    ::_exit(0);
                const char text[] = "theirs\r\n";
                ssize_t ignored = ::write(client, text, sizeof text - 1);
                ignored = ::write(fds[1], "a", 1);
                (void)ignored;
            }
        }
        ::close(fds[1]);
        accepts_ = fds[0];
        ::fcntl(accepts_, F_SETFL, O_NONBLOCK);
    }
    ~ForeignListener() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (listenFd_ >= 0)
            ::close(listenFd_);
        if (accepts_ >= 0)
            ::close(accepts_);
    }
    bool ok() const { return child_ > 0; }
    int accepted() {
        char buffer[64];
        for (ssize_t n; (n = ::read(accepts_, buffer, sizeof buffer)) > 0;)
            accepted_ += int(n);
        return accepted_;
    }

private:
    int listenFd_ = -1;
    int accepts_ = -1;
    pid_t child_ = -1;
    int accepted_ = 0;
};

// A wrapper socket served by another user is never read: the mirror gives up
// on each connection and tries again, and the session shows nothing of it.
TEST_F(PTYSessionTest, AMirrorSocketServedByAnotherUserIsNotRead) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "serving as another user needs root";
    FakePtw tty(home.file("tty.sock").toStdString());
    ForeignListener theirs(socketPath());
    ASSERT_TRUE(theirs.ok());
    auto session = ptwSession(tty);
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    ASSERT_TRUE(waitUntil([&] { return theirs.accepted() >= 2; }))
        << "the mirror kept its first connection";
    EXPECT_TRUE(log.joined().isEmpty()) << log.joined().toStdString();
}

} // namespace
} // namespace vantle
