// The screen reader's gate over a real tmux pane: a read is reused only while
// nothing tells of output to its terminal (the core's PTY session, or what the
// agent's processes wrote), and only for a moment where nothing can tell.
#include "terminals/terminal_screen_reader.h"

#include "discovery/agent_session.h"
#include "runtime/clock.h"
#include "terminals/process_writes.h"

#include "support/coro_test.h"
#include "support/temp_home.h"
#include "support/tmux_server.h"
#include "terminal_test_support.h"

#include <QScopeGuard>
#include <gtest/gtest.h>

namespace vantle {
namespace {

using test::runTask;
using test::waitUntil;

class ScreenGateTest : public test::TempHomeTest {
protected:
    ScreenGateTest() {
        pane = tmux.format("main", "#{pane_id}");
        watchPane();
    }
    // The session of the agent that now runs in the pane.
    void watchPane() { session = test::paneAgentSession(tmux, pane, "/"); }
    void print(const QString& text) {
        tmux.run({"send-keys", "-t", pane, "-l", "--", text});
        tmux.run({"send-keys", "-t", pane, "Enter"});
        ASSERT_TRUE(waitUntil([&] {
            return tmux.run({"capture-pane", "-p", "-t", pane}).contains(text);
        }));
    }
    QString shown(TerminalScreenReader& reader) {
        const auto lines = runTask(reader.readScreen(*session));
        return lines && *lines ? (*lines)->join('\n') : QString();
    }

