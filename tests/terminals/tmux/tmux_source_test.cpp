// PTY sessions fed by a real tmux pane: history backfill, piped live output,
// input, resize and stop.
#include "terminals/terminal_manager.h"

#include "discovery/tmux_panes.h"
#include "runtime/clock.h"
#include "runtime/detached_tasks.h"
#include "terminals/process_writes.h"
#include "terminals/tmux/pipe_log.h"
#include "terminals/tmux/tmux.h"

#include "support/coro_test.h"
#include "support/fake_ptw.h"
#include "support/process_state.h"
#include "support/temp_home.h"
#include "terminals/terminal_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>

#include <csignal>
#include <mutex>

namespace vantle {
namespace {

using test::ChunkLog;
using test::makeSession;
using test::readFile;
using test::runTask;
using test::waitUntil;

// The numbers of the lines a session got: 1 to `last`, each once, in order.
void expectOneToLastOnce(const QList<int>& numbers, int last) {
    ASSERT_FALSE(numbers.isEmpty());
    EXPECT_EQ(numbers.first(), 1);
    for (qsizetype i = 1; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "after line " << numbers[i - 1];
    EXPECT_EQ(numbers.last(), last);
}

class TmuxSourceTest : public test::TempHomeTest {
protected:
    // The pipes' logs go to a temporary folder of the test's own: in the
    // machine's, any agent's start-up sweep may take them for stale.
    TmuxSourceTest() : savedTemporary_(qgetenv("TMPDIR")) {
        QDir().mkpath(home.file("tmp"));
        qputenv("TMPDIR", home.file("tmp").toUtf8());
    }
    ~TmuxSourceTest() override {
        if (savedTemporary_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTemporary_);
    }
    void append(const QByteArray& bytes) {
        QFile file(home.file("out.txt"));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    }
    // Waits until the pane shows `text`.
    static bool paneShows(const test::TmuxServer& tmux, const QString& pane, const QString& text) {
        return waitUntil([&] {
            return tmux.run({"capture-pane", "-p", "-t", pane}).contains(text);
        });
    }
    // A pane's first process that starts the agent as its child, as a
    // launcher does, and writes the child's pid down.
    QString launcherCommand() const {
        return QStringLiteral("sh -c 'sleep 300 & echo $! > %1; wait'").arg(home.file("agent.pid"));
    }
    // That pid, once written; 0 when it never is.
    qint32 launchedPid() const {
        const QString pidFile = home.file("agent.pid");
        if (!waitUntil([&] { return !readFile(pidFile).trimmed().isEmpty(); }))
            return 0;
        return readFile(pidFile).trimmed().toInt();
    }
    // The log of our pipe on the pane "main", read by a session made for it;
    // empty when the pipe did not open.
    QString pipedSession(const test::TmuxServer& tmux, const AgentSession& session, ChunkLog& log) {
        if (!runTask(manager.ensureSession(session, log.callback())))
            return {};
        const PTYSession* pty = manager.session(session.id());
        if (!pty || !test::ownsPipe(*pty) ||
            !waitUntil([&] { return tmux.format("main", "#{pane_pipe}") == "1"; }))
            return {};
        return test::pipeTempPath(*pty).value_or(QString());
    }
    TerminalManager manager;

private:
    const QByteArray savedTemporary_;
};

TEST_F(TmuxSourceTest, BackfillThenLiveLinesNumberedOnwards) {
    append("history 1\nhistory \x1b[31mtwo\x1b[0m\n");
    test::TmuxServer tmux("main", "tail -n +1 -f " + home.file("out.txt"));
    ASSERT_TRUE(waitUntil([&] {
        return tmux.run({"capture-pane", "-p", "-t", "main"}).contains("two");
    }));

    auto session = makeSession(ProcessKind::tmux("main"), std::nullopt, "tmux:main:0:0");
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    PTYSession* pty = manager.session(session->id());
    const QString pane = tmux.format("main", "#{pane_id}");
    ASSERT_EQ(test::tmuxTarget(*pty), pane);
    ASSERT_TRUE(test::pipeTempPath(*pty));
    EXPECT_TRUE(test::ownsPipe(*pty)) << "the pane had no pipe: ours is open";
    EXPECT_TRUE(pty->countsEveryByte());
    const QString logPath = *test::pipeTempPath(*pty);
    EXPECT_EQ(test::fileMode(logPath), 0600);
    EXPECT_EQ(test::fileMode(QFileInfo(logPath).path()), 0700);

    // Backfill: in the scrollback only, numbered first.
    const auto backfill = pty->scrollback().last(100);
    ASSERT_EQ(backfill.size(), 2u);
    EXPECT_EQ(backfill[0].data, "history 1\n");
    EXPECT_EQ(backfill[1].data, "history two\n");
    EXPECT_EQ(backfill[1].sequence, 2u);
    EXPECT_TRUE(log.chunks.empty());
    EXPECT_EQ(pty->lastOutputAt(), AgentSession::distantPast());

    ASSERT_TRUE(waitUntil([&] { return tmux.format(pane, "#{pane_pipe}") == "1"; }));
    append("live one\n");
    ASSERT_TRUE(waitUntil([&] { return !log.chunks.empty(); }));
    EXPECT_EQ(log.chunks[0].data, "live one\n");
    EXPECT_EQ(log.chunks[0].sequence, 3u);

    // A character split across two reads of the log arrives whole.
    append("caf\xc3");
    ASSERT_TRUE(waitUntil([&] { return log.chunks.size() >= 2; }));
    append("\xa9 au lait\n");
    ASSERT_TRUE(waitUntil([&] { return log.joined().contains("au lait"); }));
    EXPECT_TRUE(log.joined().contains("\xc3\xa9 au lait\n")) << log.joined().toStdString();
    EXPECT_FALSE(log.joined().contains("\xef\xbf\xbd")) << "no replacement character";

    // Stop closes the pane's pipe and deletes the log and its folder.
    pty->stop();
    EXPECT_FALSE(QFileInfo::exists(logPath));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(logPath).path()));
    EXPECT_FALSE(test::pipeTempPath(*pty));
    EXPECT_TRUE(waitUntil([&] { return tmux.format(pane, "#{pane_pipe}") == "0"; }));
}

// A pane the user pipes into a log of their own: the log keeps every line
// while the session reads the pane, and keeps going after the session stops.
TEST_F(TmuxSourceTest, AUsersPipeStaysAndThePaneIsReadInstead) {
    append("history 1\n");
    test::TmuxServer tmux("main", "tail -n +1 -f " + home.file("out.txt"));
    const QString pane = tmux.format("main", "#{pane_id}");
    ASSERT_TRUE(paneShows(tmux, pane, "history 1"));
    const QString userLog = home.file("user.log");
    tmux.run({"pipe-pane", "-t", pane, "cat >> " + userLog});
    ASSERT_EQ(tmux.format(pane, "#{pane_pipe}"), "1");

    auto session = makeSession(ProcessKind::tmux("main"), std::nullopt, "tmux:main:0:0");
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    PTYSession* pty = manager.session(session->id());
    ASSERT_EQ(test::tmuxTarget(*pty), pane);
    EXPECT_FALSE(test::ownsPipe(*pty));
    EXPECT_FALSE(test::pipeTempPath(*pty));
    EXPECT_FALSE(pty->countsEveryByte());
    EXPECT_EQ(tmux.format(pane, "#{pane_pipe}"), "1");

    append("live one\nlive two\nlive three\n");
    ASSERT_TRUE(waitUntil([&] { return log.joined().contains("live two\n"); }))
        << log.joined().toStdString();
    append("live four\n");
    ASSERT_TRUE(waitUntil([&] { return log.joined().contains("live three\n"); }));
    EXPECT_EQ(log.joined().count("live one"), 1);

    manager.removeSession(session->id());
    ASSERT_TRUE(DetachedTasks::drain(std::chrono::seconds(10)));
    EXPECT_EQ(tmux.format(pane, "#{pane_pipe}"), "1") << "the user's pipe is still open";
    append("after\n");
    ASSERT_TRUE(waitUntil([&] { return readFile(userLog).contains("after"); }));
    for (const char* line : {"live one", "live two", "live three", "live four", "after"})
        EXPECT_TRUE(readFile(userLog).contains(line)) << line;
}

// The writes of one terminal's processes as the test sets them.
class SetWrites final : public ProcessWrites {
public:
    using ProcessWrites::terminalWrites;
    std::optional<TerminalWrites>
    terminalWrites(const QString& tty, std::chrono::steady_clock::time_point) const override {
        std::lock_guard lock(mutex_);
        if (tty != tty_)
            return std::nullopt;
        return TerminalWrites{bytes_, {1}};
    }
    void set(const QString& tty, quint64 bytes) {
        std::lock_guard lock(mutex_);
        tty_ = tty;
        bytes_ = bytes;
    }

private:
    mutable std::mutex mutex_;
    QString tty_;
    quint64 bytes_ = 0;
};

// A pane the user pipes is read again when its terminal was written to,
// when its held row has stayed still long enough to go out, and now and then
// for what no process writes (the kernel's echo); not while nothing moved.
TEST_F(TmuxSourceTest, AUsersPipedPaneIsReadWhenItsTerminalWasWrittenTo) {
    ManualClock clock;
    ScopedClock scoped(clock);
    append("history 1\n");
    test::TmuxServer tmux("main", "tail -n +1 -f " + home.file("out.txt"));
    const QString pane = tmux.format("main", "#{pane_id}");
    const auto shown = [&](const QString& text) { return paneShows(tmux, pane, text); };
    ASSERT_TRUE(shown("history 1"));
    tmux.run({"pipe-pane", "-t", pane, "cat >> " + home.file("user.log")});
    const QString tty = tmux.format(pane, "#{pane_tty}");
    SetWrites writes;
    writes.set(tty, 10);
    ProcessWrites::setCurrent(&writes);
    const auto restore = qScopeGuard([] { ProcessWrites::setCurrent(nullptr); });

    auto session = makeSession(ProcessKind::tmux("main"), std::nullopt, "tmux:main:0:0");
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    ASSERT_FALSE(test::ownsPipe(*manager.session(session->id())));
    // One round of the poll, on the clock the test moves: done once it sleeps again.
    const auto round = [&] {
        clock.advance(Duration(200));
        return waitUntil([&] { return clock.pendingSleepers() == 1; });
    };
    ASSERT_TRUE(waitUntil([&] { return clock.pendingSleepers() == 1; }));
    ASSERT_TRUE(round());

    append("unseen\n");
    ASSERT_TRUE(shown("unseen"));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(round());
    EXPECT_FALSE(log.joined().contains("unseen")) << "read though nothing was written";
    writes.set(tty, 17);
    ASSERT_TRUE(round());
    EXPECT_EQ(log.joined(), "unseen\n");

    // A prompt: held, and read once more when it has stayed still, though
    // nothing was written after it.
    append("ask> ");
    ASSERT_TRUE(shown("ask>"));
    writes.set(tty, 22);
    ASSERT_TRUE(round());
    EXPECT_EQ(log.joined(), "unseen\n");
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(round());
    EXPECT_EQ(log.joined(), "unseen\nask>\n");

    // What no counted process wrote comes with a later read all the same.
    append("\nlate\n");
    ASSERT_TRUE(shown("late"));
    ASSERT_TRUE(round());
    EXPECT_FALSE(log.joined().contains("late"));
    for (int i = 0; i < 20 && !log.joined().contains("late"); ++i)
        ASSERT_TRUE(round());
    EXPECT_EQ(log.joined(), "unseen\nask>\nlate\n");
}

// Two sessions of ours on one pane (the pane's own and its agent's while one
// takes the other's place) start together: "pipe-pane -o" on a piped pane
// closes the pipe, so the one that comes second must not toggle it. One
// pipes the pane, the other reads it, and both see its output.
TEST_F(TmuxSourceTest, TwoSessionsOnOnePaneLeaveItPipedByOne) {
    append("history 1\n");
    test::TmuxServer tmux("main", "tail -n +1 -f " + home.file("out.txt"));
    const QString pane = tmux.format("main", "#{pane_id}");
    ASSERT_TRUE(paneShows(tmux, pane, "history 1"));
    auto first = makeSession(ProcessKind::tmux("main"), std::nullopt, "tmux:main:0:0");
    auto second = makeSession(ProcessKind::tmux("main"), std::nullopt, "tmux:main:0:0");
    ChunkLog firstLog;
    ChunkLog secondLog;
    auto starting = manager.ensureSession(*first, firstLog.callback());
    auto alsoStarting = manager.ensureSession(*second, secondLog.callback());
    ASSERT_TRUE(runTask(std::move(starting)));
    ASSERT_TRUE(runTask(std::move(alsoStarting)));
    const PTYSession* one = manager.session(first->id());
    const PTYSession* other = manager.session(second->id());
    EXPECT_EQ(tmux.format(pane, "#{pane_pipe}"), "1");
    EXPECT_NE(test::ownsPipe(*one), test::ownsPipe(*other)) << "one pipe, of one of them";

    append("live one\n");
    EXPECT_TRUE(waitUntil([&] { return firstLog.joined().contains("live one\n"); }));
    EXPECT_TRUE(waitUntil([&] { return secondLog.joined().contains("live one\n"); }));
    manager.removeSession(first->id());
    manager.removeSession(second->id());
    ASSERT_TRUE(DetachedTasks::drain(std::chrono::seconds(10)));
    EXPECT_TRUE(waitUntil([&] { return tmux.format(pane, "#{pane_pipe}") == "0"; }));
}

// The user pipes the pane after we did, which ends our pipe: the session's
// stop then leaves theirs open, whether they replaced ours at once or closed
// it first ("pipe-pane -o" on a piped pane closes it).
TEST_F(TmuxSourceTest, AUsersRepipeSurvivesTheStop) {
    const QString userLog = home.file("user.log");
    const struct {
        const char* name;
        QList<QStringList> commands;
    } cases[] = {
        {"replaced", {{"pipe-pane", "cat >> " + userLog}}},
        {"closed, then opened", {{"pipe-pane", "-o"}, {"pipe-pane", "-o", "cat >> " + userLog}}},
    };
    append("");
    test::TmuxServer tmux("idle", "sleep 300");
    const qint32 server = tmux.format("idle", "#{pid}").toInt();
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(userLog);
        const QString name = QStringLiteral("s%1").arg(round++);
        tmux.run({"new-session", "-d", "-s", name, "tail -n +1 -f " + home.file("out.txt")});
        const QString pane = tmux.format(name, "#{pane_id}");
        auto session = makeSession(ProcessKind::tmux(name), std::nullopt, "tmux:" + name + ":0:0");
        ASSERT_TRUE(runTask(manager.ensureSession(*session, nullptr)));
        PTYSession* pty = manager.session(session->id());
        ASSERT_TRUE(test::ownsPipe(*pty));
        const QString ourLog = *test::pipeTempPath(*pty);
        ASSERT_TRUE(waitUntil([&] { return !PipeLog::writers(ourLog, server).isEmpty(); }));

        for (QStringList command : c.commands) {
            command.insert(1, "-t");
            command.insert(2, pane);
            tmux.run(command);
        }
        ASSERT_EQ(tmux.format(pane, "#{pane_pipe}"), "1");
        ASSERT_TRUE(waitUntil([&] { return PipeLog::writers(ourLog, server).isEmpty(); }));

        manager.removeSession(session->id());
        ASSERT_TRUE(DetachedTasks::drain(std::chrono::seconds(10)));
        EXPECT_EQ(tmux.format(pane, "#{pane_pipe}"), "1") << "the user's pipe is still open";
        append("after\n");
        EXPECT_TRUE(waitUntil([&] { return readFile(userLog).contains("after"); }));
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(ourLog).path()));
    }
}

