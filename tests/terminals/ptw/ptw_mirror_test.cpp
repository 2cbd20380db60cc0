// The mirror of a ptw session never gives up while the session lives: a
// refused or dropped connection is made again after a back-off on the clock,
// and the wrapper's replay adds only what the session does not hold yet;
// what was lost is named, never spliced.
#include "terminals/ptw/ptw_mirror_output.h"
#include "terminals/terminal_manager.h"

#include "platform/unix_socket.h"
#include "runtime/clock.h"
#include "support/coro_test.h"
#include "support/fake_ptw.h"
#include "support/temp_home.h"
#include "terminals/replay_overlap.h"
#include "terminals/terminal_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace vantle {
namespace {

using test::ChunkLog;
using test::FakePtw;
using test::makeSession;
using test::runTask;
using test::waitUntil;
using namespace std::chrono_literals;

class PtwMirrorTest : public test::TempHomeTest {
protected:
    QString socketPath() { return home.file("ptw.sock"); }
    std::unique_ptr<AgentSession> ptwSession(const QString& socket, const QString& tty) {
        return makeSession(ProcessKind::claudeCode("w"), TerminalHost::ptw(socket, tty));
    }
    // Moves the clock on in small steps until the predicate holds.
    bool advanceUntil(const std::function<bool()>& done, Duration most = Duration(10000)) {
        for (Duration passed{0}; passed <= most; passed += Duration(50)) {
            if (waitUntil(done, 50ms))
                return true;
            clock.advance(Duration(50));
        }
        return done();
    }
    // The session's mirror, once the wrapper serves it and it holds `first`.
    PTYSession* mirrorHolding(FakePtw& ptw, const AgentSession& session, TerminalManager& manager,
                              ChunkLog& log, const QByteArray& first) {
        if (!runTask(manager.ensureSession(session, log.callback())) ||
            !waitUntil([&] { return ptw.clientCount() == 1; }))
            return nullptr;
        ptw.print(first.toStdString());
        if (!waitUntil([&] { return log.joined() == first; }))
            return nullptr;
        return manager.session(session.id());
    }
    ManualClock clock;
    ScopedClock scoped{clock};
};

TEST_F(PtwMirrorTest, AReplayAfterADropAddsOnlyWhatTheSessionLacks) {
    FakePtw ptw(socketPath().toStdString());
    auto session = ptwSession(socketPath(), QString::fromStdString(ptw.ttyPath()));
    TerminalManager manager;
    ChunkLog log;
    PTYSession* pty = mirrorHolding(ptw, *session, manager, log, "one\r\n");
    ASSERT_NE(pty, nullptr);

    // Dropped with nothing new: the replay repeats what we hold, and adds nothing.
    ptw.dropClients();
    ASSERT_TRUE(waitUntil([&] { return !test::mirrorReading(*pty); }));
    ASSERT_TRUE(advanceUntil([&] { return test::mirrorConnections(*pty) == 2; }));
    clock.advance(Duration(1000)); // long enough for the replay to count as complete
    QCoreApplication::processEvents();
    EXPECT_EQ(log.joined(), "one\r\n");

    // Dropped, then output the mirror missed: only that arrives.
    ASSERT_TRUE(waitUntil([&] { return ptw.clientCount() == 1; }));
    ptw.dropClients();
    ASSERT_TRUE(waitUntil([&] { return !test::mirrorReading(*pty); }));
    ptw.print("two\r\n");
    ASSERT_TRUE(waitUntil([&] { return ptw.keptBytes() == 10; }));
    ASSERT_TRUE(advanceUntil([&] { return log.joined().size() >= 10; }));
    EXPECT_EQ(log.joined(), "one\r\ntwo\r\n") << test::mirrorConnections(*pty);
    ptw.print("three\r\n");
    ASSERT_TRUE(waitUntil([&] { return log.joined().size() >= 17; }));
    EXPECT_EQ(log.joined(), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(pty->screen().rowText(2), "three");
    EXPECT_EQ(test::mirrorConnections(*pty), 3);

    // Stopped: no more connections are tried.
    pty->stop();
    clock.advance(Duration(5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(test::mirrorConnections(*pty), 3);
}

TEST_F(PtwMirrorTest, AFullWrapperIsTriedAgainUntilItServesUs) {
    FakePtw ptw(socketPath().toStdString(), FakePtw::Options{1, 262144});
    const int occupier = UnixSocket::connect(socketPath());
    ASSERT_GE(occupier, 0);
    ASSERT_TRUE(waitUntil([&] { return ptw.clientCount() == 1; }));

    auto session = ptwSession(socketPath(), QString::fromStdString(ptw.ttyPath()));
    TerminalManager manager;
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    PTYSession* pty = manager.session(session->id());
    ptw.print("while we waited\r\n");
    ASSERT_TRUE(advanceUntil([&] { return test::mirrorConnections(*pty) >= 2; }));
    EXPECT_TRUE(log.chunks.empty());

    ::close(occupier);
    ASSERT_TRUE(advanceUntil([&] { return log.joined() == "while we waited\r\n"; }));
    ptw.print("live\r\n");
    ASSERT_TRUE(waitUntil([&] { return log.joined().endsWith("live\r\n"); }));
    EXPECT_EQ(log.joined(), "while we waited\r\nlive\r\n");
}

TEST_F(PtwMirrorTest, ARemovedSessionIsFreedAndAnEndedOneGetsNoneAgain) {
    FakePtw ptw(socketPath().toStdString());
    auto session = ptwSession(socketPath(), QString::fromStdString(ptw.ttyPath()));
    TerminalManager manager;
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    const std::weak_ptr<PTYSession> pty = manager.ptySessions().value(session->id());
    ASSERT_TRUE(waitUntil([&] { return ptw.clientCount() == 1; }));
    manager.removeSession(session->id());
    EXPECT_TRUE(advanceUntil([&] { return pty.expired(); }));
    ASSERT_TRUE(waitUntil([&] { return ptw.clientCount() == 0; }));

    const int accepted = ptw.acceptedCount();
    session->setState(SessionState::exited);
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    EXPECT_EQ(manager.session(session->id()), nullptr);
    EXPECT_EQ(ptw.acceptedCount(), accepted);
}

TEST_F(PtwMirrorTest, ASessionFoundBeforeItsWrapperMirrorsItOnceTheWrapperIsKnown) {
    FakePtw ptw(socketPath().toStdString());
    const QString tty = QString::fromStdString(ptw.ttyPath());
    auto session = makeSession(ProcessKind::claudeCode("w"), TerminalHost::ttyOnly(tty));
    TerminalManager manager;
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    const std::weak_ptr<PTYSession> early = manager.ptySessions().value(session->id());
    EXPECT_EQ(ptw.clientCount(), 0);

    session->setHost(TerminalHost::ptw(socketPath(), tty));
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    EXPECT_TRUE(early.expired());
    ASSERT_TRUE(waitUntil([&] { return ptw.clientCount() == 1; }));
    ptw.print("after the manifest\r\n");
    EXPECT_TRUE(waitUntil([&] { return log.joined().contains("after the manifest"); }));

    // Known as wrapped from then on: asked again, it keeps its mirror.
    const PTYSession* mirrored = manager.session(session->id());
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    EXPECT_EQ(manager.session(session->id()), mirrored);
}

// The numbered lines of `text` ("N\r\n"), and whether every other line is a
// skip notice: the numbers must rise by one, except across a notice, which
// must name exactly the lines it stands for.
struct NumberedLines {
    qint64 first = 0;
    qint64 last = 0;
    int notices = 0;
    QString fault;
};
NumberedLines readNumbered(const QByteArray& text) {
    static const QRegularExpression notice(QStringLiteral("^\\[(\\d+) lines skipped: [^\\]]*\\]$"));
    NumberedLines got;
    qint64 expected = 0;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        if (line.isEmpty() || line == "after" || line == "ready")
            continue;
        if (const auto match = notice.match(QString::fromLatin1(line)); match.hasMatch()) {
            ++got.notices;
            expected += match.captured(1).toLongLong();
            continue;
        }
        bool number = false;
        const qint64 n = line.toLongLong(&number);
        if (!number || (expected != 0 && n != expected)) {
            got.fault = QStringLiteral("\"%1\" where %2 was due")
                            .arg(QString::fromLatin1(line.left(60)))
                            .arg(expected);
            return got;
        }
        if (got.first == 0)
            got.first = n;
        got.last = n;
        expected = n + 1;
    }
    return got;
}

// The real wrapper keeps a reader that falls more than its ring behind: our
// reader is held still while the program prints far more than that. Once it
// reads again the session gets what it missed named on a line of its own,
// every line around it whole, on the same connection.
TEST_F(PtwMirrorTest, ASlowReaderOfARealWrapperGetsTheGapNamedNeverSpliced) {
    const QString work = home.file("work");
    ASSERT_TRUE(QDir().mkpath(work));
    QProcess ptw;
    ptw.setWorkingDirectory(work);
    // Standard input stays an open pipe: at its end the wrapper would stop.
    ptw.setStandardOutputFile(QProcess::nullDevice());
    ptw.start(PTW_PATH, {"sh", "-c",
                         "while [ ! -e go1 ]; do sleep 0.02; done; seq 1 1000000; : > printed;"
                         " while [ ! -e go2 ]; do sleep 0.02; done; echo after;"
                         " exec sleep 600"});
    ASSERT_TRUE(ptw.waitForStarted());
    const QDir sessions(home.file(".vantle/sessions"));
    ASSERT_TRUE(waitUntil([&] { return !sessions.entryList({"*.json"}).isEmpty(); }));
    QFile manifestFile(sessions.filePath(sessions.entryList({"*.json"}).first()));
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    const QJsonObject manifest = QJsonDocument::fromJson(manifestFile.readAll()).object();

    std::atomic<bool> release{false};
    std::atomic<int> reads{0};
    TerminalTools tools;
    // A few reads go through first, so the reader stops inside the burst.
    tools.clients.add(std::make_shared<PtwMirrorOutput::Pacing>([&](int) {
        while (++reads > 4 && !release)
            std::this_thread::sleep_for(5ms);
    }));
    TerminalManager manager(tools);
    auto session =
        ptwSession(manifest.value("socket_path").toString(), manifest.value("pty_tty").toString());
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    PTYSession* pty = manager.session(session->id());

    QFile(work + "/go1").open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(work + "/printed"); }, 60s));
    release = true;
    ASSERT_TRUE(waitUntil([&] { return log.joined().endsWith("1000000\r\n"); }, 60s));
    QFile(work + "/go2").open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitUntil([&] { return log.joined().endsWith("after\r\n"); }, 30s));

    const NumberedLines lines = readNumbered(log.joined());
    EXPECT_EQ(lines.fault, QString());
    EXPECT_GE(lines.notices, 1);
    EXPECT_EQ(lines.last, 1000000);
    EXPECT_EQ(test::mirrorConnections(*pty), 1);
    EXPECT_TRUE(pty->screen().rowTexts().contains("after"));

    manager.removeSession(session->id());
    ptw.terminate();
    ptw.waitForFinished(5000);
}

