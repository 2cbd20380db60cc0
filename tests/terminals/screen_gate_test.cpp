// The screen reader's gate over a real tmux pane: a read is reused only while
// nothing tells of output to its terminal (the core's PTY session or tmux's
// own notices), and only for a moment where nothing can tell.
#include "terminals/terminal_screen_reader.h"
#include "terminals/tmux_control_lines.h"

#include "discovery/agent_session.h"
#include "platform/clock.h"

#include "support/coro_test.h"
#include "support/temp_home.h"
#include "support/tmux_server.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using test::runTask;
using test::waitUntil;

TEST(TmuxControlLines, OutputNoticesNameTheirPanesWhateverTheLineLength) {
    TmuxControlLines lines;
    const QByteArray longLine = "%output %7 " + QByteArray(100000, 'x') + "\n";
    auto notices = lines.feed("%begin 1 2 0\n%end 1 2 0\n%session-changed $0 main\n%out");
    EXPECT_TRUE(notices.attached);
    EXPECT_TRUE(notices.outputOf.isEmpty());
    notices = lines.feed("put %3 hi\\015\\012\r\n%extended-output %12 40 : x\n" + longLine +
                         "%output %x no pane\n%output %4\n%window-add @1\n%exit\n");
    EXPECT_EQ(notices.outputOf, (QList<QString>{"%3", "%12", "%7", "%4"}));
    EXPECT_TRUE(notices.exited);
    EXPECT_FALSE(notices.attached);
}

class ScreenGateTest : public test::TempHomeTest {
protected:
    ScreenGateTest() {
        pane = tmux.format("main", "#{pane_id}");
        ProcessInfo info;
        info.pid = tmux.format(pane, "#{pane_pid}").toInt();
        info.name = "agent";
        info.kind = ProcessKind::claudeCode("/");
        info.stableKey = "key";
        info.tty = tmux.format(pane, "#{pane_tty}");
        info.host = TerminalHost::tmuxPane(pane, info.tty);
        session = std::make_unique<AgentSession>(info, false);
    }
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
    TerminalScreenReader reader({}, nullptr, [&](const QUuid&) { return chunks; });
    print("first");
    EXPECT_TRUE(shown(reader).contains("first"));
    print("second");
    clock.advance(Duration(1900));
    EXPECT_FALSE(shown(reader).contains("second")) << "no output counted: the read stands";
    chunks = 5;
    EXPECT_TRUE(shown(reader).contains("second")) << "output counted: read again";
    clock.advance(Duration(2000));
    print("third");
    EXPECT_TRUE(shown(reader).contains("third")) << "a read stands 2 s at most";
}

TEST_F(ScreenGateTest, TmuxNoticesOfThePaneDecideWithoutAPtySession) {
    TerminalScreenReader reader;
    print("first");
    ASSERT_TRUE(waitUntil([&] { return reader.tmuxNotices().count(pane).has_value(); }));
    EXPECT_TRUE(shown(reader).contains("first"));
    const quint64 before = *reader.tmuxNotices().count(pane);
    print("second");
    ASSERT_TRUE(waitUntil([&] { return reader.tmuxNotices().count(pane) != before; }));
    EXPECT_TRUE(shown(reader).contains("second")) << "at once, not once the read is old";

    // A pane no longer read is no longer watched.
    reader.prune({});
    EXPECT_EQ(reader.tmuxNotices().clients(), 0);
}

TEST_F(ScreenGateTest, WithNothingToTellAReadStandsOnlyAMoment) {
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
}

} // namespace
} // namespace vantle
