// Every row of the host table against every road a host serves: input of
// each kind, the screen read and the PTY session's output source. A row
// added without its line here fails.
#include "terminals/terminal_hosts.h"

#include "support/coro_test.h"
#include "support/fake_ptw.h"
#include "support/temp_home.h"
#include "terminal_test_support.h"
#include "terminals/input_delivery.h"
#include "terminals/key_texts.h"
#include "terminals/terminal_manager.h"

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
// navigation key and raw bytes; whether its screen is read; whether it
// carries the PTY session's output itself.
struct RoadAnswers {
    const char* row;
    bool text, key, navigation, raw, screenRead, ownOutput;
};

// Navigation keys of application tabs and bare terminals go through the PTY
// session, which finds no source for these sessions.
const RoadAnswers kAnswers[] = {
    {"ptw", true, true, true, true, false, true},
    {"cmux", true, true, true, true, true, false},
    {"tmux", true, true, true, true, true, false},
    {"appTerminal", true, true, false, true, true, false},
    {"tty", false, true, false, false, false, false},
    {"unhosted", true, true, false, true, true, false},
};

class TerminalHostsTest : public test::TempHomeTest {
protected:
    TerminalHostsTest()
        : delivery(
              manager, chain, [] { return PTYSession::OutputCallback(); }, Tmux(),
              InputRoutes{&routes, &routes}) {}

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
        auto pty = std::make_shared<PTYSession>(*s, PTYSession::OutputCallback(), TerminalTools{});
        EXPECT_EQ(row.driver().attachOutput(*pty), answers->ownOutput);
        pty->stop();
        manager.removeSession(s->id());
    }
}

} // namespace
} // namespace vantle
