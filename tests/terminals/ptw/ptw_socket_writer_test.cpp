#include "terminals/ptw/ptw_socket_writer.h"

#include "platform/unix_socket.h"
#include "runtime/work_under_way.h"
#include "support/coro_test.h"
#include "support/fake_ptw.h"
#include "support/pty_harness.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace vantle {
namespace {

using test::FakePtw;
using test::runTask;
using test::waitUntil;

class PtwSocketWriterTest : public test::TempHomeTest {
protected:
    QString socketPath(const QString& name = "s.sock") { return home.file(name); }
};

TEST_F(PtwSocketWriterTest, TypesEveryByteIntoTheSession) {
    FakePtw ptw(socketPath().toStdString());
    ptw.print("earlier output that is replayed to every new client\r\n");
    ASSERT_TRUE(waitUntil([&] { return ptw.keptBytes() > 0; }));

    const QString text = QString::fromUtf8("\x15h\xc3\xa9llo \x1b[Z\r");
    EXPECT_TRUE(sendToUnixSocket(socketPath(), text));
    ASSERT_TRUE(waitUntil([&] { return ptw.received().size() >= size_t(text.toUtf8().size()); }));
    EXPECT_EQ(QByteArray::fromStdString(ptw.received()), text.toUtf8());
}

// A write on the writers' own pool is work under way until its caller has
// resumed: a stop waits for it while the caller is still there.
TEST_F(PtwSocketWriterTest, AWriteUnderWayIsCountedUntilItsCallerResumed) {
    FakePtw ptw(socketPath().toStdString());
    const int before = WorkUnderWay::count();
    auto writing = sendBytesToUnixSocketAsync(socketPath(), "counted");
    EXPECT_GT(WorkUnderWay::count(), before);
    const auto written = runTask(std::move(writing));
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written);
    EXPECT_TRUE(WorkUnderWay::drain(std::chrono::seconds(20)));
    EXPECT_EQ(WorkUnderWay::count(), before);
}

TEST_F(PtwSocketWriterTest, EmptyTextMakesNoConnection) {
    FakePtw ptw(socketPath().toStdString());
    EXPECT_TRUE(sendToUnixSocket(socketPath(), QString()));
    EXPECT_TRUE(sendToUnixSocket(socketPath(), "x"));
    ASSERT_TRUE(waitUntil([&] { return ptw.received() == "x"; }));
    EXPECT_EQ(ptw.acceptedCount(), 1);
}

TEST_F(PtwSocketWriterTest, FailsWhenNoWrapperTakesTheBytes) {
    // Nothing listens at the path.
    EXPECT_FALSE(sendToUnixSocket(socketPath("absent.sock"), "lost"));
    // A wrapper that already serves all the clients it can closes us at once.
    FakePtw full(socketPath("full.sock").toStdString(), FakePtw::Options{0, 262144});
    EXPECT_FALSE(sendToUnixSocket(socketPath("full.sock"), "lost"));
    EXPECT_EQ(full.received(), "");
}

TEST_F(PtwSocketWriterTest, PathsUpToTheAddressSizeMeetAndLongerOnesFail) {
    const QString folder = home.file(QString(40, 'd'));
    QDir().mkpath(folder);
    auto pathOfLength = [&](int bytes) {
        const int name = bytes - int(folder.toUtf8().size()) - 1 - 5;
        return folder + "/" + QString(name, 's') + ".sock";
    };
    const QString longest = pathOfLength(107);
    ASSERT_EQ(longest.toUtf8().size(), 107);
    FakePtw ptw(longest.toStdString());
    ASSERT_TRUE(ptw.listening());
    EXPECT_TRUE(sendToUnixSocket(longest, "long"));
    ASSERT_TRUE(waitUntil([&] { return ptw.received() == "long"; }));

    // Too long for an address: the wrapper makes no socket and nothing is sent.
    const QString tooLong = pathOfLength(108);
    FakePtw none(tooLong.toStdString());
    EXPECT_FALSE(none.listening());
    EXPECT_FALSE(sendToUnixSocket(tooLong, "lost"));
}

