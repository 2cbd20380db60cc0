// Choosing a numbered option in a real menu program running in a tmux pane,
// with the screen read by the screen reader and keys sent by input delivery.
#include "terminals/prompt_option_selection.h"

#include "runtime/clock.h"
#include "support/coro_test.h"
#include "support/temp_home.h"
#include "terminal_test_support.h"
#include "terminals/input_delivery.h"
#include "terminals/key_texts.h"
#include "terminals/terminal_manager.h"
#include "terminals/terminal_screen_reader.h"

#include <QFile>

#include <csignal>

namespace vantle {
namespace {

using test::readFile;
using test::runTask;
using test::waitUntil;

// Draws five options with ❯ on the highlighted one (the second at first),
// moves it with the arrow keys, records every byte it reads and every option
// chosen with Enter.
const char* const kMenu = R"(import os, sys, tty
opts = ["Yes", "Yes, always", "No", "Maybe", "Later"]
cur = 1
keys = open(sys.argv[1], "ab", buffering=0)
fd = sys.stdin.fileno()
tty.setraw(fd)
def draw():
    out = "\x1b[2J\x1b[HDo you want to proceed?\r\n"
    for i, o in enumerate(opts):
        out += " %s %d. %s\r\n" % ("\u276f" if i == cur else " ", i + 1, o)
    os.write(1, out.encode())
draw()
buf = b""
while True:
    data = os.read(fd, 64)
    keys.write(data)
    buf += data
    while buf:
        if buf.startswith(b"\x1b[A"): cur = max(0, cur - 1); buf = buf[3:]
        elif buf.startswith(b"\x1b[B"): cur = min(4, cur + 1); buf = buf[3:]
        elif buf.startswith(b"\r"):
            open(sys.argv[2], "a").write("%d\n" % (cur + 1)); buf = buf[1:]
        elif buf.startswith(b"\x1b") and len(buf) < 3: break
        else: buf = buf[1:]
    draw()
)";

class OptionSelectionTest : public test::TempHomeTest {
protected:
    // Runs the task while moving the clock whenever something waits on it.
    void drive(QCoro::Task<void> task) {
        bool done = false;
        auto chained = task.then([&] { done = true; });
        ASSERT_TRUE(waitUntil(
            [&] {
                if (clock.pendingSleepers() > 0)
                    clock.advance(Duration(5));
                return done;
            },
            std::chrono::seconds(30)));
    }
    ManualClock clock;
    ScopedClock scoped{clock};
};

TEST_F(OptionSelectionTest, MovesTheHighlightToTheOptionAndPressesEnterOnceAtTheEnd) {
    QFile script(home.file("menu.py"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(kMenu);
    script.close();
    const QString keys = home.file("keys");
    const QString chosen = home.file("chosen");
    test::TmuxServer tmux(
        "menu", QStringLiteral("/usr/bin/python3 %1 %2 %3").arg(script.fileName(), keys, chosen));
    const QString pane = tmux.format("menu", "#{pane_id}");
    ASSERT_TRUE(waitUntil([&] {
        return tmux.run({"capture-pane", "-p", "-t", pane}).contains("5. Later");
    }));

    // No tty of its own: every selection reads the screen afresh.
    auto session =
        test::makeSession(ProcessKind::claudeCode("w"), TerminalHost::tmuxPane(pane, QString()));
    TerminalScreenReader reader;
    const auto visible = runTask(reader.readScreen(*session));
    ASSERT_TRUE(visible && *visible);
    EXPECT_EQ(**visible, (QStringList{"Do you want to proceed?", "1. Yes", "\u276f 2. Yes, always",
                                      "3. No", "4. Maybe", "5. Later"}));

    TerminalManager manager;
    InputChain chain;
    InputDelivery delivery(
        manager, chain, [] { return PTYSession::OutputCallback(); }, {});
    QList<QPair<qint64, QString>> pressed; // milliseconds on the clock, key
    const auto start = clock.monotonicNow();
    PromptOptionSelection selection(
        [&](AgentSession* s) { return reader.readScreen(*s); },
        [&](QString key, AgentSession* s) -> QCoro::Task<void> {
            pressed.append(
                {std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - start)
                     .count(),
                 key});
            co_await delivery.sendNavigationKey(key, s);
        },
        [&](AgentSession* s, QString text) { return delivery.enqueueInput(s, text, false); },
        [&](AgentSession* s, QByteArray bytes) -> QCoro::Task<void> {
            co_await delivery.typist().sendThroughPTYSession(s, bytes);
        },
        [](const AgentSession&) { return QStringLiteral("claudeCode"); });

    drive(selection.selectPromptOption(session.get(), 1));
    ASSERT_TRUE(waitUntil([&] { return readFile(chosen) == "1\n"; }));
    const QList<QPair<qint64, QString>> first{{0, KeyTexts::up}, {100, KeyTexts::enter}};
    EXPECT_EQ(pressed, first) << "one Up, 40 ms, the 60 ms settle, then Enter";

    ASSERT_TRUE(waitUntil([&] {
        return tmux.run({"capture-pane", "-p", "-t", pane}).contains("\u276f 1. Yes");
    }));
    pressed.clear();
    drive(selection.selectPromptOption(session.get(), 4));
    ASSERT_TRUE(waitUntil([&] { return readFile(chosen) == "1\n4\n"; }));
    ASSERT_EQ(pressed.size(), 4);
    EXPECT_EQ(pressed.last().second, KeyTexts::enter);
    EXPECT_EQ(pressed.last().first - pressed.first().first, 180)
        << "Downs at 0, 40, 80; Enter at 180";
    EXPECT_EQ(readFile(keys), "\x1b[A\r\x1b[B\x1b[B\x1b[B\r") << "Enter only once, at the end";
}

// Shows a line of its own, then on "go" starts the menu through `how`: from
// a worker thread that stays (one that ends hands its children to the main
// thread), as its 41st child, or detached into a session of its own (still
// on the pane's terminal). The menu's pid goes to the last argument.
const char* const kLauncher = R"(import os, signal, subprocess, sys, threading
how, menu, keys, chosen, pidfile = sys.argv[1:6]
os.write(1, b"Working on it\r\n")
sys.stdin.readline()
cmd = ["sh", "-c", 'echo $$ > "$0"; exec "$@"', pidfile, sys.executable, menu, keys, chosen]
if how == "thread":
    threading.Thread(target=lambda: subprocess.Popen(cmd).wait()).start()
elif how == "41st child":
    for _ in range(40):
        subprocess.Popen(["sleep", "600"], stdin=subprocess.DEVNULL)
    subprocess.Popen(cmd)
else:
    subprocess.Popen(["setsid", "-f"] + cmd).wait()
signal.pause()
)";

// A menu drawn by a process the agent's own writes do not show: the first
// read after it drew shows it, and option 2 is chosen by its position.
TEST_F(OptionSelectionTest, AMenuDrawnByAnyProcessOnThePaneIsReadAfreshAndAnswered) {
    const QString menu = home.file("menu.py");
    const QString launcher = home.file("launcher.py");
    for (const auto& [path, text] : {std::pair{menu, kMenu}, std::pair{launcher, kLauncher}}) {
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(text);
    }
    for (const QString how : {"thread", "41st child", "detached"}) {
        SCOPED_TRACE(how.toStdString());
        const QString keys = home.file("keys");
        const QString chosen = home.file("chosen");
        const QString pidFile = home.file("menu.pid");
        QFile::remove(chosen);
        QFile::remove(pidFile);
        test::TmuxServer tmux("agent", QStringLiteral("/usr/bin/python3 %1 '%2' %3 %4 %5 %6")
                                           .arg(launcher, how, menu, keys, chosen, pidFile));
        const QString pane = tmux.format("agent", "#{pane_id}");
        const auto screen = [&] { return tmux.run({"capture-pane", "-p", "-t", pane}); };
        ASSERT_TRUE(waitUntil([&] { return screen().contains("Working on it"); }));
        const auto session = test::paneAgentSession(tmux, pane, "w");

        TerminalScreenReader reader;
        const auto before = runTask(reader.readScreen(*session));
        ASSERT_TRUE(before && *before);
        EXPECT_TRUE((*before)->contains("Working on it"));
        tmux.run({"send-keys", "-t", pane, "go", "Enter"});
        ASSERT_TRUE(waitUntil([&] { return screen().contains("5. Later"); }));
        const auto after = runTask(reader.readScreen(*session));
        ASSERT_TRUE(after && *after);
        EXPECT_TRUE((*after)->contains("5. Later")) << "the menu, not the screen before it";

        TerminalManager manager;
        InputChain chain;
        InputDelivery delivery(
            manager, chain, [] { return PTYSession::OutputCallback(); }, {});
        PromptOptionSelection selection(
            [&](AgentSession* s) { return reader.readScreen(*s); },
            [&](QString key, AgentSession* s) -> QCoro::Task<void> {
                co_await delivery.sendNavigationKey(key, s);
            },
            [&](AgentSession* s, QString text) { return delivery.enqueueInput(s, text, false); },
            [&](AgentSession* s, QByteArray bytes) -> QCoro::Task<void> {
                co_await delivery.typist().sendThroughPTYSession(s, bytes);
            },
            [](const AgentSession&) { return QStringLiteral("claudeCode"); });
        // Moved off option 2 first, so that choosing it takes a move.
        tmux.run({"send-keys", "-t", pane, "Down"});
        ASSERT_TRUE(waitUntil([&] { return screen().contains("\u276f 3. No"); }));
        drive(selection.selectPromptOption(session.get(), 2));
        EXPECT_TRUE(waitUntil([&] { return readFile(chosen) == "2\n"; }))
            << readFile(chosen).toStdString();

        // The detached menu is no child of the pane's: ended by hand.
        const qint32 menuPid = readFile(pidFile).trimmed().toInt();
        if (menuPid > 0)
            ::kill(menuPid, SIGKILL);
        ::kill(-session->pid(), SIGKILL);
        manager.removeSession(session->id());
    }
}

// Without a highlight on the screen: the number is typed for the agents that
// take it, else the list is climbed to its top and counted down.
TEST_F(OptionSelectionTest, WithoutAHighlightTypesTheNumberOrCountsFromTheTop) {
    auto session = test::makeSession(ProcessKind::codex("w"), std::nullopt);
    QString kindName;
    QStringList events;
    bool typed = true;
    const auto start = clock.monotonicNow();
    auto at = [&] {
        return QString::number(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - start)
                .count());
    };
    PromptOptionSelection selection(
        [](AgentSession*) -> QCoro::Task<std::optional<QStringList>> {
            co_return QStringList{"Pick one:", "1. Yes", "2. No"};
        },
        [&](QString key, AgentSession*) -> QCoro::Task<void> {
            events << at() + (key == KeyTexts::up     ? " up"
                              : key == KeyTexts::down ? " down"
                                                      : " enter");
            co_return;
        },
        [&](AgentSession*, QString text) -> QCoro::Task<bool> {
            events << "type " + text;
            co_return typed;
        },
        [&](AgentSession*, QByteArray bytes) -> QCoro::Task<void> {
            events << "write " + QString::fromUtf8(bytes);
            co_return;
        },
        [&](const AgentSession&) { return kindName; });

