#include "terminals/input_delivery.h"

#include "runtime/wait_list.h"
#include "support/coro_test.h"
#include "support/fake_ptw.h"
#include "support/temp_home.h"
#include "terminal_test_support.h"
#include "terminals/app_terminal/app_terminal_injector.h"
#include "terminals/cmux/cmux_input.h"
#include "terminals/key_texts.h"
#include "terminals/terminal_manager.h"

#include <QFileInfo>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace vantle {
namespace {

using test::FakePtw;
using test::makeSession;
using test::readFile;
using test::runTask;
using test::waitUntil;
namespace K = KeyTexts;

// Records the cmux and injection routes instead of reaching a terminal.
struct RecordingRoutes : CmuxInput, TextInjector {
    QStringList calls;
    bool injectorResult = false;
    QCoro::Task<bool> submit(QString surface, QString text) override {
        calls << "submit " + surface + " " + text;
        co_return true;
    }
    QCoro::Task<bool> sendText(QString surface, QString text) override {
        calls << "text " + surface + " " + text;
        co_return true;
    }
    QCoro::Task<bool> sendKey(QString surface, QString key) override {
        calls << "key " + surface + " " + key;
        co_return true;
    }
    QCoro::Task<bool> sendText(QString text, const AgentSession&, bool submit) override {
        calls << "inject " + text + (submit ? " +enter" : "");
        co_return injectorResult;
    }
};

// One input and the bytes the program inside must receive for it.
struct Step {
    std::function<QCoro::Task<bool>()> run;
    QByteArray bytes;
};

// Runs the steps in order; after each, the program has received exactly the
// bytes of the steps so far.
template <size_t N>
void runSteps(const Step (&steps)[N], const std::function<QByteArray()>& received) {
    QByteArray expected;
    for (const Step& step : steps) {
        EXPECT_EQ(runTask(step.run()), true) << step.bytes.toStdString();
        expected += step.bytes;
        ASSERT_TRUE(waitUntil([&] { return received().size() >= expected.size(); }));
        EXPECT_EQ(received(), expected);
    }
}

class InputDeliveryTest : public test::TempHomeTest {
protected:
    InputDeliveryTest()
        : delivery(
              manager, chain, [] { return PTYSession::OutputCallback(); },
              HostClients().borrow<CmuxInput>(routes).borrow<TextInjector>(routes)) {}

    std::unique_ptr<AgentSession> ptwSession(const QString& socket,
                                             ProcessKind kind = ProcessKind::claudeCode("w")) {
        return makeSession(std::move(kind), TerminalHost::ptw(socket, QString()));
    }

    TerminalManager manager;
    InputChain chain;
    RecordingRoutes routes;
    InputDelivery delivery;
};

TEST_F(InputDeliveryTest, EveryKindOfInputReachesAPtwSessionExactly) {
    FakePtw ptw(home.file("ptw.sock").toStdString());
    ptw.print("some replay the writer has to read past\r\n");
    auto session = ptwSession(home.file("ptw.sock"));
    AgentSession* s = session.get();

    const Step steps[] = {
        {[&] { return delivery.enqueueInput(s, "plain", false); }, "plain"},
        {[&] { return delivery.enqueueInput(s, QString::fromUtf8("h\xc3\xa9llo"), true); },
         "\x15h\xc3\xa9llo\r"},
        {[&] { return delivery.enqueueInput(s, "", true); }, "\x15\r"},
        {[&] { return delivery.enqueueInput(s, "", false); }, ""},
        {[&] { return delivery.submitLine("/status", s); }, "\x15/status\r"},
        // Keys too: no terminal application shows the wrapper's terminal.
        {[&] { return delivery.sendKey(K::shiftTab, s); }, "\x1b[Z"},
        {[&] { return delivery.sendKey(K::tab, s); }, "\t"},
        {[&] { return delivery.sendNavigationKey(K::up, s); }, "\x1b[A"},
        {[&] { return delivery.sendNavigationKey(K::down, s); }, "\x1b[B"},
        {[&] { return delivery.sendNavigationKey(K::enter, s); }, "\r"},
        {[&] { return delivery.sendRaw("\x1b", s); }, "\x1b"},
        {[&] { return delivery.sendRaw("\x03", s); }, "\x03"},
        // Raw bytes reach the wrapper unchanged, ill-formed UTF-8 included.
        {[&] { return delivery.sendRaw("\xff ok", s); }, "\xff ok"},
    };
    runSteps(steps, [&] { return QByteArray::fromStdString(ptw.received()); });
    EXPECT_TRUE(routes.calls.isEmpty()) << "nothing went elsewhere";
}

TEST_F(InputDeliveryTest, EveryKindOfInputReachesATmuxPaneAsKeys) {
    // On the default server, and on another one the user started beside it.
    for (const QString& socketName : {QString(), QStringLiteral("other")}) {
        SCOPED_TRACE(socketName.toStdString());
        const QString ready = home.file("ready" + socketName);
        const QString received = home.file("received" + socketName);
        test::TmuxServer tmux("main", test::rawRecorder(ready, received), 120, 40, socketName);
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(ready); }));
        const QString socket = socketName.isEmpty() ? QString() : tmux.socketPath();
        auto session = makeSession(
            ProcessKind::claudeCode("w"),
            TerminalHost::tmuxPane(tmux.format("main", "#{pane_id}"), "pts/9", socket));
        AgentSession* s = session.get();

        const Step steps[] = {
            {[&] { return delivery.enqueueInput(s, "-R not an option", false); },
             "-R not an option"},
            {[&] { return delivery.enqueueInput(s, QString::fromUtf8("caf\xc3\xa9;ls"), true); },
             "caf\xc3\xa9;ls\r"},
            {[&] { return delivery.sendKey(K::shiftTab, s); }, "\x1b[Z"},
            {[&] { return delivery.sendKey(K::tab, s); }, "\t"},
            {[&] { return delivery.sendKey("2", s); }, "2"},
            {[&] { return delivery.sendNavigationKey(K::down, s); }, "\x1b[B"},
            {[&] { return delivery.sendNavigationKey(K::up, s); }, "\x1b[A"},
            {[&] { return delivery.sendNavigationKey(K::enter, s); }, "\r"},
            {[&] { return delivery.sendRaw("\x1b", s); }, "\x1b"},
            {[&] { return delivery.sendRaw("\x03", s); }, "\x03"},
            {[&] { return delivery.sendRaw("\x1b[A", s); }, "\x1b[A"},
            {[&] { return delivery.sendRaw("\r", s); }, "\r"},
            {[&] { return delivery.sendRaw("\xc3\xa9\x7f", s); }, "\xc3\xa9\x7f"},
        };
        runSteps(steps, [&] { return readFile(received); });
    }
}