// An agent killed while it piped a pane: the next start closes that pipe and
// removes its log, leaves the logs of a running agent, and a session then
// opens a pipe of its own on the pane.
TEST_F(TmuxSourceTest, PipesOfAnAgentNoLongerRunningAreClosedAtStart) {
    const QString temporary = QDir::tempPath();
    append("");
    test::TmuxServer tmux("main", "tail -n +1 -f " + home.file("out.txt"));
    const QString pane = tmux.format("main", "#{pane_id}");
    const qint32 server = tmux.format(pane, "#{pid}").toInt();

    // Stand-ins for the killed agent and a running one: their process ids
    // name their log folders.
    QProcess killed;
    QProcess running;
    killed.start("/usr/bin/sleep", {"300"});
    running.start("/usr/bin/sleep", {"300"});
    ASSERT_TRUE(killed.waitForStarted() && running.waitForStarted());
    const auto logIn = [&](qint64 owner, const QString& name) {
        const QString folder = temporary + QStringLiteral("/vantle-pipe-%1-Ab3dEf").arg(owner);
        QDir().mkpath(folder);
        QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ExeOwner);
        const QString path = folder + "/" + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        return path;
    };
    const QString stale = logIn(killed.processId(), "pane-" + pane.mid(1) + ".log");
    const QString unwritten = logIn(killed.processId(), "pane-999.log");
    const QString live = logIn(running.processId(), "pane-998.log");
    tmux.run({"pipe-pane", "-o", "-t", pane, "cat >> " + Tmux::shellQuoted(stale)});
    ASSERT_TRUE(waitUntil([&] { return !PipeLog::writers(stale, server).isEmpty(); }));
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished());
    append("while nobody watched\n");
    ASSERT_TRUE(waitUntil([&] { return readFile(stale).contains("nobody"); }));

    runTask(PipeLog::sweepStale(Tmux()));
    EXPECT_EQ(tmux.format(pane, "#{pane_pipe}"), "0");
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(stale).path()));
    EXPECT_FALSE(QFileInfo::exists(unwritten));
    EXPECT_TRUE(QFileInfo::exists(live)) << "a running agent's log stays";

    auto session = makeSession(ProcessKind::tmux("main"), std::nullopt, "tmux:main:0:0");
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    EXPECT_TRUE(test::ownsPipe(*manager.session(session->id())));
    running.kill();
    running.waitForFinished();
}

