// Terminal applications through scripted osascript and kitty stand-ins: the
// screen reader, the text injection, the bridge and the polled source.
#include "terminals/app_terminal/app_terminal_host.h"
#include "terminals/app_terminal/app_terminal_injector.h"
#include "terminals/polled_text.h"
#include "terminals/terminal_manager.h"
#include "terminals/app_terminal/terminal_app_bridge.h"
#include "terminals/terminal_screen_reader.h"

#include "terminals/fake_programs.h"
#include "runtime/clock.h"
#include "platform/pty.h"
#include "support/platform/scoped_tty_injector.h"
#include "support/coro_test.h"
#include "support/pty_harness.h"
#include "support/temp_home.h"
#include "terminals/terminal_test_support.h"

#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {
namespace {

using test::ChunkLog;
using test::FakeTerminalPrograms;
using test::makeSession;
using test::runTask;

const QString kTty = QStringLiteral("/dev/pts/99");
// A read that finished with no lines.
const std::optional<std::optional<QStringList>> kAbsent{std::optional<QStringList>()};
// A run that finished with no output.
const std::optional<std::optional<QString>> kAbsentText{std::optional<QString>()};

std::unique_ptr<AgentSession> appSession(const QString& tty, qint32 pid = 0,
                                         ProcessKind kind = ProcessKind::claudeCode("w")) {
    ProcessInfo info;
    info.pid = pid;
    info.name = "agent";
    info.kind = std::move(kind);
    info.stableKey = "agent:claudeCode:pts-99:/w";
    info.tty = tty;
    info.host = TerminalHost::appTerminal("Terminal", tty);
    return std::make_unique<AgentSession>(info, false);
}

class AppTerminalsTest : public test::TempHomeTest {
protected:
    FakeTerminalPrograms fake{home.file("fake")};
};

// Text that a shell, an option parser or an escape reader would change.
const QString kAwkwardTexts[] = {
    QStringLiteral("-n --help"),
    QStringLiteral("back\\slash \\e[31m \\n"),
    QStringLiteral("\"double\" and 'single' quotes"),
    QStringLiteral("line one\nline two"),
};

TEST_F(AppTerminalsTest, InjectionHandsTheTextOverUnchangedAndSubmitsOnlyWhenAsked) {
    AppTerminalInjector injector;
    // The text goes to the terminal of the session's process, not to the tty
    // discovery once recorded for it (here a stale one).
    test::PtyHarness agent;
    test::PtySpawnOptions sleeping;
    sleeping.program = "/bin/sleep";
    sleeping.args = {"300"};
    ASSERT_TRUE(agent.spawn(sleeping)) << agent.error();
    QString tty;
    ASSERT_TRUE(test::waitUntil([&] {
        tty = TerminalScreenReader::ttyName(agent.pid()).value_or(QString());
        return tty.startsWith("/dev/pts/");
    })) << "the program takes its terminal as it starts";
    ASSERT_NE(tty, kTty);
    auto session = appSession(kTty, agent.pid());
    fake.reply("kitty-ls", QStringLiteral(R"([{"tabs":[{"windows":[{"id":41},{"id":42,"tty":"%1"},)"
                                          R"({"id":43,"tty":"%2"}]}]}])")
                               .arg(tty, kTty)
                               .toUtf8());
    for (const QString& text : kAwkwardTexts) {
        SCOPED_TRACE(text.toStdString());
        // Terminal.app takes submitted text: the tty and the text are arguments.
        fake.reply("terminal-do", "ok\n");
        fake.clearCalls();
        EXPECT_EQ(runTask(injector.sendText(text, *session, true)), true);
        auto calls = fake.calls();
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].args.mid(2), (QStringList{tty, text}));
        EXPECT_FALSE(calls[0].args[1].contains(text)) << "never part of the script";
        EXPECT_TRUE(calls[0].args[1].contains("do script theText"));

        // Unsubmitted text never goes to "do script": iTerm2 without a newline.
        fake.reply("iterm-write", "ok\n");
        fake.clearCalls();
        EXPECT_EQ(runTask(injector.sendText(text, *session, false)), true);
        calls = fake.calls();
        ASSERT_EQ(calls.size(), 1);
        EXPECT_TRUE(calls[0].args[1].contains("write text theText newline NO"));
        EXPECT_EQ(calls[0].args.mid(2), (QStringList{tty, text}));