    kindName = "claudeCode";
    drive(selection.selectPromptOption(session.get(), 3));
    EXPECT_EQ(events, QStringList{"type 3\n"});
    events.clear();
    typed = false;
    drive(selection.selectPromptOption(session.get(), 3));
    EXPECT_EQ(events, (QStringList{"type 3\n", "write 3\n"}));

    kindName = "codex";
    for (const qint64 index : {3, 1}) {
        events.clear();
        const qint64 base =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - start)
                .count();
        drive(selection.selectPromptOption(session.get(), index));
        QStringList expected;
        qint64 t = base;
        for (int i = 0; i < 12; ++i, t += 25)
            expected << QString::number(t) + " up";
        for (qint64 i = 1; i < index; ++i, t += 40)
            expected << QString::number(t) + " down";
        expected << QString::number(t + 60) + " enter";
        EXPECT_EQ(events, expected) << index;
    }
}

TEST(HighlightedOptionTest, TheBottomMostGlyphLineWithANumberWins) {
    struct Case {
        const char* name;
        QStringList lines;
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        {"glyph on the second option", {"1. Yes", "\u276f 2. No"}, 2},
        {"a glyph line without digits below is skipped", {"\u276f 1. Yes", "2. No", "\u276f "}, 1},
        {"a numbered glyph line below the list wins",
         {"\u276f 1. Yes", "\u203a 3 files changed"},
         3},
        {"too large a number is passed over", {"\u25b6 2. B", "\u2192 99999999999999999999"}, 2},
        {"no glyph", {"1. Yes", "2. No"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PromptOptionSelection::highlightedOption(c.lines), c.expected) << c.name;
}

} // namespace
} // namespace vantle