TEST_F(InputDeliveryTest, FailedRoutesSayTheyFailed) {
    auto noWrapper = ptwSession(home.file("absent.sock"));
    EXPECT_EQ(runTask(delivery.enqueueInput(noWrapper.get(), "x", true)), false);
    EXPECT_EQ(runTask(delivery.submitLine("x", noWrapper.get())), false);
    EXPECT_EQ(runTask(delivery.sendRaw("x", noWrapper.get())), false);
    EXPECT_EQ(runTask(delivery.sendNavigationKey(K::up, noWrapper.get())), false);

    test::TmuxServer tmux("main", "sleep 300");
    auto gonePane = makeSession(ProcessKind::claudeCode("w"), TerminalHost::tmuxPane("%999", ""));
    EXPECT_EQ(runTask(delivery.enqueueInput(gonePane.get(), "x", false)), false);
    EXPECT_EQ(runTask(delivery.sendRaw("\x1b[A", gonePane.get())), false);
    EXPECT_EQ(runTask(delivery.sendKey(K::tab, gonePane.get())), false);

    auto bareTty = makeSession(ProcessKind::unknown(), TerminalHost::ttyOnly("pts/3"));
    EXPECT_EQ(runTask(delivery.enqueueInput(bareTty.get(), "x", true)), false);
    EXPECT_EQ(runTask(delivery.sendRaw("x", bareTty.get())), false);
    EXPECT_EQ(runTask(delivery.sendKey("k", bareTty.get())), false);
    EXPECT_EQ(runTask(delivery.sendNavigationKey(K::up, bareTty.get())), false);
    EXPECT_EQ(routes.calls, QStringList{"inject k"}) << "text and raw bytes skip the injection";
    EXPECT_NE(manager.session(bareTty->id()), nullptr) << "keys ended in the PTY-session route";

    EXPECT_EQ(runTask(delivery.sendKey("k", nullptr)), false);
}