        // Neither application has the tty: kitty gets it on standard input.
        fake.noReply("terminal-do");
        fake.noReply("iterm-write");
        for (const bool submit : {true, false}) {
            fake.clearCalls();
            EXPECT_EQ(runTask(injector.sendText(text, *session, submit)), true);
            calls = fake.calls();
            ASSERT_EQ(calls.size(), submit ? 4 : 3);
            EXPECT_EQ(calls[calls.size() - 2].args, (QStringList{"@", "ls"}));
            EXPECT_EQ(calls.last().args,
                      (QStringList{"@", "send-text", "--match", "id:42", "--stdin"}));
            EXPECT_EQ(calls.last().input, (submit ? text + "\r" : text).toUtf8());
        }
    }

    // No window on that tty (only on the stale one; a fixed number could be
    // the agent's own), a process without a terminal whatever tty was
    // recorded, or a session kind the injection never serves.
    fake.reply(
        "kitty-ls",
        QStringLiteral(R"([{"tabs":[{"windows":[{"id":41,"tty":"%1"}]}]}])").arg(kTty).toUtf8());
    EXPECT_EQ(runTask(injector.sendText("x", *session, true)), false);
    fake.clearCalls();
    auto gone = appSession(kTty, 0);
    EXPECT_EQ(runTask(injector.sendText("x", *gone, true)), false);
    auto pane = appSession(kTty, agent.pid(), ProcessKind::tmux("main"));
    EXPECT_EQ(runTask(injector.sendText("x", *pane, true)), false);
    EXPECT_TRUE(fake.calls().isEmpty());
}

TEST_F(AppTerminalsTest, KittyIsReachedThroughTheAgentsOwnAddressAndWindow) {
    QProcess agent;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KITTY_LISTEN_ON", "unix:@kitty-test");
    env.insert("KITTY_WINDOW_ID", "7");
    agent.setProcessEnvironment(env);
    agent.start("/bin/sleep", {"30"});
    ASSERT_TRUE(agent.waitForStarted());
    const qint32 pid = static_cast<qint32>(agent.processId());
    ASSERT_TRUE(test::waitUntil([&] { return KittyRemote::targetOf(pid).windowID == 7; }))
        << "the agent has its own environment once it runs";
    // kitty reports no ttys here: the window is the one the agent names.
    fake.reply("kitty-ls", R"([{"tabs":[{"windows":[{"id":3},{"id":7,"title":"agent"}]}]}])");
    fake.reply("kitty-text", "\x1b[32m$\x1b[0m make\r\nok\r\n\r\n");
    const auto lines =
        runTask(AppTerminalHost::readTab("/dev/pts/98", KittyRemote::targetOf(pid)));
    ASSERT_TRUE(lines && *lines);
    EXPECT_EQ(**lines, (QStringList{"$ make", "ok"}));
    const auto calls = fake.calls();
    ASSERT_GE(calls.size(), 2);
    EXPECT_EQ(calls[calls.size() - 2].args, (QStringList{"@", "--to=unix:@kitty-test", "ls"}));
    EXPECT_EQ(calls.last().args,
              (QStringList{"@", "--to=unix:@kitty-test", "get-text", "--match", "id:7"}));
    agent.kill();
    agent.waitForFinished();
}

// Where no AppleScript runner exists (Linux) nothing is started for one:
// kitty's remote control alone reads a tab.
TEST_F(AppTerminalsTest, WithoutAnAppleScriptRunnerOnlyKittyIsAsked) {
    const QString fakeRunner = home.file("fake/osascript");
    const QString notExecutable = home.file("fake/plain");
    QFile plain(notExecutable);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const std::pair<QString, QString> runners[] = {
        {fakeRunner, fakeRunner},
        {home.file("fake/absent"), QString()},
        {notExecutable, QString()},
        {home.file("fake"), QString()}, // a folder
        {fakeRunner, fakeRunner},        // named again after others
    };
    for (const auto& [path, expected] : runners) {
        UserDefaults().setString(Osascript::programPathKey, path);
        EXPECT_EQ(TerminalPrograms::osascript(), expected) << path.toStdString();
    }

    UserDefaults().setString(Osascript::programPathKey, home.file("fake/absent"));
    fake.reply("terminal-contents", "never read\n");
    fake.reply("kitty-ls", R"([{"tabs":[{"windows":[{"id":4,"tty":"/dev/pts/98"}]}]}])");
    fake.reply("kitty-text", "$ ls\nsrc\n");
    const auto lines = runTask(AppTerminalHost::readTab("/dev/pts/98", {}));
    ASSERT_TRUE(lines && *lines);
    EXPECT_EQ(**lines, (QStringList{"$ ls", "src"}));
    for (const auto& call : fake.calls())
        EXPECT_EQ(call.program, "kitty");
    EXPECT_EQ(runTask(TerminalAppBridge::runOsascript("return 1", {})), kAbsentText);
}