// A session that starts while the pane writes numbered lines: from its
// backfill through its live output every line comes once and in order, with
// a pipe of ours and with the user's.
TEST_F(TmuxSourceTest, EveryLineOnceWhenOpenedMidStream) {
    constexpr int kLast = 200;
    test::TmuxServer tmux("idle", "sleep 300");
    for (const bool usersPipe : {false, true}) {
        SCOPED_TRACE(usersPipe ? "the user's pipe" : "our pipe");
        const QString name = usersPipe ? "piped" : "plain";
        tmux.run({"new-session", "-d", "-s", name,
                  QStringLiteral("sh -c 'i=0; while [ $i -lt %1 ]; do i=$((i+1)); "
                                 "echo line $i; sleep 0.01; done; exec sleep 300'")
                      .arg(kLast)});
        const QString pane = tmux.format(name, "#{pane_id}");
        if (usersPipe)
            tmux.run({"pipe-pane", "-t", pane, "cat >> " + home.file("user.log")});
        ASSERT_TRUE(waitUntil([&] {
            return tmux.run({"capture-pane", "-p", "-S", "-", "-t", pane}).contains("line 20\n");
        }));
        auto session = makeSession(ProcessKind::tmux(name), std::nullopt, "tmux:" + name + ":0:0");
        ChunkLog log;
        ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
        PTYSession* pty = manager.session(session->id());
        ASSERT_EQ(test::tmuxTarget(*pty), pane);
        ASSERT_EQ(test::ownsPipe(*pty), !usersPipe);
        const QByteArray last = "line " + QByteArray::number(kLast) + "\n";
        ASSERT_TRUE(waitUntil([&] { return log.joined().contains(last); }))
            << log.joined().toStdString();

        QList<int> numbers;
        for (const QByteArray& line : ChunkLog::linesOf(pty->scrollback().last(100000))) {
            if (line.startsWith("line "))
                numbers.append(line.mid(5).trimmed().toInt());
        }
        expectOneToLastOnce(numbers, kLast);
        manager.removeSession(session->id());
        ASSERT_TRUE(DetachedTasks::drain(std::chrono::seconds(10)));
    }
}

