// "prompt_answer" against a ptw stand-in whose screen shows, or does not
// show, a numbered prompt.
#include "wrapped_session.h"

#include "state/prompt_signature.h"
#include "state/transcript_probes/prompt_timing.h"

#include <span>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

const char* const kPrompt =
    "Do you want to proceed?\r\n\xe2\x9d\xaf 1. Yes\r\n  2. No\r\nEsc to cancel\r\n";

class PromptAnswerHandlerTest : public WrappedSessionTest {
protected:
    // The handler's own messages alone: no state pass reports the stand-ins'
    // screens meanwhile (the road tests run the two together).
    void adjust(AgentCore::Options& options) override {
        options.stateEngine = std::make_shared<NullStateEngine>();
    }

    void answer(const AgentSession* session, const QString& action,
                std::optional<QString> replyText = std::nullopt) {
        QJsonObject payload = idPayload(session);
        payload.insert("action", action);
        if (replyText)
            payload.insert("replyText", *replyText);
        phone->send("prompt_answer", payload);
    }

    // The next "agent_state" within a short, clock-driven while.
    std::optional<QString> nextState() {
        std::optional<QString> state;
        driveUntil([&] {
            while (auto message = phone->next(1ms))
                if (message->type == "agent_state") {
                    state = message->payload.value("state").toString();
                    return true;
                }
            return false;
        });
        return state;
    }

    // No "agent_state" arrives for a short while (other messages may).
    bool noStateFor(std::chrono::milliseconds window) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < window.count())
            if (auto message = phone->next(5ms); message && message->type == "agent_state")
                return false;
        return true;
    }
};

TEST_F(PromptAnswerHandlerTest, AnswersOnAShownPromptPressWhatTheAgentExpects) {
    struct Case {
        const char* name;
        ProcessKind kind;
        QString action;
        std::string keys;
        bool runningBroadcast;
    };
    const Case cases[] = {
        {"option moves the highlight", ProcessKind::claudeCode("/"), "2", "\x1b[B\r", true},
        {"highlighted option is only confirmed", ProcessKind::claudeCode("/"), "1", "\r", true},
        {"option beyond the list is held to its last", ProcessKind::claudeCode("/"), "900000",
         "\x1b[B\r", true},
        {"numbers are text for aider", ProcessKind::aider("", "/"), "2", "2\n", true},
        {"zero is text", ProcessKind::claudeCode("/"), "0", "0\n", true},
        {"approve", ProcessKind::claudeCode("/"), "approve", "1\n", true},
        {"always", ProcessKind::claudeCode("/"), "always", "1\n", true},
        {"reject", ProcessKind::claudeCode("/"), "reject", "\x1b", true},
        {"dismiss", ProcessKind::claudeCode("/"), "dismiss", "\x1b", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = wrapped(QStringLiteral("answer-%1").arg(++n), c.kind);
        w.ptw->print(kPrompt);
        answer(w.session, c.action);
        ASSERT_TRUE(driveUntil([&] { return w.ptw->received().size() >= c.keys.size(); }));
        EXPECT_EQ(w.ptw->received(), c.keys);
        const auto answered = engineState(*core, w.session->id()).justAnswered;
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->sig, QString());
        if (c.runningBroadcast) {
            EXPECT_EQ(nextState(), QString("running"));
            EXPECT_EQ(w.session->state(), SessionState::running);
        } else {
            EXPECT_TRUE(noStateFor(50ms)) << "deny sends nothing of its own";
        }
    }
}

TEST_F(PromptAnswerHandlerTest, WithoutAPromptOnScreenOnlyIdleIsBroadcast) {
    auto w = wrapped("key");
    w.ptw->print("$ all done\r\n");
    answer(w.session, "approve");
    EXPECT_EQ(nextState(), QString("idle"));
    EXPECT_TRUE(w.ptw->received().empty());
    EXPECT_FALSE(engineState(*core, w.session->id()).justAnswered);
}