// A connection lost in the middle of a line, while more output came than the
// wrapper keeps: the line is ended, a notice stands for what was lost, and
// the session goes on at a line start of the new connection's replay.
TEST_F(PtwMirrorTest, AReconnectThatMissedOutputIsNamedNeverSpliced) {
    FakePtw ptw(socketPath().toStdString(), FakePtw::Options{8, 64});
    auto session = ptwSession(socketPath(), QString::fromStdString(ptw.ttyPath()));
    TerminalManager manager;
    ChunkLog log;
    PTYSession* pty = mirrorHolding(ptw, *session, manager, log, "1\r\n2\r\n3");
    ASSERT_NE(pty, nullptr);

    ptw.dropClients();
    ASSERT_TRUE(waitUntil([&] { return !test::mirrorReading(*pty); }));
    QByteArray missed = "4\r\n";
    for (int n = 5; n <= 40; ++n)
        missed += QByteArray::number(n) + "\r\n";
    ptw.print(missed.toStdString());
    ASSERT_TRUE(waitUntil([&] { return ptw.keptBytes() == 64; }));
    ASSERT_TRUE(advanceUntil([&] { return log.joined().endsWith("40\r\n"); }));

    const QByteArray joined = log.joined();
    const qsizetype notice = joined.indexOf(ReplayOverlap::kLostNotice);
    ASSERT_GE(notice, 0) << joined.constData();
    EXPECT_TRUE(joined.startsWith(QByteArray("1\r\n2\r\n3\r\n") + ReplayOverlap::kLostNotice));
    // After it: whole lines, numbered on without a break.
    const QByteArrayList after =
        joined.mid(notice + qsizetype(strlen(ReplayOverlap::kLostNotice))).split('\n');
    qint64 expected = 0;
    for (const QByteArray& line : after) {
        if (line.isEmpty())
            continue;
        const qint64 n = line.chopped(1).toLongLong();
        EXPECT_TRUE(expected == 0 || n == expected) << line.constData();
        expected = n + 1;
    }
    EXPECT_EQ(expected, 41);
}

} // namespace
} // namespace vantle