// A pane the user pipes, written in bursts of 600 lines, each at once (more
// than a thousand lines a second): every line reaches the session once and
// in order, while the pane's history grows and once it is full and drops
// its oldest rows. The test lets each burst go once the last one arrived,
// so no burst has to wait for a slow read in the pane's history.
TEST_F(TmuxSourceTest, EveryLineOnceFromAFastWriterInAPaneTheUserPipes) {
    constexpr int kLast = 6000;
    constexpr int kBurst = 600;
    test::TmuxServer tmux("idle", "sleep 300");
    for (const int historyLimit : {50000, 2000}) {
        SCOPED_TRACE(historyLimit);
        const QString name = QStringLiteral("fast%1").arg(historyLimit);
        tmux.run({"set-option", "-g", "history-limit", QString::number(historyLimit)});
        tmux.run({"new-session", "-d", "-s", name, "-x", "80", "-y", "24",
                  QStringLiteral("sh -c 'stty -echo; i=0; while [ $i -lt %1 ]; do read go; "
                                 "seq $((i*%2+1)) $((i*%2+%2)); i=$((i+1)); done; "
                                 "exec sleep 300'")
                      .arg(kLast / kBurst)
                      .arg(kBurst)});
        const QString pane = tmux.format(name, "#{pane_id}");
        tmux.run({"pipe-pane", "-t", pane, "cat >> " + home.file(name + ".log")});
        auto session = makeSession(ProcessKind::tmux(name), std::nullopt, "tmux:" + name + ":0:0");
        ChunkLog log;
        ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
        ASSERT_FALSE(test::ownsPipe(*manager.session(session->id())));
        for (int burst = 1; burst <= kLast / kBurst; ++burst) {
            tmux.run({"send-keys", "-t", pane, "Enter"});
            const QByteArray last = QByteArray::number(burst * kBurst) + "\n";
            ASSERT_TRUE(waitUntil([&] { return log.joined().endsWith(last); }))
                << log.joined().right(2000).toStdString();
        }

        QList<int> numbers;
        for (const QByteArray& line : log.lines())
            numbers.append(line.trimmed().toInt());
        ASSERT_EQ(numbers.size(), kLast);
        for (int i = 0; i < kLast; ++i)
            ASSERT_EQ(numbers[i], i + 1) << "chunk " << i;
        const bool dropped = tmux.format(pane, "#{history_size}").toInt() + 24 < kLast;
        EXPECT_EQ(dropped, historyLimit < kLast) << "the history dropped rows";
        manager.removeSession(session->id());
        ASSERT_TRUE(DetachedTasks::drain(std::chrono::seconds(10)));
    }
}

// A pane the user pipes, written steadily at 2,000 lines a second and opened
// while it is being written: every line reaches the session once and in
// order, the backfill and the live lines together. Also with a user's hook
// that waits after each display-message, so that the pane moves between the
// commands of one tmux run.
TEST_F(TmuxSourceTest, EveryLineOnceFromASteadyWriterOpenedMidStream) {
    constexpr int kLast = 16000;
    constexpr int kRate = 2000;
    for (const bool hooked : {false, true}) {
        SCOPED_TRACE(hooked ? "a hook that waits" : "no hook");
        test::TmuxServer tmux("idle", "sleep 300");
        tmux.run({"set-option", "-g", "history-limit", "50000"});
        if (hooked)
            tmux.run({"set-hook", "-g", "after-display-message", "run-shell true"});
        tmux.run({"new-session", "-d", "-s", "steady", "-x", "80", "-y", "20",
                  QStringLiteral("stty -echo; read go; perl -MTime::HiRes=time,sleep -e '$|=1; "
                                 "$t=time; for $i (1..%1) { $d=$t+$i/%2-time; sleep($d) if $d>0; "
                                 "print \"line $i\\n\" } sleep 300'")
                      .arg(kLast)
                      .arg(kRate)});
        const QString pane = tmux.format("steady", "#{pane_id}");
        tmux.run({"pipe-pane", "-t", pane, "cat >> " + home.file("steady.log")});
        tmux.run({"send-keys", "-t", pane, "Enter"});
        // Opened a second in, while the lines come. The backfill is read from
        // the scrollback below, which must hold all of it however late the
        // history's read comes on a loaded machine (it holds five seconds of
        // lines; three in, a read two seconds late overflowed it).
        ASSERT_TRUE(
            waitUntil([&] { return tmux.format(pane, "#{history_size}").toInt() >= kRate; }));
        auto session = makeSession(ProcessKind::tmux("steady"), std::nullopt, "tmux:steady:0:0");
        ChunkLog log;
        ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
        PTYSession* pty = manager.session(session->id());
        ASSERT_FALSE(test::ownsPipe(*pty));
        // The backfill, before the live lines push it out of the scrollback.
        const std::vector<OutputChunk> backfill =
            pty->scrollback().last(PTYSession::kScrollbackCapacity);
        const QByteArray last = "line " + QByteArray::number(kLast) + "\n";
        ASSERT_TRUE(waitUntil([&] { return log.joined().contains(last); }))
            << log.joined().right(2000).toStdString();

        QList<int> numbers;
        const quint64 firstLive = log.chunks.front().sequence;
        for (const OutputChunk& chunk : backfill) {
            if (chunk.sequence < firstLive && chunk.data.startsWith("line "))
                numbers.append(chunk.data.mid(5).trimmed().toInt());
        }
        for (const QByteArray& line : log.lines()) {
            if (line.startsWith("line "))
                numbers.append(line.mid(5).trimmed().toInt());
        }
        expectOneToLastOnce(numbers, kLast);
        manager.removeSession(session->id());
        ASSERT_TRUE(DetachedTasks::drain(std::chrono::seconds(10)));
    }
}

