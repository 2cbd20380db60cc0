// The terminal-application tab scan through a stand-in AppleScript runner,
// and the emulator shell scan over real processes.
#include "discovery/terminal_scans.h"
#include "appinfo/osascript_path.h"
#include "platform/osascript.h"
#include "appinfo/user_defaults.h"
#include "scan_fixture.h"
#include "support/coro_test.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace vantle;
using vantle::test::ProcessLaunch;
using vantle::test::reportOf;

namespace {

const QString US = QString(QChar(0x1f));
const QString RS = QString(QChar(0x1e));

QString record(const QString& tty, const QString& pid, const QString& cwd, const QString& title) {
    return tty + US + pid + US + cwd + US + title + RS;
}

TEST(TabListing, RecordsSurviveAnyTitleAndBadTtysAreDropped) {
    const QString listing = record("/dev/ttys003", "0", "", "api \u2014 claude | 80\u00d724") +
                            record("/dev/pts/7", " 12 ", "/srv", "two\nlines" + US + "and more") +
                            // a title cannot start another record that names a tty
                            record("/dev/ttys004", "0", "", "x" + US + "/dev/ttys009" + US + "1") +
                            "/dev/ttys005" + US + "0" + US + "/home/a" + RS + "/dev/ttys006" + US +
                            "0" + RS + record("/etc/passwd", "0", "", "not a tty") +
                            record("/dev/pts/x", "0", "", "not a tty") + "\n";
    const QList<ProcessScanner::TabLine> lines = ProcessScanner::parseTabListing(listing);
    const QList<ProcessScanner::TabLine> expected{
        {"/dev/ttys003", "0", "", "api \u2014 claude | 80\u00d724"},
        {"/dev/pts/7", "12", "/srv", "two\nlines" + US + "and more"},
        {"/dev/ttys004", "0", "", "x" + US + "/dev/ttys009" + US + "1"},
        {"/dev/ttys005", "0", "/home/a", ""},
    };
    EXPECT_EQ(lines, expected);
}

class TerminalTabTest : public test::ScanFixture {
protected:
    // Installs a stand-in runner that prints the given listings.
    void useRunner(const QString& terminal, const QString& iterm) {
        writeFile("terminal.listing", terminal);
        writeFile("iterm.listing", iterm);
        const QString runner = home.file("osascript");
        writeFile("osascript", QStringLiteral("#!/bin/sh\n"
                                              "[ \"$1\" = -e ] || exit 2\n"
                                              "case \"$2\" in\n"
                                              "  *'tell application \"iTerm2\"'*) cat '%1' ;;\n"
                                              "  *'tell application \"Terminal\"'*) cat '%2' ;;\n"
                                              "  *) exit 3 ;;\n"
                                              "esac\n")
                                   .arg(home.file("iterm.listing"), home.file("terminal.listing")));
        QFile::setPermissions(runner, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        UserDefaults().setString(Osascript::programPathKey, runner);
    }
    void writeFile(const QString& name, const QString& text) {
        QFile file(home.file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    std::optional<SourceScan> scan() { return test::runTask(TerminalTabScanner().scan()); }
};

TEST_F(TerminalTabTest, TabsOfBothApplicationsWithTheirForegroundAgents) {
    const QString cwd = folder("api");
    auto& agentTab = start({{"zsh"}, cwd}, {[&] {
                               ProcessLaunch agent({"claude", "--resume"}, cwd);
                               agent.ownGroup = agent.foreground = true;
                               return agent;
                           }()});
    auto& vimTab = start({{"vim", "notes.md"}, cwd});
    auto& piTab = start({{"/opt/tools/pi", "--resume"}, cwd});
    auto& elsewhere = start({{"zsh"}, cwd});

    useRunner(record(agentTab.tty(), "0", "", "") +
                  record(vimTab.tty(), QString::number(elsewhere.leader()), "/", "vim") +
                  record(elsewhere.tty(), QString::number(elsewhere.leader()), cwd, "") + "\n",
              record(piTab.tty(), "0", "", "") + "\n");
    const auto result = scan();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->failed);
    ASSERT_EQ(result->reports.size(), 4);

    const ProcessInfo& first = result->reports[0];
    EXPECT_EQ(first.pid, agentTab.children().first()) << "the agent in the foreground";
    EXPECT_EQ(first.cmdline, "claude --resume ");
    EXPECT_EQ(first.stableKey, "term:Terminal:" + QString(agentTab.tty()).replace('/', '-'));
    EXPECT_EQ(first.kind, ProcessKind::terminal("Terminal", agentTab.tty()));
    EXPECT_EQ(first.name, "Terminal \u2013 " + QFileInfo(home.path()).fileName());
    EXPECT_EQ(first.cwd, home.path());
    EXPECT_TRUE(first.tty.isEmpty());

    // A listed pid of a process on another tty is never taken.
    EXPECT_EQ(result->reports[1].pid, 0);
    EXPECT_EQ(result->reports[1].name, "vim");
    EXPECT_EQ(result->reports[1].cwd, home.path());
    // A listed pid on the tab's own tty is.
    EXPECT_EQ(result->reports[2].pid, elsewhere.leader());
    EXPECT_EQ(result->reports[2].name, "Terminal \u2013 api");

    const ProcessInfo& iterm = result->reports[3];
    EXPECT_EQ(iterm.pid, piTab.leader()) << "pi started by its path";
    EXPECT_EQ(iterm.kind, ProcessKind::terminal("iTerm2", piTab.tty()));
    EXPECT_EQ(iterm.stableKey, "term:iTerm2:" + QString(piTab.tty()).replace('/', '-'));
}

TEST_F(TerminalTabTest, NoRunnerOrAFailingRunnerIsAFailureNotAnEmptyAnswer) {
    UserDefaults().setString(Osascript::programPathKey, home.file("missing-osascript"));
    auto result = scan();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->failed);

    useRunner("", "");
    result = scan();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->failed) << "applications not running: nothing to report";
    EXPECT_TRUE(result->reports.isEmpty());
}

TEST_F(TerminalTabTest, ForegroundProbe) {
    const QString cwd = folder("api");
    auto& vim = start({{"vim", "x"}, cwd});
    auto& mentions = start({{"vim", "CLAUDE.md"}, cwd});
    auto& background = start({{"zsh"}, cwd}, {[&] {
                                 ProcessLaunch agent({"codex"}, cwd);
                                 agent.ownGroup = true; // not in the foreground
                                 return agent;
                             }()});
    const ProcessTable& table = ProcessTable::current();
    EXPECT_FALSE(ProcessScanner::ttyForegroundAgentPID(vim.tty(), table));
    EXPECT_EQ(ProcessScanner::ttyForegroundAgentPID(mentions.tty(), table), mentions.leader());
    EXPECT_FALSE(ProcessScanner::ttyForegroundAgentPID(background.tty(), table));
    EXPECT_FALSE(ProcessScanner::ttyForegroundAgentPID("/dev/pts/999999", table));
}

class EmulatorShellTest : public test::ScanFixture {
protected:
    // A link to the stand-in program under `name`, so the kernel names the process so.
    QString program(const QString& name) {
        const QString path = folder("bin") + "/" + name;
        QFile::link(test::PtySession::fakeAgentPath(), path);
        return path;
    }
    ProcessLaunch launch(const QString& name, QStringList argv, const QString& cwd) {
        ProcessLaunch process(std::move(argv), cwd);
        process.executable = program(name);
        return process;
    }
};

TEST_F(EmulatorShellTest, ShellsAndAgentsUnderAnEmulatorOnly) {
    const QString api = folder("api");
    auto& kitty = start(launch("kitty", {"kitty"}, api),
                        {launch("bash", {"-bash"}, api), launch("vim", {"vim", "x"}, api),
                         launch("vim", {"vim", "CLAUDE.md"}, api), launch("zsh", {"zsh"}, "/"),
                         launch("pi", {"pi"}, api)});
    auto& noTerminal =
        start(launch("alacritty", {"alacritty"}, api), {launch("fish", {"fish"}, api)}, false);
    start(launch("tmux", {"tmux"}, api), {launch("bash", {"bash"}, api)});

    const QList<ProcessInfo> reports = ProcessScanner::scanTerminalShells(ProcessTable::current());
    const QList<pid_t>& children = kitty.children();
    ASSERT_EQ(children.size(), 5);
    const ProcessInfo* shell = reportOf(reports, children[0]);
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->name, "kitty \u2013 api");
    EXPECT_EQ(shell->kind, ProcessKind::terminal("kitty", kitty.tty()));
    EXPECT_EQ(shell->stableKey, "emulator:kitty:" + QString(kitty.tty()).replace('/', '-'));
    EXPECT_EQ(shell->cmdline, "-bash ");
    EXPECT_EQ(shell->cwd, api);
    EXPECT_FALSE(shell->agentHint);
    EXPECT_TRUE(shell->tty.isEmpty());
    EXPECT_FALSE(reportOf(reports, children[1])) << "vim is no shell";
    EXPECT_TRUE(reportOf(reports, children[2])) << "but an agent word counts";
    EXPECT_FALSE(reportOf(reports, children[3])) << "working directory /";
    EXPECT_TRUE(reportOf(reports, children[4])) << "pi";