// The wrapper writes its whole replay before it reads us; a text larger than
// the socket buffers must still get through, in order.
TEST_F(PtwSocketWriterTest, LargeTextAgainstFullReplayDoesNotDeadlock) {
    FakePtw ptw(socketPath().toStdString());
    const std::string output(300000, 'o');
    ptw.print(output);
    ASSERT_TRUE(waitUntil([&] { return ptw.keptBytes() == 262144; }));

    QString text;
    for (int i = 0; text.size() < 1 << 20; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    const auto ok = runTask(sendToUnixSocketAsync(socketPath(), text));
    EXPECT_EQ(ok, true);
    ASSERT_TRUE(waitUntil([&] { return ptw.received().size() >= size_t(text.size()); },
                          std::chrono::seconds(20)));
    EXPECT_EQ(ptw.received(), text.toStdString());
}

// A real wrapper around a command that takes its input, or one that never
// reads: the writer says which, and a text the wrapper never took is not
// reported as delivered.
TEST_F(PtwSocketWriterTest, ReportsWhetherTheWrapperTookALargeText) {
    QString text;
    for (int i = 0; text.size() < 150000; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    const QByteArray bytes = text.toUtf8();
    struct Case {
        const char* command;
        std::chrono::milliseconds limit;
        bool delivered;
    };
    const Case cases[] = {
        {"cat >/dev/null", kPtwWriteLimit, true},
        // Nothing reads: the wrapper holds what its terminal takes, the rest
        // (the text fits the socket's buffer) waits in the socket. Failing
        // needs the limit to pass: a short one.
        {"sleep 300", std::chrono::milliseconds(300), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        QDir(home.file(".vantle/sessions")).removeRecursively();
        test::PtyHarness term;
        test::PtySpawnOptions options;
        options.program = PTW_PATH;
        options.args = {"/bin/sh", "-c",
                        std::string("stty raw -echo; echo ready; exec ") + c.command};
        ASSERT_TRUE(term.spawn(options)) << term.error();
        ASSERT_TRUE(term.waitForText("ready")) << term.output();
        const QStringList sockets =
            QDir(home.file(".vantle/sessions")).entryList({"*.sock"}, QDir::System);
        ASSERT_EQ(sockets.size(), 1);
        const QString path = home.file(".vantle/sessions/" + sockets[0]);
        EXPECT_EQ(UnixSocket::deliver(path, bytes, c.limit), c.delivered);
    }
}

// A session's writes share one lasting connection: a wrapper that serves one
// client only takes them all, in order; a connection it dropped is made once
// more; one that cannot be made is reported.
TEST_F(PtwSocketWriterTest, OneLastingConnectionCarriesEveryWriteInOrder) {
    FakePtw ptw(socketPath().toStdString(), FakePtw::Options{1, 262144});
    ptw.print("replayed to the connection, which reads nothing\r\n");
    std::string expected;
    std::vector<QCoro::Task<bool>> writes;
    for (int i = 0; i < 50; ++i) {
        const QByteArray bytes = i % 2 ? QByteArray("\x1b[A") : "text" + QByteArray::number(i);
        expected += bytes.toStdString();
        writes.push_back(writeToPtwSession(socketPath(), bytes));
        EXPECT_EQ(runTask(std::move(writes.back())), true) << i;
    }
    ASSERT_TRUE(waitUntil([&] { return ptw.received().size() >= expected.size(); }));
    EXPECT_EQ(ptw.received(), expected);
    EXPECT_EQ(ptw.acceptedCount(), 1);

    ptw.dropClients();
    ASSERT_TRUE(waitUntil([&] { return ptw.clientCount() == 0; }));
    EXPECT_EQ(runTask(writeToPtwSession(socketPath(), "again")), true);
    ASSERT_TRUE(waitUntil([&] { return ptw.received().size() >= expected.size() + 5; }));
    EXPECT_EQ(ptw.received(), expected + "again");
    EXPECT_EQ(ptw.acceptedCount(), 2);

    closePtwConnection(socketPath());
    ASSERT_TRUE(waitUntil([&] { return ptw.clientCount() == 0; }));
    EXPECT_EQ(runTask(writeToPtwSession(socketPath(), QByteArray())), true) << "nothing to write";
    EXPECT_EQ(ptw.acceptedCount(), 2);

    EXPECT_EQ(runTask(writeToPtwSession(socketPath("absent.sock"), "lost")), false);
    FakePtw full(socketPath("full.sock").toStdString(), FakePtw::Options{0, 262144});
    EXPECT_EQ(runTask(writeToPtwSession(socketPath("full.sock"), "lost")), false);
    EXPECT_EQ(full.received(), "");
    EXPECT_EQ(full.acceptedCount(), 2) << "refused, then tried once more";
}

// What the phone types would run as whoever listens: a socket of another
// user gets nothing, even when it accepts the connection.
TEST_F(PtwSocketWriterTest, NothingIsWrittenToASocketOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    QTemporaryDir shared;
    ASSERT_TRUE(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
    const QString path = shared.filePath("other.sock");
    const QString got = shared.filePath("got");
    QProcess listener;
    listener.start("/usr/bin/setpriv",
                   {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                    "import socket, sys\n"
                    "s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(4)\n"
                    "print('listening', flush=True)\n"
                    "c, _ = s.accept(); data = c.recv(100); open(sys.argv[2], 'wb').write(data)",
                    path, got});
    // The path is there from bind on, but a connection is refused until listen.
    ASSERT_TRUE(waitUntil([&] { return listener.canReadLine(); }));
    EXPECT_FALSE(sendToUnixSocket(path, "rm -rf ~\r"));
    // It has written what it read once it has ended.
    ASSERT_TRUE(waitUntil([&] { return listener.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(QFileInfo::exists(got)) << "the stranger took the connection";
    EXPECT_EQ(QFileInfo(got).size(), 0) << "the stranger read nothing";
}

} // namespace
} // namespace vantle