// A pane written without pause, each line in two writes so that it is most
// often shown half written, and opened by our pipe while the lines come:
// the backfill and the piped lines together hold every line once, in order,
// and no line in part. Opened three times, on three panes, since where the
// pane stands when it is opened is up to the writer.
TEST_F(TmuxSourceTest, EveryLineOnceFromOurPipeOpenedMidLine) {
    constexpr int kLast = 2000;
    test::TmuxServer tmux("idle", "sleep 300");
    tmux.run({"set-option", "-g", "history-limit", "50000"});
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const QString name = QStringLiteral("halves%1").arg(round);
        tmux.run({"new-session", "-d", "-s", name, "-x", "80", "-y", "20",
                  QStringLiteral("stty -echo; read go; perl -MTime::HiRes=sleep -e '$|=1; "
                                 "for $i (1..%1) { print \"li\"; sleep(0.0004); "
                                 "print \"ne $i\\n\" } sleep 300'")
                      .arg(kLast)});
        const QString pane = tmux.format(name, "#{pane_id}");
        tmux.run({"send-keys", "-t", pane, "Enter"});
        ASSERT_TRUE(waitUntil([&] { return tmux.format(pane, "#{history_size}").toInt() >= 300; }));
        auto session = makeSession(ProcessKind::tmux(name), std::nullopt, "tmux:" + name + ":0:0");
        ChunkLog log;
        ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
        PTYSession* pty = manager.session(session->id());
        ASSERT_TRUE(test::ownsPipe(*pty));
        const std::vector<OutputChunk> backfill =
            pty->scrollback().last(PTYSession::kScrollbackCapacity);
        const QByteArray last = "line " + QByteArray::number(kLast) + "\n";
        ASSERT_TRUE(waitUntil([&] { return log.joined().contains(last); }))
            << log.joined().right(2000).toStdString();

        QByteArrayList lines;
        for (const OutputChunk& chunk : backfill) {
            if (chunk.backfill)
                lines.append(chunk.data);
        }
        lines += log.lines();
        QList<int> numbers;
        for (const QByteArray& line : lines) {
            ASSERT_TRUE(line.startsWith("line ")) << "a line in part: " << line.toStdString();
            numbers.append(line.mid(5).trimmed().toInt());
        }
        expectOneToLastOnce(numbers, kLast);
        manager.removeSession(session->id());
        ASSERT_TRUE(DetachedTasks::drain(std::chrono::seconds(10)));
    }
}

// The user's toggle on a pane we pipe: their first "pipe-pane -o" closes our
// pipe and opens nothing; the session reads the pane from there on, and
// their second toggle opens their own log. Every line reaches the session
// once, in order.
TEST_F(TmuxSourceTest, TheUsersToggleOnOurPipeLeavesThePaneReadAndTheirLogOpens) {
    test::TmuxServer tmux("toggled", "sh -c 'stty -echo; n=0; while read go; do n=$((n+1)); "
                                     "i=0; while [ $i -lt 20 ]; do i=$((i+1)); "
                                     "echo r$n-$i; done; done'");
    const QString pane = tmux.format("toggled", "#{pane_id}");
    auto session = makeSession(ProcessKind::tmux("toggled"), std::nullopt, "tmux:toggled:0:0");
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    PTYSession* pty = manager.session(session->id());
    ASSERT_TRUE(test::ownsPipe(*pty));
    const QString userLog = home.file("user.log");
    const QString toggle = "cat >> " + userLog;
    const auto round = [&](int n) {
        tmux.run({"send-keys", "-t", pane, "Enter"});
        const QByteArray last = "r" + QByteArray::number(n) + "-20\n";
        return waitUntil([&] { return log.joined().contains(last); });
    };
    ASSERT_TRUE(round(1)) << log.joined().toStdString();

    tmux.run({"pipe-pane", "-o", "-t", pane, toggle});
    ASSERT_TRUE(waitUntil([&] { return !test::ownsPipe(*pty); })) << "the closed pipe went unseen";
    EXPECT_EQ(tmux.format(pane, "#{pane_pipe}"), "0") << "piped again behind the user";
    ASSERT_TRUE(round(2)) << log.joined().toStdString();

    tmux.run({"pipe-pane", "-o", "-t", pane, toggle});
    EXPECT_EQ(tmux.format(pane, "#{pane_pipe}"), "1");
    ASSERT_TRUE(round(3)) << log.joined().toStdString();
    EXPECT_TRUE(waitUntil([&] { return readFile(userLog).contains("r3-20"); }))
        << "the user's log: " << readFile(userLog).toStdString();

    QStringList expected;
    for (int n = 1; n <= 3; ++n) {
        for (int i = 1; i <= 20; ++i)
            expected.append(QStringLiteral("r%1-%2").arg(n).arg(i));
    }
    QStringList got;
    for (const QByteArray& line : log.lines()) {
        if (line.startsWith('r'))
            got.append(QString::fromUtf8(line).trimmed());
    }
    EXPECT_EQ(got, expected);
    manager.removeSession(session->id());
    ASSERT_TRUE(DetachedTasks::drain(std::chrono::seconds(10)));
    // The user's pipe outlives the session.
    EXPECT_EQ(tmux.format(pane, "#{pane_pipe}"), "1");
}

// An agent in a pane of a tmux server the user started beside the default
// one (tmux -L): the pane listing finds it with that server's socket, and
// its session reads and types through that server, not the default one's
// pane of the same id. Once the server goes, its panes are no longer listed.
TEST_F(TmuxSourceTest, AnAgentOnAnotherServerIsReadAndTypedIntoThroughIt) {
    test::TmuxServer main("idle", "sleep 300");
    std::optional<test::TmuxServer> other;
    other.emplace("work", "sh -c 'stty -echo; while read l; do echo got:$l; done'", 120, 40,
                  "other");
    const QString pane = other->format("work", "#{pane_id}");
    const QString tty = other->format("work", "#{pane_tty}");
    const QString socket = other->socketPath();
    ASSERT_FALSE(socket.isEmpty());
    // A server whose socket is in another folder is another setup's (the
    // agent of another test, with a TMUX_TMPDIR of its own): not listed.
    ASSERT_TRUE(QDir().mkpath(home.file("elsewhere")));
    const QString farSocket = home.file("elsewhere/far");
    const auto farTmux = [&](const QStringList& args) {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/tmux"), QStringList{"-S", farSocket} + args);
        return process.waitForFinished(30000) && process.exitCode() == 0;
    };
    ASSERT_TRUE(farTmux({"new-session", "-d", "-s", "far", "sleep 300"}));
    const auto farGone = qScopeGuard([&] { farTmux({"kill-server"}); });

    TmuxPaneScanner scanner([] { return QStringLiteral("/usr/bin/tmux"); });
    const auto listed = [&] {
        return runTask(scanner.paneSocketsByTty()).value_or(QMap<QString, QString>());
    };
    const std::optional<SourceScan> scan = runTask(scanner.scan());
    ASSERT_TRUE(scan && !scan->failed);
    EXPECT_EQ(runTask(scanner.paneIdsByTty()).value_or(QMap<QString, QString>()).value(tty), pane);
    EXPECT_EQ(listed().value(tty), socket);
    EXPECT_FALSE(listed().values().contains(QDir::cleanPath(farSocket)));
    // The default server's panes are reached as before.
    EXPECT_FALSE(listed().contains(main.format("idle", "#{pane_tty}")));

    ProcessInfo info;
    info.pid = other->format(pane, "#{pane_pid}").toInt();
    info.name = QStringLiteral("agent");
    info.kind = ProcessKind::claudeCode(home.path());
    info.stableKey = QStringLiteral("key");
    info.tty = tty;
    info.host = TerminalHost::tmuxPane(pane, tty, socket);
    AgentSession session(info, false);
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(session, log.callback())));
    PTYSession* pty = manager.session(session.id());
    ASSERT_EQ(test::tmuxTarget(*pty), pane);
    EXPECT_TRUE(test::ownsPipe(*pty));
    EXPECT_EQ(other->format(pane, "#{pane_pipe}"), "1");
    EXPECT_EQ(main.format("idle", "#{pane_pipe}"), "0");

    ASSERT_TRUE(runTask(pty->send("typed\r")));
    ASSERT_TRUE(waitUntil([&] { return log.joined().contains("got:typed\n"); }))
        << log.joined().toStdString() << "; the pane shows "
        << other->run({"capture-pane", "-p", "-t", pane}).toStdString();

    manager.removeSession(session.id());
    ASSERT_TRUE(DetachedTasks::drain(std::chrono::seconds(10)));
    EXPECT_EQ(other->format(pane, "#{pane_pipe}"), "0") << "our pipe left behind";
    other.reset();
    runTask(scanner.scan());
    // (Its pane's terminal may be another server's by now.)
    EXPECT_FALSE(listed().values().contains(socket));
}

