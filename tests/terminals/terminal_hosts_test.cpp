// Every row of the host table against every road a host serves: input of
// each kind, the screen read and the PTY session's output source on every
// road of process kinds the row serves. A row added without its lines here
// fails.
#include "terminals/terminal_hosts.h"

#include "discovery/agent_kind.h"
#include "discovery/host_traits.h"
#include "support/coro_test.h"
#include "support/fake_ptw.h"
#include "support/temp_home.h"
#include "terminal_test_support.h"
#include "terminals/app_terminal/app_terminal_injector.h"
#include "terminals/cmux/cmux_input.h"
#include "terminals/fake_programs.h"
#include "terminals/input_delivery.h"
#include "terminals/key_texts.h"
#include "terminals/terminal_manager.h"
#include "terminals/terminal_screen_reader.h"
#include "terminals/terminal_tools.h"

#include <QDir>
#include <QSet>

namespace vantle {
namespace {

using test::makeSession;
using test::runTask;
namespace K = KeyTexts;

// The cmux and application routes, recorded: both are programs of other
// systems. Each takes what it is given.
struct TakingRoutes : CmuxInput, TextInjector {
    QStringList calls;
    QCoro::Task<QString> readText(QString surface, int) override {
        calls << "cmux " + surface;
        co_return "screen of cmux " + surface + "\n";
    }
    QCoro::Task<bool> submit(QString surface, QString) override {
        calls << "cmux " + surface;
        co_return true;
    }
    QCoro::Task<bool> sendText(QString surface, QString) override {
        calls << "cmux " + surface;
        co_return true;
    }
    QCoro::Task<bool> sendKey(QString surface, QString) override {
        calls << "cmux " + surface;
        co_return true;
    }
    QCoro::Task<bool> sendText(QString, const AgentSession&, bool) override {
        calls << "inject";
        co_return true;
    }
};

// What a row does on each road: whether the host took text, a key, a
// navigation key and raw bytes; whether its screen is read.
struct RoadAnswers {
    const char* row;
    bool text, key, navigation, raw, screenRead;
};

// Navigation keys of application tabs and bare terminals go through the PTY
// session, which finds no source for these sessions.
const RoadAnswers kAnswers[] = {
    {"ptw", true, true, true, true, false},
    {"cmux", true, true, true, true, true},
    {"tmux", true, true, true, true, true},
    {"appTerminal", true, true, false, true, true},
    {"tty", false, true, false, false, false},
    {"unhosted", true, true, false, true, true},
};

// What a row answers for a session on one road of process kinds, its host on
// the default tmux server or another one.
struct RoadAnswer {
    const char* row;
    KindRoad road;
    const char* text; // the source's name or the screen's text; "" none
    bool otherServer = false;
};

// The output source a row gives a session of each road of process kinds it
// serves (a cmux surface's own process is served only by ptw and cmux), and
// the pane a tmux source reads. "" is no source: nothing is known to read.
// An agent's pane is found by its process; on another tmux server than the
// default one, the tmux row takes the pane the discovery named.
const RoadAnswer kSources[] = {
    {"ptw", KindRoad::agent, "ptw mirror"},
    {"ptw", KindRoad::tmux, "ptw mirror"},
    {"ptw", KindRoad::shell, "ptw mirror"},
    {"ptw", KindRoad::terminal, "ptw mirror"},
    {"ptw", KindRoad::cmux, "ptw mirror"},
    {"ptw", KindRoad::unknown, "ptw mirror"},
    {"cmux", KindRoad::agent, "tmux pane"},
    {"cmux", KindRoad::tmux, "tmux pane"},
    {"cmux", KindRoad::shell, "own pty"},
    {"cmux", KindRoad::terminal, "terminal application"},
    {"cmux", KindRoad::cmux, "cmux surface"},
    {"cmux", KindRoad::unknown, ""},
    {"tmux", KindRoad::agent, "tmux pane"},
    {"tmux", KindRoad::agent, "tmux pane", true},
    {"tmux", KindRoad::tmux, "tmux pane"},
    {"tmux", KindRoad::shell, "own pty"},
    {"tmux", KindRoad::terminal, "terminal application"},
    {"tmux", KindRoad::unknown, ""},
    {"appTerminal", KindRoad::agent, "tmux pane"},
    {"appTerminal", KindRoad::tmux, "tmux pane"},
    {"appTerminal", KindRoad::shell, "own pty"},
    {"appTerminal", KindRoad::terminal, "terminal application"},
    {"appTerminal", KindRoad::unknown, ""},
    {"tty", KindRoad::agent, "tmux pane"},
    {"tty", KindRoad::tmux, "tmux pane"},
    {"tty", KindRoad::shell, "own pty"},
    {"tty", KindRoad::terminal, "terminal application"},
    {"tty", KindRoad::unknown, ""},
    {"unhosted", KindRoad::agent, "tmux pane"},
    {"unhosted", KindRoad::tmux, "tmux pane"},
    {"unhosted", KindRoad::shell, "own pty"},
    {"unhosted", KindRoad::terminal, "terminal application"},
    {"unhosted", KindRoad::unknown, ""},
};

// The screen a row reads on each road of process kinds it claims to read,
// told by where the text came from: the cmux surface (the one the host
// names, or the surface process's own), the tmux pane (found by its process
// for a tmux session reported without a host; on another server where the
// discovery found it there), kitty's window of the tab. "" reads nothing.
const RoadAnswer kScreens[] = {
    {"ptw", KindRoad::agent, ""},
    {"ptw", KindRoad::cmux, ""},
    {"cmux", KindRoad::agent, "screen of cmux S"},
    {"cmux", KindRoad::cmux, "screen of cmux P"},
    {"tmux", KindRoad::agent, "main pane"},
    {"tmux", KindRoad::agent, "other pane", true},
    {"tmux", KindRoad::tmux, "main pane"},
    {"appTerminal", KindRoad::agent, "kitty tab"},
    {"appTerminal", KindRoad::terminal, "kitty tab"},
    {"tty", KindRoad::agent, ""},
    {"unhosted", KindRoad::agent, "kitty tab"},
    {"unhosted", KindRoad::tmux, "main pane"},
    {"unhosted", KindRoad::shell, "kitty tab"},
};

// The process kind of each road, as discovery reports it.
ProcessKind kindOf(KindRoad road) {
    switch (road) {
    case KindRoad::agent: return ProcessKind::claudeCode("w");
    case KindRoad::tmux: return ProcessKind::tmux("main");
    case KindRoad::shell: return ProcessKind::shell("/bin/sh");
    case KindRoad::terminal: return ProcessKind::terminal("Terminal", "/dev/pts/98");
    case KindRoad::cmux: return ProcessKind::cmux("ws", "P");
    case KindRoad::unknown: break;
    }
    return ProcessKind::unknown();
}

// A pane on the default tmux server and one on a server of its own, each
// showing which it is; the main pane's process is the agent's.
struct Panes {
    test::TmuxServer tmux{"main", "sh -c 'echo main pane; exec sleep 300'"};
    test::TmuxServer other{"elsewhere", "sh -c 'echo other pane; exec sleep 300'", 120, 40,
                           "other"};
    const QString pane = tmux.format("main", "#{pane_id}");
    const QString otherPane = other.format("elsewhere", "#{pane_id}");
    const qint32 panePid = tmux.format("main", "#{pane_pid}").toInt();
};

class TerminalHostsTest : public test::TempHomeTest {
protected:
    // The host of a row's session; a tmux pane on the other server with `otherServer`.
    std::optional<TerminalHost> hostOf(const QString& row, bool otherServer,
                                       const Panes& panes) const {
        if (row == "ptw")
            return TerminalHost::ptw(home.file("ptw.sock"), QString());
        if (row == "cmux")
            return TerminalHost::cmux("ws", "S", "/dev/pts/98");
        if (row == "tmux")
            return otherServer ? TerminalHost::tmuxPane(panes.otherPane, "/dev/pts/98",
                                                        panes.other.socketPath())
                               : TerminalHost::tmuxPane(panes.pane, "/dev/pts/98");
        if (row == "appTerminal")
            return TerminalHost::appTerminal("Terminal", "/dev/pts/98");
        if (row == "tty")
            return TerminalHost::ttyOnly("/dev/pts/98");
        return std::nullopt;
    }

