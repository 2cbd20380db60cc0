#include "launcher/show_requests.h"

#include "runtime/clock.h"
#include "support/coro_test.h"
#include "support/descriptor_squeeze.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class ShowRequestsTest : public TempHomeTest {
protected:
    ManualClock clock;
    ScopedClock installed{clock};
};

} // namespace

// An accept that finds no descriptor free closes Qt's local server; a later
// second start must still be able to show the window.
TEST_F(ShowRequestsTest, TheSocketListensAgainAfterAnAcceptFailed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs every descriptor, which the sanitizers' runtime uses too";
#endif
    const QString path = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/show.socket";
    int shown = 0;
    ShowRequests requests(path, [&] { ++shown; });
    ASSERT_TRUE(requests.listening());
    ASSERT_TRUE(ShowRequests::ask(path, 5s));
    ASSERT_TRUE(waitUntil([&] { return shown == 1; }));

    // Made while descriptors are free, connected once none is.
    const int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(raw, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    DescriptorSqueeze squeeze;
    ASSERT_TRUE(squeeze.leaveNoneFree());
    const int connected =
        ::connect(raw, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const bool closed = waitUntil([&] { return !requests.listening(); });
    squeeze.restore();
    ::close(raw);
    ASSERT_EQ(connected, 0);
    ASSERT_TRUE(closed) << "the accept did not fail";

    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return requests.listening(); }));
    ASSERT_TRUE(ShowRequests::ask(path, 5s));
    EXPECT_TRUE(waitUntil([&] { return shown == 2; }));
}

// Agents of two homes that share a runtime folder: a start for one home asks
// its own agent, and never takes the socket of the other.
TEST_F(ShowRequestsTest, EachHomeHasASocketOfItsOwnInASharedFolder) {
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString pathA = ShowRequests::pathIn(folder, "/home/a");
    const QString pathB = ShowRequests::pathIn(folder, "/home/b");
    EXPECT_NE(pathA, pathB);
    EXPECT_EQ(ShowRequests::pathIn(folder, "/home/a"), pathA);
    EXPECT_LT(QFile::encodeName(pathA).size(), 100) << "a socket's address is short";

    int shownA = 0;
    int shownB = 0;
    ShowRequests agentB(pathB, [&] { ++shownB; });
    ASSERT_TRUE(agentB.listening());
    ShowRequests agentA(pathA, [&] { ++shownA; });
    ASSERT_TRUE(agentA.listening());
    EXPECT_TRUE(agentB.listening());

    ASSERT_TRUE(ShowRequests::ask(pathA, 5s));
    ASSERT_TRUE(waitUntil([&] { return shownA == 1; }));
    ASSERT_TRUE(ShowRequests::ask(pathB, 5s));
    ASSERT_TRUE(waitUntil([&] { return shownB == 1; }));
    EXPECT_EQ(shownA, 1);
}

namespace {

// A peer of the socket: what it sends, then what came back by the time the
// agent's side closed.
struct Exchange {
    QByteArray reply;
    bool closed = false;
};

std::unique_ptr<QLocalSocket> openPeer(const QString& path, const QByteArray& bytes,
                                       Exchange& exchange) {
    auto socket = std::make_unique<QLocalSocket>();
    QObject::connect(socket.get(), &QLocalSocket::readyRead, socket.get(),
                     [&exchange, s = socket.get()] { exchange.reply += s->readAll(); });
    QObject::connect(socket.get(), &QLocalSocket::disconnected, socket.get(),
                     [&exchange] { exchange.closed = true; });
    socket->connectToServer(path);
    if (socket->waitForConnected(5000))
        socket->write(bytes);
    return socket;
}

} // namespace

// One line is a command: answered and closed, with no window shown. A line
// that never ends within the bound, or a peer that never finishes, is dropped
// unanswered.
TEST_F(ShowRequestsTest, ALineIsACommandAnsweredAndClosed) {
    const QString path = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/control.socket";
    int shown = 0;
    QByteArrayList asked;
    ShowRequests requests(
        path, [&] { ++shown; },
        [&](const QByteArray& line) {
            asked << line;
            return QByteArray("answer to ") + line;
        });
    ASSERT_TRUE(requests.listening());
    EXPECT_EQ(fileMode(path), 0600);

    // Taken once its time limit waits beside the socket's own listen check.
    Exchange silent;
    auto waiting = openPeer(path, "half a line", silent);
    ASSERT_TRUE(waitUntil([&] { return clock.pendingSleepers() == 2; }));
    clock.advance(ShowRequests::kRequestLimit);
    ASSERT_TRUE(waitUntil([&] { return silent.closed; }));
    EXPECT_TRUE(silent.reply.isEmpty());

    Exchange answered;
    auto peer = openPeer(path, "status\nignored", answered);
    ASSERT_TRUE(waitUntil([&] { return answered.closed; }));
    EXPECT_EQ(answered.reply, "answer to status");
    EXPECT_EQ(asked, QByteArrayList{"status"}) << "a silent peer asked nothing";

    Exchange tooLong;
    auto flooding = openPeer(path, QByteArray(ShowRequests::kMaxRequestBytes + 1, 'x'), tooLong);
    ASSERT_TRUE(waitUntil([&] { return tooLong.closed; }));
    EXPECT_TRUE(tooLong.reply.isEmpty());

    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(shown, 0);
    ASSERT_TRUE(ShowRequests::ask(path, 5s)); // no bytes at all: still "show"
    EXPECT_TRUE(waitUntil([&] { return shown == 1; }));
}

// Even where the socket's folder and mode would let another user in, a peer
// running as another user is dropped before a byte of it is read.
TEST_F(ShowRequestsTest, APeerOfAnotherUserIsDroppedUnread) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    char folderName[] = "/tmp/show-requests-XXXXXX";
    ASSERT_NE(::mkdtemp(folderName), nullptr);
    const QString folder = QString::fromLocal8Bit(folderName);
    ASSERT_EQ(::chmod(folderName, 0777), 0);
    const QString path = folder + "/open.socket";
    int shown = 0;
    int asked = 0;
    ShowRequests requests(
        path, [&] { ++shown; },
        [&](const QByteArray&) {
            ++asked;
            return QByteArray("answer");
        });
    ASSERT_TRUE(requests.listening());
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);

    const QByteArray address = QFile::encodeName(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here: exit 0 when dropped without an answer.
        ::alarm(30);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        std::memcpy(to.sun_path, address.constData(), size_t(address.size()));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            ::_exit(3);
        const char line[] = "{\"pairing\":\"status\"}\n";
        if (::write(fd, line, sizeof line - 1) < 0)
            ::_exit(0); // already dropped
        char reply[64];
        ::_exit(::read(fd, reply, sizeof reply) > 0 ? 1 : 0);
    }
    int status = -1;
    ASSERT_TRUE(waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: could not change user, 3: no connection";
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(shown, 0);
    QDir(folder).removeRecursively();
}