// Output through our pipe, read on a clock the test moves: a progress bar
// rewritten with carriage returns and a command typed one key at a time
// each arrive as their final line, though every piece was read on its own.
TEST_F(TmuxSourceTest, PipedOutputArrivesAsFinishedLines) {
    ManualClock clock;
    ScopedClock scoped(clock);
    test::TmuxServer tmux("main", "sh -c 'stty -echo; read a; printf \"[1/3] ..\\r\"; read a; "
                                  "printf \"[2/3] ....\\r\"; read a; printf \"[3/3] done\\n\"; "
                                  "stty echo; exec cat'");
    const QString pane = tmux.format("main", "#{pane_id}");
    auto session = makeSession(ProcessKind::tmux("main"), std::nullopt, "tmux:main:0:0");
    ChunkLog log;
    const QString pipeLog = pipedSession(tmux, *session, log);
    ASSERT_FALSE(pipeLog.isEmpty());
    // Each piece reaches the log before the session reads it.
    const auto readOnceIn = [&](const QByteArray& logged) {
        ASSERT_TRUE(waitUntil([&] { return readFile(pipeLog).endsWith(logged); }))
            << readFile(pipeLog).toStdString();
        clock.advance(Duration(150));
    };
    clock.advance(Duration(150)); // the backlog joined: nothing came

    for (const QByteArray& step :
         {QByteArray("[1/3] ..\r"), QByteArray("[2/3] ....\r"), QByteArray("[3/3] done\r\n")}) {
        tmux.run({"send-keys", "-t", pane, "Enter"});
        readOnceIn(step);
    }
    ASSERT_TRUE(waitUntil([&] {
        return tmux.run({"capture-pane", "-p", "-t", pane}).contains("done");
    }));
    QByteArray typed;
    for (const char key : QByteArray("echo hi")) {
        tmux.run({"send-keys", "-t", pane, "-l", QString(QChar(key))});
        typed += key;
        readOnceIn(typed);
    }
    tmux.run({"send-keys", "-t", pane, "Enter"});
    readOnceIn("echo hi\r\necho hi\r\n"); // the terminal's echo, then cat's
    EXPECT_EQ(log.lines(), QByteArrayList({"[3/3] done\n", "echo hi\n", "echo hi\n"}));
}

