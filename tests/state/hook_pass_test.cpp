// The hook-event pass: every event type's effect on the session, what the
// phones are sent and what is offered for a push, in the order things happened.
#include "hook_engine_fixture.h"

#include "state/hooks/hook_bookkeeping.h"
#include "state/hooks/hook_event_text.h"

namespace vantle {
namespace {

using test::agentReport;
using test::runTask;

class HookPassTest : public test::HookEngineTest {
protected:
    HookPassTest() : api(home.file("api")) { QDir().mkpath(api); }

    std::shared_ptr<AgentSession> start(const QString& key = "a") {
        report({agentReport(0, key, api)});
        return byKey(key);
    }
    QStringList sentStates() const {
        QStringList states;
        for (const auto& sent : host.broadcasts)
            states.append(sent.state);
        return states;
    }
    QStringList pushedStates() const {
        QStringList states;
        for (const auto& push : host.pushes)
            states.append(push.state);
        return states;
    }

    QString api;
};

TEST_F(HookPassTest, EventsOfOnePassApplyInTimeOrder) {
    auto agent = start();
    // Written in the wrong order: the later event's file sorts first.
    drop("completed", api, {{"event_id", "a-late"}}, 1);
    drop("running", api, {{"event_id", "z-early"}}, 2);
    pass();
    EXPECT_EQ(sentStates(), (QStringList{"running", "idle"}));
    EXPECT_EQ(agent->state(), SessionState::idle);
    ASSERT_TRUE(agent->completedAt());
    EXPECT_EQ(host.broadcasts[1].completedAt, agent->completedAt()->toMSecsSinceEpoch() / 1000.0);
    EXPECT_FALSE(host.broadcasts[0].completedAt);
    EXPECT_FALSE(state(agent)->activeTurn);
    EXPECT_EQ(state(agent)->lastAgentStateKey, "hook:completed");
    EXPECT_EQ(pushedStates(), (QStringList{"running", "idle"}));
}

TEST_F(HookPassTest, EachEventTypeMovesStateOverrideAndTurn) {
    auto agent = start();
    const QDateTime transcriptTime = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    QFile transcript(home.file("t.jsonl"));
    ASSERT_TRUE(transcript.open(QIODevice::WriteOnly));
    transcript.close();
    ASSERT_TRUE(transcript.open(QIODevice::ReadWrite));
    ASSERT_TRUE(transcript.setFileTime(transcriptTime, QFileDevice::FileModificationTime));
    transcript.close();
    host.transcripts.insert(agent->id(), transcript.fileName());

    struct Step {
        const char* type;
        QJsonObject extra;
        const char* state;
        std::optional<QString> status;
        bool override;
        bool turn;
        bool endedAbnormally;
    } steps[] = {
        {"compacting", {}, "running", QString("Compacting…"), false, true, false},
        {"running", {}, "running", std::nullopt, false, true, false},
        {"error",
         {{"error_reason", "Usage limit"},
          {"error_recoverable", true},
          {"error_retry_seconds", 300}},
         "paused",
         std::nullopt,
         true,
         false,
         false},
        {"tool_done", {}, "running", std::nullopt, false, false, false},
        {"error", {{"error_reason", "crash"}}, "failed", std::nullopt, true, false, true},
        {"completed", {}, "idle", std::nullopt, false, false, false},
        {"idle", {}, "idle", std::nullopt, false, false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.type);
        const size_t before = host.broadcasts.size();
        drop(step.type, api, step.extra);
        pass();
        ASSERT_EQ(host.broadcasts.size(), before + 1);
        const WireAgentState& sent = host.broadcasts.back();
        EXPECT_EQ(sent.state, step.state);
        EXPECT_EQ(rawValue(agent->state()), step.state);
        EXPECT_EQ(sent.status, step.status);
        EXPECT_EQ(state(agent)->hookOverrideExpiry.has_value(), step.override);
        EXPECT_EQ(state(agent)->activeTurn, step.turn);
        EXPECT_EQ(agent->endedAbnormally(), step.endedAbnormally);
        EXPECT_EQ(state(agent)->lastAgentStateKey, QString("hook:") + step.type);
        EXPECT_EQ(host.pushes.back().state, step.state);
        EXPECT_FALSE(host.pushes.back().prompt);
        if (QLatin1String(step.type) == QLatin1String("error")) {
            ASSERT_TRUE(sent.errorDetails);
            EXPECT_EQ(state(agent)->promptRaisedMtime, transcriptTime)
                << "the prompt time is the transcript's, not the event's";
            EXPECT_EQ(state(agent)->strongPromptSeen, false);
            EXPECT_EQ(state(agent)->promptGoneStreak, 0);
        } else {
            EXPECT_FALSE(sent.errorDetails);
            EXPECT_FALSE(state(agent)->promptRaisedMtime);
        }
    }
    const WireErrorDetails paused = *host.broadcasts[2].errorDetails;
    EXPECT_EQ(paused.reason, "Usage limit");
    EXPECT_EQ(paused.estimatedRetryTime, 300);
    EXPECT_EQ(paused.recoveryAction, "Resuming automatically");
    EXPECT_TRUE(paused.recoverable);
}

TEST_F(HookPassTest, UnknownTypeLeavesTurnAndIdleStreakAlone) {
    auto agent = start();
    states.edit(agent->id()).activeTurn = true;
    states.edit(agent->id()).idleReadStreak = 3;
    drop("compacting", api);
    pass();
    EXPECT_EQ(state(agent)->idleReadStreak, 3) << "compacting keeps the idle streak";
    drop("something_new", api, {{"claude_session_id", "c0ffee"}});
    pass();
    EXPECT_TRUE(state(agent)->activeTurn);
    EXPECT_EQ(state(agent)->idleReadStreak, 3);
    EXPECT_EQ(host.broadcasts.back().claudeSessionID, "c0ffee");
    EXPECT_EQ(host.broadcasts.back().state, "running");
    drop("running", api);
    pass();
    EXPECT_FALSE(state(agent)->idleReadStreak);
    EXPECT_FALSE(host.broadcasts.back().claudeSessionID) << "an empty id is left out";
}

TEST_F(HookPassTest, EventBeforeItsSessionIsFoundWaitsForTheScan) {
    const QString web = home.file("web");
    QDir().mkpath(web);
    report({});
    const int scansBefore = scripts.agents->scans;
    drop("running", api);
    drop("running", web);
    pass();
    EXPECT_TRUE(host.broadcasts.empty());
    EXPECT_EQ(engine->hookPass().waitingEvents(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(scripts.agents->scans, scansBefore + 1) << "one rescan per pass, however many miss";

    // The agent appears; its event reaches the phone on the next pass.
    scripts.agents->answer.reports = {agentReport(0, "a", api)};
    ASSERT_TRUE(runTask(registry.refresh()));
    clock.advance(Duration(250));
    pass();
    ASSERT_EQ(host.broadcasts.size(), 1u);
    EXPECT_EQ(host.broadcasts[0].sessionID, byKey("a")->id());
    EXPECT_EQ(engine->hookPass().waitingEvents(), 1);

    // The other one is given up after ten seconds.
    clock.advance(Duration(10000));
    pass();
    EXPECT_EQ(engine->hookPass().waitingEvents(), 0);
    EXPECT_EQ(host.broadcasts.size(), 1u);
}

TEST_F(HookPassTest, WaitingEventIsNotOvertakenByItsAgentsLaterOne) {
    const QString web = home.file("web");
    QDir().mkpath(web);
    start("a");
    // The web agent is found while the pass applies another agent's event
    // (an error's apply waits for its transcript).
    host.onNextTranscriptPath = [this, web]() -> QCoro::Task<void> {
        scripts.agents->answer.reports.append(agentReport(0, "w", web));
        co_await registry.refresh();
    };
    drop("running", web, {}, 3);
    drop("error", api, {}, 2);
    drop("completed", web, {}, 1);
    pass();
    ASSERT_TRUE(byKey("w"));
    EXPECT_EQ(host.broadcasts.size(), 1u) << "the web agent's events wait together";
    clock.advance(Duration(250));
    pass();
    ASSERT_EQ(host.broadcasts.size(), 3u);
    EXPECT_EQ(host.broadcasts[1].state, "running");
    EXPECT_EQ(host.broadcasts[2].state, "idle");
    EXPECT_EQ(byKey("w")->state(), SessionState::idle);
}

TEST_F(HookPassTest, SessionRemovedWhileItsEventIsAppliedIsLeftAlone) {
    auto agent = start();
    agent->setCompletedAt(clock.now()); // nothing in flight: a vanished session just goes
    // Removed while the error's apply waits for its transcript.
    host.onNextTranscriptPath = [this]() -> QCoro::Task<void> {
        scripts.agents->answer.reports = {};
        co_await registry.refresh();
        co_await registry.refresh();
    };
    drop("error", api, {}, 2);
    drop("running", api, {}, 1);
    pass();
    EXPECT_TRUE(host.broadcasts.empty()) << "neither event has a session any more";
    EXPECT_EQ(registry.session(agent->id()), nullptr);
    EXPECT_FALSE(states.contains(agent->id())) << "no record made again after removal";
    EXPECT_TRUE(host.pushes.empty());
}

TEST(HookEventTextTest, OutsideTextsAreCleanedAndCapped) {
    HookEvent event;
    event.question = QString("Allow\x1b[31m Bash:\tls\r\n?") + QString(3000, 'x');
    event.toolName = QString("Bash\x07");
    event.options = {{"Y\x1b"
                      "es\n",
                      "approve"},
                     {"Two", "2"},
                     {"Evil", "rm -rf ~\r"},
                     {"Zero", "0"},
                     {"Long", "1234"},
                     {QString(500, 'l'), "dismiss"}};
    for (int i = 0; i < 30; ++i)
        event.options.append(HookEvent::Option{"n", "1"});
    const QString pair = QString::fromUtf16(u"\U0001F600");
    event.eventType = QString(511, 'e') + pair;

    const HookEvent clean = HookEventText::sanitized(event);
    EXPECT_TRUE(clean.question->startsWith("Allow[31m Bash:\tls\n?"));
    EXPECT_EQ(clean.question->size(), HookEventText::kMaxQuestion);
    EXPECT_EQ(clean.toolName, "Bash");
    ASSERT_GE(clean.options.size(), 3);
    EXPECT_EQ(clean.options[0], (HookEvent::Option{"Yes", "approve"}));
    EXPECT_EQ(clean.options[1], (HookEvent::Option{"Two", "2"}));
    EXPECT_EQ(clean.options[2].label.size(), HookEventText::kMaxLabel);
    EXPECT_EQ(clean.options.size(), HookEventText::kMaxOptions);
    EXPECT_EQ(clean.eventType.size(), 511) << "a pair is never cut in half";
}

} // namespace
} // namespace vantle