    ManualClock clock;
    ScopedClock scoped{clock};
    test::TmuxServer tmux{"main", "cat"};
    QString pane;
    std::unique_ptr<AgentSession> session;
};

TEST_F(ScreenGateTest, APtySessionsCountDecidesWhetherAReadIsReused) {
    std::optional<quint64> chunks = 4;
    TerminalScreenReader reader({}, [&](const QUuid&) { return chunks; });
    print("first");
    EXPECT_TRUE(shown(reader).contains("first"));
    print("second");
    clock.advance(Duration(1900));
    EXPECT_FALSE(shown(reader).contains("second")) << "no output counted: the read stands";
    chunks = 5;
    EXPECT_TRUE(shown(reader).contains("second")) << "output counted: read again";
    clock.advance(Duration(60000));
    print("third");
    EXPECT_FALSE(shown(reader).contains("third")) << "while the count stands, however old";
    chunks = 6;
    EXPECT_TRUE(shown(reader).contains("third"));
}

// A menu whose highlight moves in place, with cursor moves only, on each "j".
const char* const kMenuAgent = R"(#!/usr/bin/python3
import os, tty
tty.setraw(0)
os.write(1, b"Allow?\r\n> 1. Yes\r\n  2. No\r\n")
row = 0
while os.read(0, 1) == b"j":
    row = 1 - row
    marks = [b"> " if row == 0 else b"  ", b"> " if row == 1 else b"  "]
    os.write(1, b"\x1b[2A\r" + marks[0] + b"\x1b[1B\r" + marks[1] + b"\x1b[1B\r")
)";

// The user's tmux as they set it up: a hook on attaching clients.
class GuestTmuxTest : public ScreenGateTest {
protected:
    GuestTmuxTest() {
        tmux.run({"set-hook", "-g", "client-attached",
                  "run-shell 'echo attached >> " + home.file("hooks.log") + "'"});
    }
};

TEST_F(ScreenGateTest, WhatTheAgentWritesDecidesWithoutAPtySession) {
    TerminalScreenReader reader;
    print("first");
    EXPECT_TRUE(shown(reader).contains("first"));
    print("second");
    EXPECT_TRUE(shown(reader).contains("second")) << "at once, not once the read is old";
    EXPECT_TRUE(shown(reader).contains("second")) << "and reused while nothing was written";
}

TEST_F(GuestTmuxTest, AMenuRedrawnInPlaceIsReadAgainAndTheUsersTmuxIsLeftAlone) {
    const QString agent = home.file("menu");
    QFile script(agent);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(kMenuAgent);
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    tmux.run({"respawn-pane", "-k", "-t", pane, agent});
    ASSERT_TRUE(waitUntil([&] {
        return tmux.run({"capture-pane", "-p", "-t", pane}).contains("2. No");
    }));
    watchPane();

    TerminalScreenReader reader;
    EXPECT_TRUE(shown(reader).contains("> 1. Yes"));
    for (const char* highlighted : {"> 2. No", "> 1. Yes", "> 2. No"}) {
        tmux.run({"send-keys", "-t", pane, "j"});
        ASSERT_TRUE(waitUntil([&] {
            return tmux.run({"capture-pane", "-p", "-t", pane}).contains(highlighted);
        }));
        EXPECT_TRUE(shown(reader).contains(highlighted)) << highlighted;
    }
    reader.prune({});
    EXPECT_EQ(tmux.format(pane, "#{session_attached}"), "0");
    EXPECT_EQ(tmux.run({"list-clients"}), "");
    EXPECT_FALSE(QFile::exists(home.file("hooks.log"))) << "no client-attached hook ran";
}

// A dialog the agent clears with "ESC [H ESC [2J": tmux keeps the cleared
// screen in the pane's history, and the read is of the screen alone, so it
// shows nothing of the dialog (an empty screen classifies as idle).
TEST_F(ScreenGateTest, AClearedDialogIsGoneFromTheRead) {
    tmux.run({"respawn-pane", "-k", "-t", pane,
              "sh -c 'printf \"Allow?\\r\\n> 1. Yes\\r\\n  2. No\\r\\nEsc to cancel\\r\\n\"; "
              "stty -echo; read a; printf \"\\033[H\\033[2J\"; exec sleep 300'"});
    ASSERT_TRUE(waitUntil([&] {
        return tmux.run({"capture-pane", "-p", "-t", pane}).contains("Esc to cancel");
    }));
    watchPane();
    TerminalScreenReader reader;
    EXPECT_TRUE(shown(reader).contains("> 1. Yes"));
    tmux.run({"send-keys", "-t", pane, "Enter"});
    ASSERT_TRUE(waitUntil([&] {
        return !tmux.run({"capture-pane", "-p", "-t", pane}).contains("Yes");
    }));
    ASSERT_TRUE(tmux.run({"capture-pane", "-p", "-t", pane, "-S", "-80"}).contains("Yes"))
        << "tmux keeps the cleared screen in the history";
    clock.advance(Duration(2000));
    const auto lines = runTask(reader.readScreen(*session));
    ASSERT_TRUE(lines && *lines);
    EXPECT_EQ(**lines, QStringList()) << (*lines)->join('\n').toStdString();
}

TEST_F(ScreenGateTest, WithNothingToTellAReadStandsOnlyAMoment) {
    FixedProcessWrites unreadable; // knows no process
    ProcessWrites::setCurrent(&unreadable);
    TerminalScreenReader reader;
    // Known as the pane of no tmux session: it has no notices.
    session = std::make_unique<AgentSession>(
        [&] {
            ProcessInfo info;
            info.kind = ProcessKind::tmux("main");
            info.stableKey = "key";
            info.tty = tmux.format(pane, "#{pane_tty}");
            info.pid = tmux.format(pane, "#{pane_pid}").toInt();
            return info;
        }(),
        false);
    print("first");
    EXPECT_TRUE(shown(reader).contains("first"));
    print("second");
    EXPECT_FALSE(shown(reader).contains("second"));
    clock.advance(Duration(TerminalScreenReader::kShortReuseMs));
    EXPECT_TRUE(shown(reader).contains("second"));
    ProcessWrites::setCurrent(nullptr);
}

// A session whose screen no read reaches (a bare tty; ptw, whose screen the
// core's PTY session holds) is not gated: nothing counts its terminal.
TEST(ScreenReaderReach, ASessionNoReadReachesHasItsTerminalLeftUncounted) {
    struct CountingWrites final : ProcessWrites {
        using ProcessWrites::terminalWrites;
    std::optional<TerminalWrites> terminalWrites(const QString& tty,
                                                 std::chrono::steady_clock::time_point) const override {
            asked.append(tty);
            return TerminalWrites{1, {}};
        }
        mutable QStringList asked;
    } writes;
    ProcessWrites::setCurrent(&writes);
    const auto restore = qScopeGuard([] { ProcessWrites::setCurrent(nullptr); });
    struct Case {
        const char* what;
        std::optional<TerminalHost> host;
        std::optional<QString> surface;
        bool counted;
    };
    const Case cases[] = {
        {"a bare tty", TerminalHost::ttyOnly("/dev/pts/41"), std::nullopt, false},
        {"a ptw wrapper", TerminalHost::ptw("/tmp/none.sock", "/dev/pts/41"), std::nullopt, false},
        // Its surface is read first, whatever hosts it.
        {"a bare tty with a cmux surface", TerminalHost::ttyOnly("/dev/pts/41"), "SURFACE", true},
    };
    for (const Case& c : cases) {
        writes.asked.clear();
        ProcessInfo info;
        info.pid = 1;
        info.kind = ProcessKind::claudeCode("/w");
        info.stableKey = "key";
        info.tty = "/dev/pts/41";
        info.host = c.host;
        info.cmuxSurfaceID = c.surface;
        AgentSession session(info, false);
        TerminalScreenReader reader; // its cmux reads nothing
        const auto lines = runTask(reader.readScreen(session));
        ASSERT_TRUE(lines) << c.what;
        EXPECT_FALSE(*lines) << c.what;
        EXPECT_EQ(!writes.asked.isEmpty(), c.counted) << c.what;
    }
}

} // namespace
} // namespace vantle