TEST(KittyListingTest, FindsTheWindowByTtyOrId) {
    const QByteArray listing = R"([
      {"tabs":[{"windows":[{"id":1,"tty":5},{"id":2}]},{"windows":"no"}]},
      {"tabs":[{"windows":[{"id":"x","tty":"/dev/pts/4"},{"id":9,"tty":"/dev/pts/5"}]}]}])";
    EXPECT_EQ(KittyRemote::windowIn(listing, "/dev/pts/5", std::nullopt), 9);
    EXPECT_EQ(KittyRemote::windowIn(listing, "/dev/pts/4", std::nullopt), std::nullopt)
        << "the match has no integer id";
    EXPECT_EQ(KittyRemote::windowIn(listing, "/dev/pts/7", 2), 2);
    EXPECT_EQ(KittyRemote::windowIn(listing, "/dev/pts/7", std::nullopt), std::nullopt);
    EXPECT_EQ(KittyRemote::windowIn("{}", "/dev/pts/5", 9), std::nullopt);
    EXPECT_EQ(KittyRemote::windowIn("not json", "/dev/pts/5", 9), std::nullopt);
}

TEST_F(AppTerminalsTest, ScreenReadsTryEachApplicationAndStandOnlyAMoment) {
    ManualClock clock;
    ScopedClock scoped(clock);
    Pty::Pair pair = Pty::open();
    ASSERT_EQ(pair.error, Pty::Pair::Error::none);
    TerminalScreenReader reader;
    auto session = appSession(pair.slavePath);

    // Terminal.app shows only blank lines: iTerm2 answers.
    fake.reply("terminal-contents", "  \n\x1b[0m\n");
    fake.reply("iterm-text", "\x1b]0;title\x07$ ls\r\nsrc  tests\n");
    auto lines = runTask(reader.readScreen(*session));
    ASSERT_TRUE(lines && *lines);
    EXPECT_EQ(**lines, (QStringList{"$ ls", "src  tests"}));
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].args.mid(2), QStringList{pair.slavePath});

    // Nothing tells of output to an application's terminal: a read stands
    // only a moment, whatever the tty's timestamps say.
    fake.clearCalls();
    clock.advance(Duration(TerminalScreenReader::kShortReuseMs - 1));
    EXPECT_EQ(runTask(reader.readScreen(*session)), lines);
    EXPECT_TRUE(fake.calls().isEmpty());
    clock.advance(Duration(1));
    runTask(reader.readScreen(*session));
    EXPECT_EQ(fake.calls().size(), 2);

    // Nothing anywhere is remembered as nothing while the gate holds.
    fake.noReply("terminal-contents");
    fake.noReply("iterm-text");
    clock.advance(Duration(TerminalScreenReader::kShortReuseMs));
    EXPECT_EQ(runTask(reader.readScreen(*session)), kAbsent);
    fake.clearCalls();
    EXPECT_EQ(runTask(reader.readScreen(*session)), kAbsent);
    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_EQ(reader.cachedReads(), 1);
    // Kept while its process lives, gone with it.
    reader.prune({session->pid()});
    EXPECT_EQ(reader.cachedReads(), 1);
    reader.prune({});
    EXPECT_EQ(reader.cachedReads(), 0);
    ::close(pair.masterFD);
    ::close(pair.slaveFD);
}

TEST_F(AppTerminalsTest, AProcessWithoutTerminalIsLookedUpOnceAndReadUncached) {
    QProcess detached;
    detached.start("/usr/bin/setsid", {"/bin/sleep", "30"});
    ASSERT_TRUE(detached.waitForStarted());
    const qint32 pid = static_cast<qint32>(detached.processId());
    ASSERT_TRUE(
        test::waitUntil([&] { return TerminalScreenReader::ttyName(pid) == std::nullopt; }));
    ProcessInfo info;
    info.pid = pid;
    info.kind = ProcessKind::codex("w");
    info.stableKey = "k";
    AgentSession session(info, false);
    TerminalScreenReader reader;
    EXPECT_EQ(runTask(reader.readScreen(session)), kAbsent);
    EXPECT_EQ(reader.ttyByPid().value(pid, "unset"), QString());
    EXPECT_EQ(reader.cachedReads(), 0);
    reader.prune({pid});
    EXPECT_TRUE(reader.ttyByPid().contains(pid));
    reader.prune({});
    EXPECT_TRUE(reader.ttyByPid().isEmpty());
    detached.kill();
    detached.waitForFinished();
}

// Types into a terminal the way the kernel would, refusing after `allow` bytes.
struct RecordingInjector : TtyInjector {
    mutable QByteArray typed;
    mutable QString tty;
    qsizetype allow = 1 << 20;
    qsizetype inject(const QString& path, const QByteArray& bytes) const override {
        tty = path;
        const qsizetype n = std::min(allow, bytes.size());
        typed += bytes.left(n);
        return n;
    }
};