    const ProcessInfo* detached = reportOf(reports, noTerminal.children().first());
    ASSERT_TRUE(detached);
    EXPECT_EQ(detached->stableKey,
              "emulator:alacritty:" + QString::number(noTerminal.children().first()));
    EXPECT_EQ(reports.size(), 4) << "nothing under a process that is no emulator";
}

// Each as the kernel names the process: a longer name is cut to 15 bytes.
TEST_F(EmulatorShellTest, ShellsOfLinuxTerminalsAreListed) {
    const QString api = folder("api");
    // The session is named as users know the terminal; its kind keeps the
    // process name.
    const struct {
        const char* program;
        const char* app;
        const char* shown;
    } terminals[] = {
        {"gnome-terminal-server", "gnome-terminal-", "GNOME Terminal"},
        {"konsole", "konsole", "Konsole"},
        {"xfce4-terminal", "xfce4-terminal", "Xfce Terminal"},
        {"terminator", "terminator", "Terminator"},
        {"tilix", "tilix", "Tilix"},
        {"foot", "foot", "foot"},
        {"alacritty", "alacritty", "Alacritty"},
        {"xterm", "xterm", "XTerm"},
        {"urxvt", "urxvt", "URxvt"},
        {"ghostty", "ghostty", "Ghostty"},
        {"kgx", "kgx", "Console"},
        {"mate-terminal", "mate-terminal", "MATE Terminal"},
        {"lxterminal", "lxterminal", "LXTerminal"},
        {"qterminal", "qterminal", "QTerminal"},
    };
    struct Shell {
        const char* app;
        const char* shown;
        pid_t pid;
    };
    QList<Shell> shells;
    for (const auto& terminal : terminals) {
        auto& emulator = start(launch(terminal.program, {terminal.program}, api),
                               {launch("bash", {"-bash"}, api)});
        shells.append({terminal.app, terminal.shown, emulator.children().first()});
    }
    // Unpadded: so many processes padded would pass the scan's limit.
    const QList<ProcessInfo> reports = ProcessScanner::scanTerminalShells(view_);
    for (const Shell& expected : shells) {
        const ProcessInfo* shell = reportOf(reports, expected.pid);
        ASSERT_TRUE(shell) << expected.app;
        EXPECT_EQ(shell->name, QString(expected.shown) + " \u2013 api");
        EXPECT_EQ(shell->kind.appName(), expected.app);
    }
}

