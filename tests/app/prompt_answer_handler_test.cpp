// "prompt_answer" against a ptw stand-in whose screen shows, or does not
// show, a numbered prompt.
#include "wrapped_session.h"

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

const char* const kPrompt =
    "Do you want to proceed?\r\n\xe2\x9d\xaf 1. Yes\r\n  2. No\r\nEsc to cancel\r\n";

class PromptAnswerHandlerTest : public WrappedSessionTest {
protected:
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
        EXPECT_TRUE(core->justAnswered().contains(w.session->id()));
        EXPECT_EQ(core->justAnswered().value(w.session->id()).sig, QString());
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
    EXPECT_FALSE(core->justAnswered().contains(w.session->id()));
}

TEST_F(PromptAnswerHandlerTest, ReplyTypesAndSubmitsWithoutLookingAtTheScreen) {
    auto w = wrapped("key");
    core->lastPushPrompt.edit([&](auto& prompts) {
        PushPromptPayload prompt;
        prompt.options = {{"No", "n"}, {"Yes", "y"}};
        prompts.insert(w.session->id(), prompt);
    });
    answer(w.session, "reply");
    EXPECT_EQ(nextState(), QString("running"));
    ASSERT_TRUE(driveUntil([&] { return w.ptw->received() == "\x15\r"; }));
    EXPECT_EQ(core->justAnswered().value(w.session->id()).sig, QString("n|y"));
    EXPECT_EQ(core->lastAgentStateKey().value(w.session->id()), QString("answered:running"));
}

TEST_F(PromptAnswerHandlerTest, ABlankAnswerOnlyForgetsThePrompt) {
    auto w = wrapped("key");
    const QUuid id = w.session->id();
    const QDateTime now = clock.now();
    core->cmuxPromptCache.edit([&](auto& m) { m.insert(id, {}); });
    core->cmuxPromptDropStreak.edit([&](auto& m) { m.insert(id, 2); });
    core->hookOverrideExpiry.edit([&](auto& m) { m.insert(id, now); });
    core->promptRaisedMtime.edit([&](auto& m) { m.insert(id, now); });
    core->lastAgentStateKey.edit([&](auto& m) { m.insert(id, "waiting"); });
    answer(w.session, " \t ");
    ASSERT_TRUE(waitUntil([&] { return !core->lastAgentStateKey().contains(id); }));
    EXPECT_FALSE(core->cmuxPromptCache().contains(id));
    EXPECT_FALSE(core->cmuxPromptDropStreak().contains(id));
    EXPECT_FALSE(core->hookOverrideExpiry().contains(id));
    EXPECT_FALSE(core->promptRaisedMtime().contains(id));
    EXPECT_FALSE(core->justAnswered().contains(id));
    EXPECT_TRUE(noStateFor(50ms));
    EXPECT_TRUE(w.ptw->received().empty());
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