TEST_F(AppTerminalsTest, ATerminalAppSessionPollsItsTabAndTypesIntoItsTty) {
    ManualClock clock;
    ScopedClock scoped(clock);
    RecordingInjector injector;
    ScopedTtyInjector scopedInjector(injector);
    TerminalManager manager;

    fake.reply("terminal-history", "history a\nhistory b\n");
    auto session = makeSession(ProcessKind::terminal("Terminal", kTty), std::nullopt);
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    PTYSession* pty = manager.session(session->id());
    ASSERT_EQ(pty->scrollback().count(), 2);
    EXPECT_TRUE(log.chunks.empty()) << "the first read is backfill";
    EXPECT_EQ(fake.calls().first().args.mid(2), QStringList{kTty});

    // The last line waits for one below it, or for the text to stay still.
    const struct {
        QByteArray history;
        QByteArray live;
        int waitMs = 200;
    } polls[] = {
        {"history a\nhistory b\nthird\n", ""},
        {"history b\nthird\nfourth\n", "third\n"}, // capped history that scrolled
        {"history b\nthird\nfourth\n", ""},
        {"history b\nthird\nfourth\n", "fourth\n", int(PolledText::kSettleMs)},
        {"ERROR: nope\n", ""},
    };
    for (const auto& poll : polls) {
        log.chunks.clear();
        fake.reply("terminal-history", poll.history);
        const int before = fake.calls().size();
        // One pass: wake the poll once it waits, then let it finish and wait again.
        ASSERT_TRUE(test::waitUntil([&] {
            if (fake.calls().size() == before && clock.pendingSleepers() > 0)
                clock.advance(Duration(poll.waitMs));
            return fake.calls().size() > before;
        }));
        ASSERT_TRUE(test::waitUntil([&] { return clock.pendingSleepers() > 0; }));
        EXPECT_EQ(log.joined(), poll.live) << poll.history.toStdString();
    }
    EXPECT_EQ(pty->sequence(), 4u);

    EXPECT_EQ(runTask(pty->send("a\nb")), true);
    EXPECT_EQ(runTask(pty->send("\x03")), true);
    EXPECT_EQ(injector.typed, "a\rb\x03");
    EXPECT_EQ(injector.tty, kTty);
    EXPECT_EQ(runTask(pty->send("\xff")), false) << "not UTF-8: not typed";
    injector.allow = 1;
    EXPECT_EQ(runTask(pty->send("xy")), false) << "the kernel refused a byte";
    manager.removeSession(session->id());
}

TEST_F(AppTerminalsTest, UnreadableTabsShowTheirNoticeAsLiveOutput) {
    TerminalManager manager;
    struct Case {
        QString app;
        QByteArray notice;
    };
    const Case cases[] = {
        {"Terminal", "Fetching output from Terminal\xe2\x80\xa6\n"},
        {"iTerm2", "Fetching output from iTerm2\xe2\x80\xa6\n"},
        // An older iTerm's name: its tabs take keys by script, and are read so.
        {"iTerm", "Fetching output from iTerm\xe2\x80\xa6\n"},
        {"ghostty", "Live output requires tmux. Run: tmux new-session -A -s main\n"},
        {"cmux", "Live output requires tmux. Run: tmux new-session -A -s main\n"},
    };
    for (const Case& c : cases) {
        auto session = makeSession(ProcessKind::terminal(c.app, kTty), std::nullopt);
        ChunkLog log;
        ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
        ASSERT_EQ(log.chunks.size(), 1u) << c.app.toStdString();
        EXPECT_EQ(log.chunks[0].data, c.notice);
        EXPECT_EQ(log.chunks[0].sequence, 1u);
        manager.removeSession(session->id());
    }
}

TEST_F(AppTerminalsTest, AnITermTabIsReadByItsScriptUnderEitherName) {
    ManualClock clock;
    ScopedClock scoped(clock);
    TerminalManager manager;
    fake.reply("iterm-contents", "contents a\ncontents b\n");
    for (const QString app : {"iTerm2", "iTerm"}) {
        SCOPED_TRACE(app.toStdString());
        fake.clearCalls();
        auto session = makeSession(ProcessKind::terminal(app, kTty), std::nullopt);
        ChunkLog log;
        ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
        EXPECT_EQ(manager.session(session->id())->scrollback().count(), 2);
        const auto calls = fake.calls();
        ASSERT_FALSE(calls.isEmpty());
        EXPECT_TRUE(calls.first().args[1].contains("content of theSession"));
        EXPECT_EQ(calls.first().args.mid(2), QStringList{kTty});
        manager.removeSession(session->id());
    }
}

} // namespace
} // namespace vantle