// kitty takes the phone's input only through its remote control: a window
// whose kitty does not answer there is on its bare tty.
TEST_F(EmulatorShellTest, AKittyWindowIsSteeredOnlyWhereItsRemoteControlAnswers) {
    const QString api = folder("api");
    const QString fakeKitty = home.file("kitty");
    QFile script(fakeKitty);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n[ \"$2\" = --to=unix:@answers ] && [ \"$3\" = ls ] && echo '[]' && "
                 "exit 0\nexit 1\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto shellOn = [&](QMap<QString, QString> environment) {
        ProcessLaunch shell({"-bash"}, api, std::move(environment));
        shell.executable = program("bash");
        return shell;
    };
    auto& answering =
        start(launch("kitty", {"kitty"}, api), {shellOn({{"KITTY_LISTEN_ON", "unix:@answers"}})});
    auto& silent =
        start(launch("kitty", {"kitty"}, api), {shellOn({{"KITTY_LISTEN_ON", "unix:@silent"}})});
    auto& unnamed = start(launch("kitty", {"kitty"}, api), {shellOn({})});

    EmulatorShellScanner scanner([fakeKitty] { return fakeKitty; });
    const auto result = test::runTask(scanner.scan());
    ASSERT_TRUE(result);
    const ProcessInfo* steered = reportOf(result->reports, answering.children().first());
    ASSERT_TRUE(steered);
    EXPECT_EQ(steered->host, std::nullopt);
    for (const test::PtySession* session : {&silent, &unnamed}) {
        const ProcessInfo* bare = reportOf(result->reports, session->children().first());
        ASSERT_TRUE(bare);
        EXPECT_EQ(bare->host, TerminalHost::ttyOnly(session->tty()));
    }
}

TEST_F(EmulatorShellTest, NoEmulatorNoReports) {
    const QString api = folder("api");
    start(launch("bash", {"bash"}, api), {launch("bash", {"bash"}, api)});
    const auto result = test::runTask(EmulatorShellScanner().scan());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->reports.isEmpty());
}

} // namespace