    TerminalHostsTest()
        : delivery(
              manager, chain, [] { return PTYSession::OutputCallback(); },
              HostClients().borrow<CmuxInput>(routes).borrow<TextInjector>(routes)) {}

    TerminalManager manager;
    InputChain chain;
    TakingRoutes routes;
    InputDelivery delivery;
};

TEST(TerminalHostTableTest, EveryReportedHostHasOneRowAndTheRowsResolve) {
    QSet<QString> names;
    int unhosted = 0;
    for (const TerminalHostRow& row : kTerminalHosts) {
        EXPECT_FALSE(names.contains(row.name)) << row.name;
        names.insert(row.name);
        unhosted += row.host ? 0 : 1;
    }
    EXPECT_EQ(unhosted, 1);
    const std::pair<std::optional<TerminalHost>, const char*> cases[] = {
        {TerminalHost::ptw("s", "t"), "ptw"},
        {TerminalHost::cmux("w", "s", "t"), "cmux"},
        {TerminalHost::tmuxPane("%1", "t"), "tmux"},
        {TerminalHost::appTerminal("Terminal", "t"), "appTerminal"},
        {TerminalHost::ttyOnly("t"), "tty"},
        {std::nullopt, "unhosted"},
    };
    for (const auto& [host, name] : cases) {
        EXPECT_STREQ(terminalHostRow(host, ProcessKind::claudeCode("w")).name, name);
        // A cmux surface's own process is served by cmux, unless ptw wraps it.
        const bool wrapped = host && host->kind() == TerminalHost::Case::ptw;
        EXPECT_STREQ(terminalHostRow(host, ProcessKind::cmux("w", "s")).name,
                     wrapped ? "ptw" : "cmux");
    }
}

// Every folder of src/terminals is the folder of one row, and every row has
// its folder: the layer check keeps those folders apart, so a host's code
// outside them would escape it.
TEST(TerminalHostTableTest, EveryHostFolderHasItsRowAndEveryRowItsFolder) {
    QStringList folders =
        QDir(QStringLiteral(VANTLE_TERMINALS_SOURCES)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QStringList rows;
    for (const TerminalHostRow& row : kTerminalHosts) {
        QString folder;
        for (const QChar c : QString::fromLatin1(row.name))
            folder += c.isUpper() ? QLatin1Char('_') + c.toLower() : QString(c);
        rows << folder;
    }
    folders.sort();
    rows.sort();
    EXPECT_EQ(folders, rows);
}

TerminalHost sampleHost(TerminalHost::Case host) {
    switch (host) {
    case TerminalHost::Case::ptw: return TerminalHost::ptw("s", "t");
    case TerminalHost::Case::cmux: return TerminalHost::cmux("w", "s", "t");
    case TerminalHost::Case::tmuxPane: return TerminalHost::tmuxPane("%1", "t");
    case TerminalHost::Case::appTerminal: return TerminalHost::appTerminal("Terminal", "t");
    case TerminalHost::Case::ttyOnly: break;
    }
    return TerminalHost::ttyOnly("t");
}

// What code outside the hosts asks of a host (discovery's traits) is what its
// row does: a host that takes no text takes no input, a mirrored screen is
// never read through the reader and gives the mirror on every road, and a
// wrapper serves whatever runs in it.
TEST(TerminalHostTableTest, TheTraitsOfEveryHostAreWhatItsRowDoes) {
    for (const TerminalHostRow& row : kTerminalHosts) {
        if (!row.host)
            continue;
        SCOPED_TRACE(row.name);
        const HostTraits& traits = hostTraits(*row.host);
        const RoadAnswers* answers = nullptr;
        for (const RoadAnswers& a : kAnswers)
            answers = QLatin1String(a.row) == QLatin1String(row.name) ? &a : answers;
        ASSERT_TRUE(answers);
        EXPECT_EQ(traits.takesInput, answers->text);
        if (traits.mirrorsScreen) {
            EXPECT_FALSE(answers->screenRead);
            for (const RoadAnswer& source : kSources) {
                if (QLatin1String(source.row) == QLatin1String(row.name)) {
                    EXPECT_STREQ(source.text, "ptw mirror");
                }
            }
        }
        if (traits.wrapperCommand) {
            EXPECT_EQ(&terminalHostRow(sampleHost(*row.host), ProcessKind::cmux("w", "s")), &row);
        }
    }
}

TEST_F(TerminalHostsTest, EveryRowAnswersEveryRoad) {
    test::FakePtw ptw(home.file("ptw.sock").toStdString());
    test::TmuxServer tmux("main", "sleep 300");
    const QString pane = tmux.format("main", "#{pane_id}");
    const auto sessionOf = [&](const QString& row) -> std::unique_ptr<AgentSession> {
        const ProcessKind kind = ProcessKind::claudeCode("w");
        if (row == "ptw")
            return makeSession(kind, TerminalHost::ptw(home.file("ptw.sock"), QString()));
        if (row == "cmux")
            return makeSession(kind, TerminalHost::cmux("ws", "S", "/dev/pts/98"));
        if (row == "tmux")
            return makeSession(kind, TerminalHost::tmuxPane(pane, "/dev/pts/98"));
        if (row == "appTerminal")
            return makeSession(kind, TerminalHost::appTerminal("Terminal", "/dev/pts/98"));
        if (row == "tty")
            return makeSession(kind, TerminalHost::ttyOnly("/dev/pts/98"));
        return makeSession(kind, std::nullopt);
    };
    for (const TerminalHostRow& row : kTerminalHosts) {
        SCOPED_TRACE(row.name);
        const RoadAnswers* answers = nullptr;
        for (const RoadAnswers& a : kAnswers)
            answers = QLatin1String(a.row) == QLatin1String(row.name) ? &a : answers;
        ASSERT_TRUE(answers) << "a row without its answers";
        auto session = sessionOf(row.name);
        ASSERT_EQ(&terminalHostRow(session->host(), session->kind()), &row);
        AgentSession* s = session.get();
        EXPECT_EQ(runTask(delivery.enqueueInput(s, "hi", true)), answers->text);
        EXPECT_EQ(runTask(delivery.sendKey(K::tab, s)), answers->key);
        EXPECT_EQ(runTask(delivery.sendNavigationKey(K::up, s)), answers->navigation);
        EXPECT_EQ(runTask(delivery.sendRaw("\x03", s)), answers->raw);
        EXPECT_EQ(TerminalScreenReader::unreachable(TerminalScreenReader::Target::of(*s)),
                  !answers->screenRead);
        manager.removeSession(s->id());
    }
}

TEST_F(TerminalHostsTest, EveryRowGivesASourceOnEveryRoadItServes) {
    const Panes panes;
    for (const TerminalHostRow& row : kTerminalHosts) {
        int lines = 0;
        for (const RoadAnswer& answer : kSources) {
            if (QLatin1String(answer.row) != QLatin1String(row.name))
                continue;
            ++lines;
            SCOPED_TRACE(std::string(row.name) + " road " + std::to_string(int(answer.road)));
            const ProcessKind kind = kindOf(answer.road);
            auto session = makeSession(kind, hostOf(row.name, answer.otherServer, panes),
                                       QStringLiteral("tmux:main:0:0"), panes.panePid);
            ASSERT_EQ(&terminalHostRow(session->host(), session->kind()), &row)
                << "a line for a road the row does not serve";
            auto pty = std::make_shared<PTYSession>(*session, row.driver(),
                                                    PTYSession::OutputCallback(), TerminalTools{});
            auto finding = row.driver().findSource(*pty);
            const auto found = runTask(std::move(finding));
            ASSERT_TRUE(found) << "the search did not end";
            const OutputSource* source = found->get();
            EXPECT_STREQ(source ? source->name() : "", answer.text);
            if (const auto* found = dynamic_cast<const TmuxPaneOutput*>(source)) {
                EXPECT_EQ(found->pane(), answer.otherServer ? panes.otherPane : panes.pane);
            }
        }
        EXPECT_GT(lines, 0) << row.name << ": a row without its sources";
    }
}

TEST_F(TerminalHostsTest, EveryRowReadsTheScreenOfEveryHostItClaimsToRead) {
    test::FakeTerminalPrograms programs(home.file("programs"));
    const Panes panes;
    const QString paneTty = panes.tmux.format("main", "#{pane_tty}");
    ASSERT_TRUE(test::waitUntil([&] {
        return panes.tmux.run({"capture-pane", "-p", "-t", panes.pane}).contains("main pane") &&
               panes.other.run({"capture-pane", "-p", "-t", panes.otherPane}).contains("other pane");
    })) << "the panes show their text";
    programs.reply("kitty-ls", QStringLiteral(R"([{"tabs":[{"windows":[{"id":4,"tty":"/dev/pts/98"},)"
                                              R"({"id":5,"tty":"%1"}]}]}])")
                                   .arg(paneTty)
                                   .toUtf8());
    programs.reply("kitty-text", "kitty tab\n");
    TerminalScreenReader reader(HostClients().borrow<CmuxInput>(routes));
    for (const TerminalHostRow& row : kTerminalHosts) {
        int lines = 0;
        for (const RoadAnswer& answer : kScreens) {
            if (QLatin1String(answer.row) != QLatin1String(row.name))
                continue;
            ++lines;
            SCOPED_TRACE(std::string(row.name) + " road " + std::to_string(int(answer.road)));
            const ProcessKind kind = kindOf(answer.road);
            // The pane's process: its terminal is the pane's, for the rows
            // that look the terminal up by the process. Discovery reports a
            // cmux surface's own process without a host, unless ptw wraps it.
            const bool bareSurface = answer.road == KindRoad::cmux && row.name != QLatin1String("ptw");
            auto session = makeSession(
                kind, bareSurface ? std::nullopt : hostOf(row.name, answer.otherServer, panes),
                QStringLiteral("key"), panes.panePid);
            ASSERT_EQ(&terminalHostRow(session->host(), session->kind()), &row)
                << "a line for a road the row does not serve";
            const auto target = TerminalScreenReader::Target::of(*session);
            EXPECT_EQ(TerminalScreenReader::unreachable(target), QString(answer.text).isEmpty());
            const auto read = runTask(reader.read(target));
            ASSERT_TRUE(read) << "the read did not end";
            EXPECT_EQ(read->value_or(QStringList()).join('\n').toStdString(), answer.text);
        }
        EXPECT_GT(lines, 0) << row.name << ": a row without its screen reads";
    }
}

} // namespace
} // namespace vantle