TEST_F(InputDeliveryTest, RoutesFollowHostThenKind) {
    FakePtw ptw(home.file("ptw.sock").toStdString());
    auto cmuxInPtw = ptwSession(home.file("ptw.sock"), ProcessKind::cmux("ws", "S1"));
    auto cmuxKind = makeSession(ProcessKind::cmux("ws", "S1"), std::nullopt);
    auto cmuxHost =
        makeSession(ProcessKind::claudeCode("w"), TerminalHost::cmux("ws", "S2", "pts/1"));
    auto appTab =
        makeSession(ProcessKind::codex("w"), TerminalHost::appTerminal("Terminal", "pts/2"));

    // A wrapped agent in a cmux surface takes text, navigation keys and raw
    // bytes through its socket, and keys through cmux.
    EXPECT_EQ(runTask(delivery.enqueueInput(cmuxInPtw.get(), "t", false)), true);
    EXPECT_EQ(runTask(delivery.sendKey(K::shiftTab, cmuxInPtw.get())), true);
    EXPECT_EQ(runTask(delivery.sendNavigationKey(K::down, cmuxInPtw.get())), true);
    EXPECT_EQ(runTask(delivery.sendRaw("r", cmuxInPtw.get())), true);
    ASSERT_TRUE(waitUntil([&] { return ptw.received() == "t\x1b[Br"; }));
    EXPECT_EQ(routes.calls, QStringList{"key S1 shift-tab"});

    struct Case {
        std::function<QCoro::Task<bool>()> run;
        std::optional<bool> result;
        QStringList calls;
    };
    const Case cases[] = {
        // Text not meant to be submitted goes without Enter.
        {[&] { return delivery.enqueueInput(cmuxKind.get(), "hi", false); }, true, {"text S1 hi"}},
        {[&] { return delivery.enqueueInput(cmuxKind.get(), "hi", true); }, true, {"submit S1 hi"}},
        {[&] { return delivery.sendKey(K::shiftTab, cmuxKind.get()); }, true, {"key S1 shift-tab"}},
        {[&] { return delivery.sendKey(K::tab, cmuxKind.get()); }, true, {"key S1 tab"}},
        {[&] { return delivery.sendKey("y", cmuxKind.get()); }, true, {"text S1 y"}},
        {[&] { return delivery.sendNavigationKey(K::up, cmuxKind.get()); }, true, {"key S1 up"}},
        {[&] { return delivery.sendNavigationKey("\x1b[C", cmuxKind.get()); }, false, {}},
        {[&] { return delivery.sendRaw("\x1b", cmuxKind.get()); }, true, {"key S1 escape"}},
        {[&] { return delivery.sendRaw("\x03", cmuxKind.get()); }, true, {"key S1 ctrl-c"}},
        {[&] { return delivery.sendRaw("\x1b[A", cmuxKind.get()); }, true, {"text S1 \x1b[A"}},
        {[&] { return delivery.enqueueInput(cmuxHost.get(), "hi", true); }, true, {"submit S2 hi"}},
        {[&] { return delivery.enqueueInput(cmuxHost.get(), "hi", false); }, true, {"text S2 hi"}},
        {[&] { return delivery.sendNavigationKey(K::enter, cmuxHost.get()); },
         true,
         {"key S2 enter"}},
        {[&] { return delivery.sendRaw("\x03", cmuxHost.get()); }, true, {"key S2 ctrl-c"}},
        {[&] { return delivery.sendKey(K::tab, cmuxHost.get()); }, false, {"inject \t"}},
        {[&] { return delivery.enqueueInput(appTab.get(), "hi", true); },
         false,
         {"inject hi +enter"}},
        {[&] { return delivery.sendRaw("\xff", appTab.get()); }, false, {"inject \xef\xbf\xbd"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        routes.calls.clear();
        EXPECT_EQ(runTask(c.run()), c.result) << "case " << index;
        EXPECT_EQ(routes.calls, c.calls) << "case " << index;
        ++index;
    }

    routes.injectorResult = true;
    routes.calls.clear();
    EXPECT_EQ(runTask(delivery.enqueueInput(appTab.get(), "ok", false)), true);
    EXPECT_EQ(runTask(delivery.sendKey(K::tab, appTab.get())), true);
    EXPECT_EQ(routes.calls, (QStringList{"inject ok", "inject \t"}));
    EXPECT_EQ(manager.session(appTab->id()), nullptr) << "the injection took the key";
}

TEST_F(InputDeliveryTest, KeysFallBackToTheOwnPseudoTerminal) {
    auto shell = makeSession(ProcessKind::shell("/bin/sh"), TerminalHost::ttyOnly("pts/4"));
    EXPECT_EQ(runTask(delivery.sendNavigationKey(K::up, shell.get())), true);
    PTYSession* pty = manager.session(shell->id());
    ASSERT_NE(pty, nullptr);
    const int slave =
        ::open(test::slavePath(*pty).toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    EXPECT_EQ(runTask(delivery.submitLine("typed", shell.get())), true);
    QByteArray received;
    ASSERT_TRUE(waitUntil([&] {
        char buffer[64];
        const ssize_t n = ::read(slave, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, n);
        return received.contains("typed");
    }));
    // The terminal is in its default cooked mode: a line arrives with its end.
    EXPECT_EQ(received, "\x1b[Atyped\n");
    ::close(slave);
}

TEST_F(InputDeliveryTest, TextsForOneSessionKeepTheirOrderWhileOthersGoOn) {
    FakePtw slow(home.file("slow.sock").toStdString());
    FakePtw other(home.file("other.sock").toStdString());
    auto first = ptwSession(home.file("slow.sock"));
    auto second = ptwSession(home.file("other.sock"));

    slow.pause();
    auto a = delivery.enqueueInput(first.get(), "first", true);
    auto b = delivery.enqueueInput(first.get(), "second", true);
    auto c = delivery.enqueueInput(first.get(), "third", true);
    EXPECT_EQ(runTask(delivery.enqueueInput(second.get(), "elsewhere", true)), true);
    ASSERT_TRUE(waitUntil([&] {
        return other.received() == "\x15"
                                   "elsewhere\r";
    }));
    EXPECT_EQ(slow.received(), "");

    slow.resume();
    EXPECT_EQ(runTask(std::move(a)), true);
    EXPECT_EQ(runTask(std::move(b)), true);
    EXPECT_EQ(runTask(std::move(c)), true);
    const std::string expected = "\x15"
                                 "first\r\x15"
                                 "second\r\x15"
                                 "third\r";
    ASSERT_TRUE(waitUntil([&] { return slow.received().size() >= expected.size(); }));
    EXPECT_EQ(slow.received(), expected);
    EXPECT_TRUE(chain.contains(first->id()));
    chain.prune({second->id()});
    EXPECT_FALSE(chain.contains(first->id()));
    EXPECT_TRUE(chain.contains(second->id()));
}

// A cmux that takes an input only when the test lets it, refuses the ones it
// is told to, and notes whether one input began before the one before ended.
struct SlowCmux : CmuxInput {
    QStringList calls;
    QStringList refused;
    WaitList gate;
    int underWay = 0;
    bool overlapped = false;
    QCoro::Task<bool> take(QString call) {
        overlapped = overlapped || ++underWay > 1;
        co_await gate;
        --underWay;
        calls << call;
        co_return !refused.contains(call);
    }
    QCoro::Task<bool> submit(QString, QString text) override { return take("submit " + text); }
    QCoro::Task<bool> sendText(QString, QString text) override { return take("text " + text); }
    QCoro::Task<bool> sendKey(QString, QString key) override { return take("key " + key); }
};

TEST_F(InputDeliveryTest, EveryKindOfInputWaitsForTheOneBeforeOnASlowHost) {
    SlowCmux cmux;
    InputDelivery slow(
        manager, chain, [] { return PTYSession::OutputCallback(); },
        HostClients().borrow<CmuxInput>(cmux));
    auto session = makeSession(ProcessKind::cmux("ws", "S1"), std::nullopt);
    AgentSession* s = session.get();
    cmux.refused = {"text refused"};

    // All queued at once, none awaited.
    std::vector<QCoro::Task<bool>> inputs;
    inputs.push_back(slow.enqueueInput(s, "one", false));
    inputs.push_back(slow.sendKey(K::shiftTab, s));
    inputs.push_back(slow.sendRaw("\x03", s));
    inputs.push_back(slow.enqueueInput(s, "refused", false));
    inputs.push_back(slow.sendNavigationKey(K::up, s));
    inputs.push_back(slow.submitLine("last", s));
    const QStringList expected{"text one",     "key shift-tab", "key ctrl-c",
                               "text refused", "key up",        "submit last"};
    ASSERT_TRUE(waitUntil([&] {
        cmux.gate.wakeOne();
        return cmux.calls.size() == expected.size();
    }));
    EXPECT_EQ(cmux.calls, expected);
    EXPECT_FALSE(cmux.overlapped);
    const bool results[] = {true, true, true, false, true, true};
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(runTask(std::move(inputs[i])), results[i])
            << expected[qsizetype(i)].toStdString();

    // The session goes while one input is under way and two wait: the one
    // under way ends, the waiting ones end false without reaching the host.
    auto underWay = slow.enqueueInput(s, "under way", false);
    auto waiting = slow.sendKey(K::tab, s);
    auto alsoWaiting = slow.enqueueInput(s, "never", true);
    ASSERT_EQ(cmux.underWay, 1);
    chain.prune({});
    ASSERT_TRUE(waitUntil([&] {
        cmux.gate.wakeOne();
        return cmux.underWay == 0;
    }));
    EXPECT_EQ(runTask(std::move(underWay)), true);
    EXPECT_EQ(runTask(std::move(waiting)), false);
    EXPECT_EQ(runTask(std::move(alsoWaiting)), false);
    EXPECT_EQ(cmux.calls.last(), "text under way");
    EXPECT_EQ(cmux.calls.size(), expected.size() + 1);
}

} // namespace
} // namespace vantle