// What a pane shows, and only that, reaches the phone on both of its roads:
// the history read as the session starts and the live pipe. Prompts coloured
// by tput (whose sgr0 designates a character set for xterm-256color and
// shifts one in for tmux-256color), a device control reply and line drawing.
TEST_F(TmuxSourceTest, HistoryAndLiveLinesHoldTheTerminalsTextOnly) {
    QFile script(home.file("show.sh"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(R"sh(show() {
  for term in tmux-256color xterm-256color; do
    printf '%s%s%s:~/proj$ ls\n' "$(TERM=$term tput setaf 2)" user@host "$(TERM=$term tput sgr0)"
  done
  printf 'A\033P1$r0m\033\\B\n'
  printf '\033(0lqqk\033(B boxed\n'
  printf '\033)0\016lqk\017 shifted\n'
}
show
stty -echo
read a
show
exec sleep 600
)sh");
    script.close();
    test::TmuxServer tmux("main", "sh " + home.file("show.sh"));
    const QString pane = tmux.format("main", "#{pane_id}");
    ASSERT_TRUE(paneShows(tmux, pane, "shifted"));
    const QByteArrayList shown = {
        "user@host:~/proj$ ls\n",
        "user@host:~/proj$ ls\n",
        "AB\n",
        "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90 boxed\n",
        "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 shifted\n",
    };

    auto session = makeSession(ProcessKind::tmux("main"), std::nullopt, "tmux:main:0:0");
    ChunkLog log;
    ASSERT_FALSE(pipedSession(tmux, *session, log).isEmpty());
    QByteArrayList history;
    for (const auto& chunk : manager.session(session->id())->scrollback().last(100))
        history.append(chunk.data);
    EXPECT_EQ(history, shown);

    tmux.run({"send-keys", "-t", pane, "Enter"});
    ASSERT_TRUE(waitUntil([&] { return log.joined().contains("shifted"); }))
        << log.joined().toStdString();
    EXPECT_EQ(log.lines(), shown);
}

// A session found before its wrapper's manifest reads the pane; the mirror
// that takes its place numbers on. What the pipe's log held unread at the
// hand-over is not made a chunk as the old session stops: no number ever
// stands for two chunks.
TEST_F(TmuxSourceTest, AMirrorTakingAPanesPlaceNeverReusesANumber) {
    ManualClock clock;
    ScopedClock scoped(clock);
    test::FakePtw ptw(home.file("ptw.sock").toStdString());
    test::TmuxServer tmux("main", "sh -c 'stty -echo; exec cat'");
    const QString pane = tmux.format("main", "#{pane_id}");
    auto session = makeSession(ProcessKind::tmux("main"), std::nullopt, "tmux:main:0:0");
    ChunkLog log;
    const QString pipeLog = pipedSession(tmux, *session, log);
    ASSERT_FALSE(pipeLog.isEmpty());
    clock.advance(Duration(150)); // the backlog joined: nothing came
    const auto type = [&](const QString& line) {
        tmux.run({"send-keys", "-t", pane, "-l", line});
        tmux.run({"send-keys", "-t", pane, "Enter"});
        ASSERT_TRUE(waitUntil([&] { return readFile(pipeLog).contains(line.toUtf8() + "\r\n"); }));
    };
    type("read");
    clock.advance(Duration(150));
    ASSERT_TRUE(waitUntil([&] { return log.joined().contains("read\n"); }));
    type("unread"); // in the log, not yet read

    session->setHost(TerminalHost::ptw(home.file("ptw.sock"), QString()));
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    ASSERT_EQ(manager.session(session->id())->host(), session->host()) << "the mirror took over";
    ASSERT_TRUE(waitUntil([&] { return ptw.clientCount() == 1; }));
    ptw.print("mirrored\r\n");
    ASSERT_TRUE(waitUntil([&] { return log.joined().endsWith("mirrored\r\n"); }));
    QSet<quint64> numbers;
    for (const OutputChunk& chunk : log.chunks)
        numbers.insert(chunk.sequence);
    EXPECT_EQ(numbers.size(), qsizetype(log.chunks.size())) << "a number stands for two chunks";
    EXPECT_FALSE(log.joined().contains("unread")) << "a stopped session made a chunk";
    manager.removeSession(session->id());
}

TEST_F(TmuxSourceTest, AgentPaneFoundByProcessTree) {
    test::TmuxServer tmux("work", launcherCommand());
    const qint32 agentPid = launchedPid();
    ASSERT_GT(agentPid, 0);

    auto session = makeSession(ProcessKind::claudeCode("w"), std::nullopt,
                               "agent:claudeCode:pts-9:/nowhere/at/all", agentPid);
    ASSERT_TRUE(runTask(manager.ensureSession(*session, nullptr)));
    EXPECT_EQ(test::tmuxTarget(*manager.session(session->id())), tmux.format("work", "#{pane_id}"));

    auto stranger = makeSession(ProcessKind::codex("w"), std::nullopt, "agent:codex:x:/nowhere", 1);
    ASSERT_TRUE(runTask(manager.ensureSession(*stranger, nullptr)));
    EXPECT_FALSE(test::tmuxTarget(*manager.session(stranger->id())));
    EXPECT_FALSE(test::pipeTempPath(*manager.session(stranger->id())));
}

// On a loaded machine tmux may not answer the search for an agent's pane in
// time: the session then has no source, and the next call looks again.
TEST_F(TmuxSourceTest, APaneSearchTmuxLeftUnansweredIsMadeAgain) {
    test::TmuxServer tmux("work", launcherCommand());
    const qint32 agentPid = launchedPid();
    ASSERT_GT(agentPid, 0);
    const QString pane = tmux.format("work", "#{pane_id}");
    const pid_t server = static_cast<pid_t>(tmux.format("work", "#{pid}").toInt());
    ASSERT_GT(server, 0);
    auto session = makeSession(ProcessKind::claudeCode("w"), std::nullopt,
                               "agent:claudeCode:pts-9:/nowhere/at/all", agentPid);

    // A stopped server: every tmux run waits until its time limit.
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    auto resume = qScopeGuard([&] { ::kill(server, SIGCONT); });
    ASSERT_TRUE(runTask(manager.ensureSession(*session, nullptr)));
    ::kill(server, SIGCONT);
    EXPECT_FALSE(test::tmuxTarget(*manager.session(session->id())));

    ASSERT_TRUE(runTask(manager.ensureSession(*session, nullptr)));
    EXPECT_EQ(test::tmuxTarget(*manager.session(session->id())), pane);
}

// Two panes in /x/api and /x/api-old; the agent runs in the second, yet its
// recorded folder is the first's. Its own process decides.
TEST_F(TmuxSourceTest, InputFollowsTheAgentsProcessNotAFolderThatSharesItsName) {
    const QString api = home.file("x/api");
    const QString apiOld = home.file("x/api-old");
    ASSERT_TRUE(QDir().mkpath(api));
    ASSERT_TRUE(QDir().mkpath(apiOld));
    const QString ready = home.file("ready");
    const QString received = home.file("received");
    const QString pidFile = home.file("agent.pid");
    test::TmuxServer tmux("work", "sleep 300");
    tmux.run({"respawn-pane", "-k", "-t", "work:0.0", "-c", api, "sleep 300"});
    // The agent: a child of the second pane's shell, recording what it is sent.
    tmux.run({"split-window", "-t", "work", "-c", apiOld,
              QStringLiteral("sh -c 'stty raw -echo; echo $$ > %1; : > %2; cat > %3; echo done'")
                  .arg(pidFile, ready, received)});
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(ready); }));
    const QString shellPid = readFile(pidFile).trimmed();
    QString agentPid;
    ASSERT_TRUE(waitUntil([&] {
        QProcess pgrep;
        pgrep.start("/usr/bin/pgrep", {"-P", shellPid});
        pgrep.waitForFinished();
        agentPid = QString::fromUtf8(pgrep.readAllStandardOutput()).trimmed();
        return !agentPid.isEmpty();
    }));
    const QString second = tmux.format("work:0.1", "#{pane_id}");
    ASSERT_EQ(tmux.format("work:0.0", "#{pane_current_path}"), api);

    auto session = makeSession(ProcessKind::claudeCode("w"), std::nullopt,
                               "agent:claudeCode:pts-1:" + api, agentPid.toInt());
    ASSERT_TRUE(runTask(manager.ensureSession(*session, nullptr)));
    PTYSession* pty = manager.session(session->id());
    EXPECT_EQ(test::tmuxTarget(*pty), second);
    EXPECT_EQ(runTask(pty->send("yes\n")), true);
    ASSERT_TRUE(waitUntil([&] { return readFile(received).size() >= 4; }));
    EXPECT_EQ(readFile(received), "yes\r");

    // With the agent in neither pane, a folder that only begins another's
    // is no match, and one folder of two panes is no match either.
    auto lost = makeSession(ProcessKind::claudeCode("w"), std::nullopt,
                            "agent:claudeCode:pts-2:" + home.file("x/ap"), 1);
    ASSERT_TRUE(runTask(manager.ensureSession(*lost, nullptr)));
    EXPECT_FALSE(test::tmuxTarget(*manager.session(lost->id())));
}

