// Permission and waiting events: the prompt the phone is shown, read off the
// agent's screen where it shows one, and pushed once.
#include "hook_engine_fixture.h"

#include "state/hooks/hook_prompts.h"

namespace vantle {
namespace {

using test::agentReport;
using test::FakePtw;
using test::runTask;

const std::string kMenu =
    "Do you want to proceed?\r\n\xe2\x9d\xaf 1. Yes\r\n  2. No\r\nEsc to cancel\r\n";
const std::string kRunning = "\x1b[2J\x1b[H\xe2\x9c\xbb Working\xe2\x80\xa6 (esc to interrupt)\r\n";

QList<WirePromptOption> options(std::initializer_list<std::pair<const char*, const char*>> list) {
    QList<WirePromptOption> out;
    for (const auto& [label, action] : list)
        out.append(WirePromptOption{label, action});
    return out;
}

const QJsonObject kPermission{
    {"question", "Allow Bash: ls?"},
    {"tool_name", "Bash"},
    {"options", QJsonArray{QJsonObject{{"label", "Yes"}, {"action", "approve"}},
                           QJsonObject{{"label", "No"}, {"action", "dismiss"}}}}};

class HookPromptsTest : public test::HookEngineTest {
protected:
    HookPromptsTest() : api(home.file("api")), wrapper(makePtw("w1")), ptw(*wrapper) {
        QDir().mkpath(api);
    }
    std::shared_ptr<AgentSession> startWrapped() {
        report({wrapped(ptw, "a", api)});
        EXPECT_EQ(byKey("a")->host()->kind(), TerminalHost::Case::ptw);
        return byKey("a");
    }
    QString api;
    std::unique_ptr<FakePtw> wrapper;
    FakePtw& ptw;
};

TEST_F(HookPromptsTest, PermissionWithMenuOnScreenIsRaisedAndPushedOnce) {
    auto agent = startWrapped();
    show(ptw, agent, kMenu, "2. No");
    drop("permission", api, kPermission);
    pass();

    ASSERT_EQ(host.broadcasts.size(), 1u);
    const WireAgentState& sent = host.broadcasts[0];
    EXPECT_EQ(sent.state, "waitingForInput");
    EXPECT_EQ(sent.question, "Do you want to proceed?") << "the screen's wording wins";
    EXPECT_EQ(sent.options, options({{"Yes", "1"}, {"No", "2"}}));
    EXPECT_EQ(agent->state(), SessionState::waitingForInput);
    const SessionEngineState* record = state(agent);
    EXPECT_TRUE(record->hookOverrideExpiry);
    EXPECT_EQ(record->lastAgentStateKey, "hook:permission");
    EXPECT_EQ(record->strongPromptSeen, false);
    EXPECT_EQ(record->promptGoneStreak, 0);
    EXPECT_EQ(record->promptRaisedMtime, clock.now()) << "no transcript: the time of raising";
    ASSERT_EQ(host.pushes.size(), 1u);
    EXPECT_EQ(host.pushes[0].state, "waitingForInput");
    ASSERT_TRUE(host.pushes[0].prompt);
    EXPECT_EQ(host.pushes[0].prompt->sessionID,
              agent->id().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(host.pushes[0].prompt->agentKind, "claudeCode");
    EXPECT_EQ(host.pushes[0].prompt->options, sent.options);
    EXPECT_EQ(record->lastPushPrompt, host.pushes[0].prompt);

    // The same prompt again: shown again, not pushed again.
    drop("permission", api, QJsonObject(kPermission));
    pass();
    EXPECT_EQ(host.broadcasts.size(), 2u);
    EXPECT_EQ(host.pushes.size(), 1u);

    // Once the agent moved on, the next prompt pushes again.
    drop("running", api);
    pass();
    EXPECT_EQ(state(agent)->lastPushPrompt, host.pushes[0].prompt) << "running keeps the prompt";
    drop("permission", api, kPermission);
    pass();
    ASSERT_EQ(host.pushes.size(), 3u);
    EXPECT_EQ(host.pushes[2].state, "waitingForInput");
}

TEST_F(HookPromptsTest, SlowDialogIsWaitedForAndAbsentOneGivenUp) {
    auto agent = startWrapped();
    show(ptw, agent, kRunning, "Working");

    // The dialog draws a moment after the hook fired.
    drop("permission", api, kPermission);
    const MonotonicTime start = clock.monotonicNow();
    bool printed = false;
    pass(Duration(50), [&] {
        if (printed || clock.monotonicNow() - start < Duration(900))
            return;
        printed = true;
        ptw.print("\x1b[2J\x1b[H" + kMenu);
        EXPECT_TRUE(test::waitUntil([&] { return screenShows(agent, "2. No"); }));
    });
    EXPECT_TRUE(printed);
    ASSERT_EQ(host.broadcasts.size(), 1u);
    EXPECT_EQ(host.broadcasts[0].options, options({{"Yes", "1"}, {"No", "2"}}));

    // No dialog at all within two seconds: nothing asked, the override goes.
    ptw.print("\x1b[2J\x1b[H" + kRunning);
    ASSERT_TRUE(driveUntil([&] { return !screenShows(agent, "2. No"); }));
    const MonotonicTime second = clock.monotonicNow();
    drop("permission", api, kPermission);
    pass();
    EXPECT_GE(clock.monotonicNow() - second, HookPrompts::kRecheckLimit);
    EXPECT_EQ(host.broadcasts.size(), 1u);
    EXPECT_FALSE(state(agent)->hookOverrideExpiry);
    EXPECT_EQ(state(agent)->lastAgentStateKey, "hook:permission") << "key untouched";
    EXPECT_EQ(host.pushes.size(), 1u);
}

TEST_F(HookPromptsTest, UnreadableScreenFallsBackToDefaultsOrEventOptions) {
    report({agentReport(0, "a", api)});
    drop("permission", api, kPermission);
    pass();
    ASSERT_EQ(host.broadcasts.size(), 1u);
    EXPECT_EQ(host.broadcasts[0].question, "Allow Bash: ls?");
    EXPECT_EQ(host.broadcasts[0].options, HookPrompts::permissionDefaultOptions());
    EXPECT_EQ(HookPrompts::permissionDefaultOptions(),
              options({{"Yes", "approve"}, {"Yes, and don't ask again", "2"}, {"No", "dismiss"}}));

    // Another agent kind without event options: no options at all.
    ProcessInfo other = agentReport(0, "b", api);
    other.kind = ProcessKind::cmux("w", "s");
    other.agentHint = "cmux";
    report({other});
    drop("permission", api, {{"tool_name", "Bash"}});
    pass();
    ASSERT_EQ(host.broadcasts.size(), 2u);
    EXPECT_FALSE(host.broadcasts[1].options);
    ASSERT_TRUE(host.pushes.back().prompt);
    EXPECT_TRUE(host.pushes.back().prompt->options.isEmpty());
}

TEST_F(HookPromptsTest, AskUserQuestionKeepsTheHooksQuestionAndChoices) {
    auto agent = startWrapped();
    show(ptw, agent, kMenu, "2. No");
    const QJsonObject ask{
        {"tool_name", "AskUserQuestion"},
        {"question", "Which database?"},
        {"options", QJsonArray{QJsonObject{{"label", "Postgres"}, {"action", "1"}},
                               QJsonObject{{"label", "SQLite"}, {"action", "2"}}}}};
    // As a permission: the hook's question, the screen's options.
    drop("permission", api, ask);
    pass();
    ASSERT_EQ(host.broadcasts.size(), 1u);
    EXPECT_EQ(host.broadcasts[0].question, "Which database?");
    EXPECT_EQ(host.broadcasts[0].options, options({{"Yes", "1"}, {"No", "2"}}));
    // As a waiting event: the hook's choices, the screen's question.
    drop("waiting", api, ask);
    pass();
    ASSERT_EQ(host.broadcasts.size(), 2u);
    EXPECT_EQ(host.broadcasts[1].options, options({{"Postgres", "1"}, {"SQLite", "2"}}));
    EXPECT_EQ(host.broadcasts[1].question, "Do you want to proceed?");
    EXPECT_EQ(state(agent)->lastAgentStateKey, "hook:waiting");
    EXPECT_EQ(host.pushes.size(), 1u) << "a prompt was up already";
}

TEST_F(HookPromptsTest, WaitingWithoutOptionsNudgesOrWaitsOnTheStandingPrompt) {
    auto agent = startWrapped();
    show(ptw, agent, kRunning, "Working");
    const QJsonObject notice{{"question", "Claude is waiting for your input"}};
    drop("waiting", api, notice);
    pass();
    EXPECT_TRUE(host.broadcasts.empty());
    ASSERT_EQ(host.pushes.size(), 1u);
    EXPECT_EQ(host.pushes[0].state, "idleNudge");
    EXPECT_FALSE(state(agent) && state(agent)->lastAgentStateKey);
    EXPECT_NE(agent->state(), SessionState::waitingForInput);

    // With event options the prompt is raised whatever the screen shows.
    drop("waiting", api, {{"options", QJsonArray{QJsonObject{{"label", "Go"}, {"action", "1"}}}}});
    pass();
    ASSERT_EQ(host.broadcasts.size(), 1u);
    EXPECT_EQ(host.broadcasts[0].options, options({{"Go", "1"}}));

    // A prompt is up: a bare notice changes nothing and sends nothing.
    const size_t pushes = host.pushes.size();
    drop("waiting", api, notice);
    pass();
    EXPECT_EQ(host.broadcasts.size(), 1u);
    EXPECT_EQ(host.pushes.size(), pushes);
}

} // namespace
} // namespace vantle