TEST_F(PromptAnswerHandlerTest, ReplyTypesAndSubmitsWithoutLookingAtTheScreen) {
    auto w = wrapped("key");
    PushPromptPayload prompt;
    prompt.options = {{"No", "n"}, {"Yes", "y"}};
    inside().engineStates().edit(w.session->id()).lastPushPrompt = prompt;
    answer(w.session, "reply");
    EXPECT_EQ(nextState(), QString("running"));
    ASSERT_TRUE(driveUntil([&] { return w.ptw->received() == "\x15\r"; }));
    const SessionEngineState state = engineState(*core, w.session->id());
    ASSERT_TRUE(state.justAnswered);
    EXPECT_EQ(state.justAnswered->sig, QString("n|y"));
    EXPECT_EQ(state.lastAgentStateKey, QString("answered:running"));
}

TEST_F(PromptAnswerHandlerTest, ABlankAnswerOnlyForgetsThePrompt) {
    auto w = wrapped("key");
    const QUuid id = w.session->id();
    const QDateTime now = clock.now();
    SessionEngineState& record = inside().engineStates().edit(id);
    record.cmuxPromptCache = SessionEngineState::CmuxPrompt{};
    record.cmuxPromptDropStreak = 2;
    record.hookOverrideExpiry = now;
    record.promptRaisedMtime = now;
    record.lastAgentStateKey = "waiting";
    answer(w.session, " \t ");
    ASSERT_TRUE(waitUntil([&] { return !engineState(*core, id).lastAgentStateKey; }));
    const SessionEngineState state = engineState(*core, id);
    EXPECT_FALSE(state.cmuxPromptCache);
    EXPECT_FALSE(state.cmuxPromptDropStreak);
    EXPECT_FALSE(state.hookOverrideExpiry);
    EXPECT_FALSE(state.promptRaisedMtime);
    EXPECT_FALSE(state.justAnswered);
    EXPECT_TRUE(noStateFor(50ms));
    EXPECT_TRUE(w.ptw->received().empty());
}

TEST_F(PromptAnswerHandlerTest, AnAnsweredCachedPromptIsSignedAsTheScreenPassSignsIt) {
    // A permission bar's options send nothing of their own: they go out, and
    // are signed, by position.
    const QStringList bar{"Edit file src/main.rs?", "Allow once   Allow always   Reject",
                          "esc to cancel"};
    const AgentScreenState screen = AgentScreenState::parse(
        std::span<const QString>(bar.constData(), bar.size()), QStringLiteral("openCode"));
    ASSERT_EQ(screen.options.size(), 3);
    auto w = wrapped("key", ProcessKind::openCode("/"));
    w.ptw->print((bar.join("\r\n") + "\r\n").toStdString());
    inside().engineStates().edit(w.session->id()).cmuxPromptCache =
        SessionEngineState::CmuxPrompt{screen.question, screen.options};
    answer(w.session, "2");
    ASSERT_TRUE(driveUntil([&] { return w.ptw->received().ends_with("\r"); }));
    const SessionEngineState state = engineState(*core, w.session->id());
    ASSERT_TRUE(state.justAnswered);
    EXPECT_EQ(state.justAnswered->sig, promptSignature(promptActions(screen.options)));
    EXPECT_TRUE(PromptTiming::isJustAnswered(&state, screen, state.justAnswered->at));
    EXPECT_FALSE(state.cmuxPromptCache);
}

TEST_F(PromptAnswerHandlerTest, AStaleKeyOfAnEndedSessionReachesNothing) {
    auto w = wrapped("key");
    w.ptw->print(kPrompt);
    w.session->setState(SessionState::exited);
    QJsonObject payload{{"sessionID", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                        {"action", "approve"},
                        {"stableKey", "key"}};
    phone->send("prompt_answer", payload);
    EXPECT_TRUE(noStateFor(100ms));
    EXPECT_TRUE(w.ptw->received().empty());
}

} // namespace
