// Hook events against screen reads in flight: the real engine, a session on a
// ptw stand-in with its headless screen, the real event watcher and the manual
// clock, so that a hook event lands while a screen pass waits in its read.
#include "hook_engine_fixture.h"

namespace vantle {
namespace {

using test::FakePtw;

// A hook event that ends the turn, and the state it leaves.
struct TurnEnd {
    const char* type;
    QJsonObject extra;
    SessionState state;
};

void PrintTo(const TurnEnd& end, std::ostream* out) {
    *out << end.type;
}

class HookScreenOrderTest : public test::HookEngineTest,
                            public testing::WithParamInterface<TurnEnd> {
protected:
    QStringList sentStates() const {
        QStringList states;
        for (const auto& sent : host.broadcasts)
            states.append(sent.state);
        return states;
    }
};

// A screen read begun before a hook event and ended after it shows the agent
// as it was before the event: it must not undo the event's state, even when
// it ends after the time the hook's state is otherwise held against the screen.
TEST_P(HookScreenOrderTest, AScreenReadBegunBeforeAHookEventNeverOverridesIt) {
    const TurnEnd& end = GetParam();
    const QString folder = home.file("proj");
    QDir().mkpath(folder);
    auto wrapper = makePtw("w1");
    FakePtw& ptw = *wrapper;
    report({wrapped(ptw, "a", folder)});
    auto agent = byKey("a");
    ASSERT_TRUE(agent);
    show(ptw, agent, "\u273b Thinking\u2026 (5s \u00b7 esc to interrupt)\r\n", "esc to interrupt");
    drop("running", folder);
    pass();
    ASSERT_TRUE(drive(engine->screenPass()));
    ASSERT_EQ(agent->state(), SessionState::running);
    host.broadcasts.clear();

    // The next pass waits for the screen to settle (its only sleep, once the
    // wrapper's replay has settled) when the event comes.
    ASSERT_TRUE(driveUntil([&] { return clock.pendingSleepers() == 0; }));
    bool read = false;
    auto screen = engine->screenPass().then([&] { read = true; });
    ASSERT_TRUE(test::waitUntil([&] { return clock.pendingSleepers() > 0; }));
    drop(end.type, folder, end.extra);
    pass(Duration(0));
    ASSERT_FALSE(read);
    ASSERT_EQ(sentStates(), QStringList{rawValue(end.state)});

    // The read ends well after the hook's state was applied, as on a loaded
    // machine where its wait is over late; the agent still shows the turn the
    // event ended.
    clock.setNow(clock.now().addMSecs(2000));
    clock.advance(ScreenCapture::kSettle);
    ASSERT_TRUE(test::waitUntil([&] { return read; }));
    EXPECT_EQ(sentStates(), QStringList{rawValue(end.state)});
    EXPECT_EQ(agent->state(), end.state);

    // A read begun after the event may still correct it: the agent is at work
    // again.
    ptw.print("\u273b Working\u2026 (1s \u00b7 esc to interrupt)\r\n");
    ASSERT_TRUE(driveUntil([&] { return screenShows(agent, "Working"); }));
    host.broadcasts.clear();
    ASSERT_TRUE(drive(engine->screenPass()));
    EXPECT_EQ(sentStates(), QStringList{"running"});
    EXPECT_EQ(agent->state(), SessionState::running);
}

INSTANTIATE_TEST_SUITE_P(TurnEnds, HookScreenOrderTest,
                         testing::Values(TurnEnd{"completed", {}, SessionState::idle},
                                         TurnEnd{"error",
                                                 {{"error_reason", "Overloaded"},
                                                  {"error_recoverable", true}},
                                                 SessionState::paused}));

} // namespace
} // namespace vantle