TEST_F(TmuxSourceTest, SendTypesIntoThePaneAndResizeReachesIt) {
    const QString ready = home.file("ready");
    const QString received = home.file("received");
    test::TmuxServer tmux("main", test::rawRecorder(ready, received), 200, 60);
    // A pane that can change size inside its window.
    tmux.run({"split-window", "-h", "-t", "main", "sleep 300"});
    tmux.run({"split-window", "-v", "-t", "main:0.0", "sleep 300"});
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(ready); }));

    auto session = makeSession(ProcessKind::tmux("main"), std::nullopt, "tmux:main:0:0");
    ASSERT_TRUE(runTask(manager.ensureSession(*session, nullptr)));
    PTYSession* pty = manager.session(session->id());
    pty->screen().feed("kept text");

    const QByteArray typed = "ls -la\n";
    EXPECT_EQ(runTask(pty->send(typed)), true);
    EXPECT_EQ(runTask(pty->send("\x03")), true);
    EXPECT_EQ(runTask(pty->send("\x1b[B")), true);
    EXPECT_EQ(runTask(pty->send("\r")), true);
    const QByteArray expected = "ls -la\r\x03\x1b[B\r";
    ASSERT_TRUE(waitUntil([&] { return readFile(received).size() >= expected.size(); }));
    EXPECT_EQ(readFile(received), expected);

    EXPECT_EQ(runTask(pty->resize(70, 20)), true);
    EXPECT_EQ(tmux.format(*test::tmuxTarget(*pty), "#{pane_width}x#{pane_height}"), "70x20");
    EXPECT_EQ(pty->screen().cols(), 70);
    EXPECT_EQ(pty->screen().rows(), 20);
    EXPECT_EQ(pty->screen().rowText(0), "kept text");
}

// Input to a pane in copy-mode (vi and emacs keys) leaves the mode and
// reaches the program, with no paste buffer made; a ";" at the end of typed
// text is typed too.
TEST_F(TmuxSourceTest, InputToAPaneInCopyModeReachesTheProgram) {
    const QString ready = home.file("ready");
    const QString received = home.file("received");
    test::TmuxServer tmux("main", test::rawRecorder(ready, received));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(ready); }));
    const QString pane = tmux.format("main", "#{pane_id}");
    auto session = makeSession(ProcessKind::tmux("main"), std::nullopt, "tmux:main:0:0");
    ASSERT_TRUE(runTask(manager.ensureSession(*session, nullptr)));
    PTYSession* pty = manager.session(session->id());
    const Tmux sender;

    QByteArray expected;
    for (const char* keys : {"vi", "emacs"}) {
        SCOPED_TRACE(keys);
        tmux.run({"set-option", "-g", "mode-keys", keys});
        tmux.run({"copy-mode", "-t", pane});
        ASSERT_EQ(tmux.format(pane, "#{pane_in_mode}"), "1");
        EXPECT_TRUE(runTask(sender.sendText(pane, "r$;")).value_or(false));
        EXPECT_TRUE(runTask(sender.sendKey(pane, "Enter")).value_or(false));
        expected += "r$;\r";
        tmux.run({"copy-mode", "-t", pane});
        EXPECT_EQ(runTask(pty->send("x\n")), true);
        expected += "x\r";
        ASSERT_TRUE(waitUntil([&] { return readFile(received).size() >= expected.size(); }))
            << readFile(received).toStdString();
        EXPECT_EQ(readFile(received), expected);
        EXPECT_EQ(tmux.format(pane, "#{pane_in_mode}"), "0");
        EXPECT_EQ(tmux.run({"list-buffers"}), "") << "no paste buffer";
    }
}

// A window that a client of the user shows keeps its layout when the phone
// asks for a size: the resize is not applied, and says so.
TEST_F(TmuxSourceTest, AResizeLeavesAWindowTheUserLooksAt) {
    test::TmuxServer tmux("main", "sleep 300", 120, 40);
    tmux.run({"split-window", "-h", "-t", "main", "sleep 300"});
    const QString layout = tmux.format("main", "#{window_layout}");
    auto session = makeSession(ProcessKind::tmux("main"), std::nullopt, "tmux:main:0:0");
    ASSERT_TRUE(runTask(manager.ensureSession(*session, nullptr)));
    PTYSession* pty = manager.session(session->id());

    // The user's client, on a terminal of its own.
    QProcess client;
    client.start("/usr/bin/script", {"-qc", "tmux attach -t main", "/dev/null"});
    ASSERT_TRUE(client.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return tmux.format("main", "#{window_active_clients}") == "1"; }));
    const QString attached = tmux.format("main", "#{window_layout}");

    EXPECT_EQ(runTask(pty->resize(40, 20)), false);
    EXPECT_EQ(tmux.format("main", "#{window_layout}"), attached) << "was " << layout.toStdString();
    tmux.run({"detach-client", "-s", "main"});
    client.waitForFinished();
}

// The server killed while it carries out a command: that command fails with
// tmux's own message, not by its time limit; the session's input fails
// cleanly; the pane listing tells "no server" and then shows the next server.
TEST_F(TmuxSourceTest, AServerKilledMidCommandFailsItAndTheListingRecovers) {
    auto tmux = std::make_unique<test::TmuxServer>("main", "sleep 300");
    const pid_t server = tmux->format("main", "#{pid}").toInt();
    ASSERT_GT(server, 0);
    auto session = makeSession(ProcessKind::tmux("main"), std::nullopt, "tmux:main:0:0");
    ASSERT_TRUE(runTask(manager.ensureSession(*session, nullptr)));
    PTYSession* pty = manager.session(session->id());
    ASSERT_TRUE(test::pipeTempPath(*pty));
    const QString logFolder = QFileInfo(*test::pipeTempPath(*pty)).path();

    const QString marker = home.file("running");
    const QStringList blocking{"run-shell",
                               "echo $$ > " + Tmux::shellQuoted(marker) + "; exec sleep 60"};
    auto running = Tmux().run(blocking);
    ASSERT_TRUE(waitUntil([&] { return !readFile(marker).trimmed().isEmpty(); }));
    const pid_t shell = readFile(marker).trimmed().toInt();
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    // Gone for good before the next server starts: a client that still
    // reaches the dying one fails to make its session.
    ASSERT_TRUE(waitUntil([&] { return !test::processRuns(server); }));
    const auto result = runTask(std::move(running));
    ::kill(shell, SIGKILL);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_FALSE(result->timedOut);
    EXPECT_FALSE(result->errorText.trimmed().isEmpty());

    EXPECT_EQ(runTask(pty->send("ls\r")), false);
    pty->stop();
    EXPECT_FALSE(QFileInfo::exists(logFolder));

    TmuxPaneScanner panes;
    const auto none = runTask(panes.scan());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->failed) << "no server is an answer";
    EXPECT_TRUE(none->reports.isEmpty());

    test::TmuxServer next("next", "sleep 300");
    ASSERT_FALSE(next.format("next", "#{pane_id}").isEmpty()) << "the next server did not start";
    const auto found = runTask(panes.scan());
    ASSERT_TRUE(found);
    ASSERT_EQ(found->reports.size(), 1);
    EXPECT_EQ(found->reports[0].stableKey, "tmux:next:0:0");
}

} // namespace
} // namespace vantle
