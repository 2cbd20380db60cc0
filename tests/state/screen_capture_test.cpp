// The screen as the state engine reads it: the host's text, else the headless
// screen of a ptw-hosted session, read after its PTY session had time to fill it.
#include "hook_engine_fixture.h"

#include "terminals/headless_screen.h"

namespace vantle {
namespace {

using test::agentReport;
using test::FakePtw;
using test::runTask;

TEST(ScreenCaptureLinesTest, ControlsBecomeSpacesAndBlankRowsGo) {
    HeadlessScreen screen(40, 6);
    screen.feed("   padded   \r\n\r\n\x1b[2;1H\x01\x02\x7f\r\n\xe2\x94\x80\xe2\x94\x80\r\na\x7f"
                "b");
    const auto lines = ScreenCapture::visibleLines(screen);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (QStringList{"padded", QString::fromUtf8("──"), "ab"}));
    EXPECT_FALSE(ScreenCapture::visibleLines(HeadlessScreen(10, 3)));
}

class ScreenCaptureTest : public test::HookEngineTest {
protected:
    // Runs a read with the manual clock moved on while it waits.
    template <typename T> std::optional<T> read(QCoro::Task<T> task) {
        std::optional<T> result;
        bool done = false;
        auto chained = task.then([&](T value) {
            result = std::move(value);
            done = true;
        });
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done && elapsed.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (done)
                break;
            if (clock.pendingSleepers() > 0)
                clock.advance(Duration(50));
            else
                QThread::usleep(500);
        }
        EXPECT_TRUE(done);
        return result;
    }
};

TEST_F(ScreenCaptureTest, OnlyWrappedSessionsGetAHeadlessScreen) {
    ProcessInfo tty = agentReport(0, "tty", "/");
    tty.host = TerminalHost::ttyOnly("pts/9");
    report({tty, agentReport(0, "plain", "/")});
    for (const char* key : {"tty", "plain"}) {
        const MonotonicTime before = clock.monotonicNow();
        const auto lines = read(engine->capture().readScreenLines(byKey(key)));
        ASSERT_TRUE(lines);
        EXPECT_FALSE(*lines);
        EXPECT_FALSE(*read(engine->capture().screenState(byKey(key), QString("claudeCode"))));
        EXPECT_EQ(clock.monotonicNow(), before) << "no wait for a session without a screen";
        EXPECT_EQ(terminals.session(byKey(key)->id()), nullptr);
    }
}

TEST_F(ScreenCaptureTest, WrappedSessionIsReadAfterItsPTYSessionStarts) {
    auto wrapper = makePtw("w1");
    FakePtw& ptw = *wrapper;
    ptw.print("hello from the agent\r\n");
    report({wrapped(ptw, "a", "/")});
    auto agent = byKey("a");
    ASSERT_EQ(agent->host()->kind(), TerminalHost::Case::ptw);
    // The first read creates the PTY session and waits for what the wrapper
    // replays; it may read before the replay settled.
    const MonotonicTime before = clock.monotonicNow();
    read(engine->capture().readScreenLines(agent));
    EXPECT_GE(clock.monotonicNow() - before, ScreenCapture::kSettle);
    ASSERT_NE(terminals.session(agent->id()), nullptr);
    ASSERT_TRUE(driveUntil([&] { return screenShows(agent, "hello"); }));
    const auto lines = *read(engine->capture().readScreenLines(agent));
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, QStringList{"hello from the agent"});

    const auto state = *read(engine->capture().screenState(agent, QString("claudeCode")));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->kind, AgentScreenState::Kind::waiting);

    // Once the session is gone, a read makes it no PTY session again.
    agent->setCompletedAt(clock.now()); // nothing in flight: a vanished session just goes
    report({});
    ASSERT_EQ(registry.session(agent->id()), nullptr);
    ASSERT_EQ(terminals.session(agent->id()), nullptr);
    EXPECT_FALSE(*read(engine->capture().readScreenLines(agent)));
    EXPECT_EQ(terminals.session(agent->id()), nullptr);
}

} // namespace
} // namespace vantle
