// The phone's commands on sessions, sent by a paired phone over a real
// connection and received by a ptw stand-in's terminal.
#include "wrapped_session.h"

#include "discovery/agent_kind.h"
#include "terminals/screen_limits.h"
#include "terminals/terminal_manager.h"

#include <QJsonArray>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class SessionCommandsTest : public WrappedSessionTest {
protected:
    // The program inside receives exactly `bytes` while the clock runs on.
    bool drivesTo(FakePtw& ptw, const std::string& bytes) {
        driveUntil([&] { return ptw.received().size() >= bytes.size(); });
        EXPECT_EQ(ptw.received(), bytes);
        return ptw.received() == bytes;
    }

    void sendInput(const AgentSession* session, const QByteArray& data) {
        QJsonObject payload = idPayload(session);
        payload.insert("data", QString::fromLatin1(data.toBase64()));
        phone->send("send_input", payload);
    }

    // A later text through the chain: once it arrives, everything the
    // command before it would have typed has arrived too.
    void expectNothingBefore(FakePtw& ptw, const AgentSession* session) {
        sendInput(session, "#");
        EXPECT_TRUE(drivesTo(ptw, "#"));
    }

    // A wrapped session of the row's agent, sent one command with one field.
    Wrapped sendToRow(const AgentKindRow& row, const char* type, const char* field,
                      const char* value) {
        auto w = wrapped(QStringLiteral("%1-%2").arg(type, row.name),
                         ProcessKind::agent(row.kind, {}, QStringLiteral("/")));
        QJsonObject payload = idPayload(w.session);
        payload.insert(field, value);
        phone->send(type, payload);
        return w;
    }

    static QJsonObject historyPayload(const AgentSession* session) {
        QJsonObject payload = idPayload(session);
        payload.insert("maxLines", 100);
        return payload;
    }

    std::optional<PhoneMessage> nextOfType(const QString& type) { return phone->waitFor(type); }

    // Gone from the scans: exited at the next pass, let go of at the one after.
    void endInScans(const AgentSession* session) {
        const QUuid id = session->id();
        stopReporting(session);
        runTask(inside().sessionRegistry().refresh());
        runTask(inside().sessionRegistry().refresh());
        ASSERT_TRUE(waitUntil([&] { return inside().terminalManager().session(id) == nullptr; }));
        ASSERT_TRUE(waitUntil([&] { return !inside().engineStates().contains(id); }));
        EXPECT_TRUE(waitUntil([&] { return tailers->stopped.contains(id); }));
    }
};

TEST_F(SessionCommandsTest, SendInputTypesTextAndRawBytesAlikeThroughTheSessionsQueue) {
    const std::pair<const char*, QByteArray> cases[] = {
        {"text", "abc"},
        {"ctrl-c", "\x03"},
        {"escape", "\x1b"},
        {"tab", "\t"},
        {"text and line feed", "abc\n"},
        {"empty", ""},
        {"invalid utf-8", "\xff"},
        {"delete", "\x7f"},
        {"non-ASCII text", "h\xc3\xa9"},
        {"leading byte-order mark", "\xef\xbb\xbfhi"},
    };
    int n = 0;
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        auto w = wrapped(QStringLiteral("key-%1").arg(++n));
        sendInput(w.session, data);
        // Zero bytes raw: nothing reaches the terminal; a text after it still does.
        if (data.isEmpty())
            sendInput(w.session, "after");
        EXPECT_TRUE(receives(*w.ptw, data.isEmpty() ? "after" : data.toStdString()))
            << "bytes arrive unchanged";
        EXPECT_TRUE(inside().inputChain().contains(w.session->id()));
    }
}

TEST_F(SessionCommandsTest, SendPromptFindsItsSessionByIdThenByTheKeyOfALiveSession) {
    auto live = wrapped("live-key");
    auto ended = wrapped("ended-key");
    ended.session->setState(SessionState::exited);
    const QString unknown = QUuid::createUuid().toString(QUuid::WithoutBraces);

    phone->send("send_prompt", {{"sessionID", unknown}, {"text", "to nobody"}});
    phone->send("send_prompt",
                {{"sessionID", unknown}, {"text", "stale"}, {"stableKey", "ended-key"}});
    phone->send("send_prompt", {{"sessionID", unknown}, {"text", "hi"}, {"stableKey", "live-key"}});
    EXPECT_TRUE(drivesTo(*live.ptw, "\x15hi\r"));
    EXPECT_TRUE(ended.ptw->received().empty());

    QJsonObject byId = idPayload(ended.session);
    byId.insert("text", "by id");
    byId.insert("stableKey", "live-key");
    phone->send("send_prompt", byId);
    EXPECT_TRUE(drivesTo(*ended.ptw, "\x15"
                                     "by id\r"))
        << "the id wins, exited or not";
}

TEST_F(SessionCommandsTest, PromptsSentBackToBackArriveInTheirOrder) {
    auto w = wrapped("key");
    for (const char* text : {"one", "two\nlines", "three"}) {
        QJsonObject payload = idPayload(w.session);
        payload.insert("text", text);
        phone->send("send_prompt", payload);
    }
    EXPECT_TRUE(drivesTo(*w.ptw, "\x15one\r\x15two\nlines\r\x15three\r"));
}

TEST_F(SessionCommandsTest, SetModelTypesTheAgentsOwnCommand) {
    auto claude = wrapped("claude", ProcessKind::claudeCode("/"));
    auto openCode = wrapped("opencode", ProcessKind::openCode("/"));
    for (auto* w : {&claude, &openCode}) {
        QJsonObject payload = idPayload(w->session);
        payload.insert("model", "opus");
        phone->send("set_model", payload);
    }
    EXPECT_TRUE(drivesTo(*claude.ptw, "\x15/model opus\r"));
    EXPECT_TRUE(drivesTo(*openCode.ptw, "\x15/models\r"));

    // Every row's command, as its column names it.
    for (const AgentKindRow& row : kAgentKinds) {
        SCOPED_TRACE(row.name);
        auto w = sendToRow(row, "set_model", "model", "opus");
        switch (row.modelCommand) {
        case ModelCommand::named: EXPECT_TRUE(drivesTo(*w.ptw, "\x15/model opus\r")); break;
        case ModelCommand::ownPicker: EXPECT_TRUE(drivesTo(*w.ptw, "\x15/models\r")); break;
        }
    }
}

TEST_F(SessionCommandsTest, SetTitleTrimsOrClearsAndAlwaysBroadcastsTheList) {
    auto w = wrapped("key");
    AgentSession* session = w.session;
    inside().engineStates().edit(session->id()).lastAgentStateKey = "running";
    phone->waitFor("session_update", 1s); // the session's arrival, if not read yet

    QJsonObject payload = idPayload(session);
    payload.insert("title", "  Fix the parser \n");
    phone->send("set_title", payload);
    auto list = nextOfType("session_list");
    ASSERT_TRUE(list);
    EXPECT_EQ(session->resolvedTitle(), QString("Fix the parser"));
    EXPECT_TRUE(session->titleResolved());
    EXPECT_FALSE(engineState(*core, session->id()).lastAgentStateKey);
    EXPECT_EQ(list->payload.value("sessions").toArray().size(), 1);

    payload.insert("title", " \t\n");
    phone->send("set_title", payload);
    ASSERT_TRUE(nextOfType("session_list"));
    EXPECT_EQ(session->resolvedTitle(), std::nullopt);
    EXPECT_FALSE(session->titleResolved());
    EXPECT_EQ(session->lastTitleResolveAt(), AgentSession::distantPast());
}

TEST_F(SessionCommandsTest, ResizeReachesOnlyAnAttachedTerminalAndOnlyWithRealSizes) {
    auto w = wrapped("key");
    const QUuid id = w.session->id();
    auto resize = [&](qint64 cols, qint64 rows) {
        QJsonObject payload = idPayload(w.session);
        payload.insert("cols", cols);
        payload.insert("rows", rows);
        phone->send("terminal_resize", payload);
    };
    resize(100, 40);
    expectNothingBefore(*w.ptw, w.session);
    EXPECT_EQ(inside().terminalManager().session(id), nullptr) << "resize attaches nothing";

    phone->send("history_request", historyPayload(w.session));
    ASSERT_TRUE(waitUntil([&] { return inside().terminalManager().session(id) != nullptr; }));
    PTYSession* pty = inside().terminalManager().session(id);
    resize(0, 40);
    resize(70000, 40);
    resize(100, 40);
    ASSERT_TRUE(
        waitUntil([&] { return pty->screen().cols() != 80 || pty->screen().rows() != 24; }));
    EXPECT_EQ(pty->screen().cols(), 100);
    EXPECT_EQ(pty->screen().rows(), 40);

    // A size past any display is the largest screen's.
    resize(65535, 65535);
    ASSERT_TRUE(waitUntil([&] { return pty->screen().cols() != 100; }));
    EXPECT_EQ(pty->screen().cols(), screen_limits::kMostCols);
    EXPECT_EQ(pty->screen().rows(), screen_limits::kMostRows);
}

TEST_F(SessionCommandsTest, SetModePressesTheAgentsKeysSpacedOut) {
    struct Case {
        const char* name;
        ProcessKind kind;
        std::optional<QString> current;
        QString target;
        std::string keys;
    };
    const std::string backTab = "\x1b[Z";
    const Case cases[] = {
        {"claude default to plan", ProcessKind::claudeCode("/"), std::nullopt, "Plan",
         backTab + backTab},
        {"claude plan to auto-accept", ProcessKind::claudeCode("/"), "Plan", "Auto-accept",
         backTab + backTab},
        {"claude auto-accept to default", ProcessKind::claudeCode("/"), "Auto-accept", "Normal",
         backTab + backTab},
        {"claude default to auto-accept", ProcessKind::claudeCode("/"), "Plan mode?", "Auto-accept",
         backTab},
        {"claude already there", ProcessKind::claudeCode("/"), "Plan", "Plan", ""},
        {"opencode", ProcessKind::openCode("/"), std::nullopt, "build", "\t"},
        {"opencode already there", ProcessKind::openCode("/"), "build", "build", ""},
        {"codex", ProcessKind::codex("/"), std::nullopt, "anything", "\x15/approvals\r"},
        {"aider", ProcessKind::aider("", "/"), std::nullopt, "Plan", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = wrapped(QStringLiteral("mode-%1").arg(++n), c.kind);
        w.session->setCurrentMode(c.current);
        QJsonObject payload = idPayload(w.session);
        payload.insert("target", c.target);
        phone->send("set_mode", payload);
        if (c.keys.empty()) {
            expectNothingBefore(*w.ptw, w.session);
            continue;
        }
        if (c.keys == backTab + backTab) {
            // The second press waits 140 ms after the first.
            ASSERT_TRUE(receives(*w.ptw, backTab));
            clock.advance(139ms);
            QCoreApplication::processEvents();
            EXPECT_EQ(w.ptw->received(), backTab);
            clock.advance(1ms);
        }
        EXPECT_TRUE(drivesTo(*w.ptw, c.keys));
    }
    // A row without a mode switch gets no key at all.
    for (const AgentKindRow& row : kAgentKinds) {
        if (row.modeSwitch != ModeSwitch::none)
            continue;
        SCOPED_TRACE(row.name);
        auto w = sendToRow(row, "set_mode", "target", "Plan");
        expectNothingBefore(*w.ptw, w.session);
    }
}

TEST_F(SessionCommandsTest, HistoryReplaysTheScrollbackThenForwardsLiveOutput) {
    auto w = wrapped("key");
    w.ptw->print("earlier output\r\n");
    phone->send("history_request", historyPayload(w.session));
    auto replay = nextOfType("output_chunk");
    ASSERT_TRUE(replay);
    EXPECT_TRUE(QByteArray::fromBase64(replay->payload.value("data").toString().toLatin1())
                    .contains("earlier output"));
    EXPECT_TRUE(engineState(*core, w.session->id()).liveTerminal);

    w.ptw->print("live line\r\n");
    bool sawLive = false;
    while (auto chunk = nextOfType("output_chunk")) {
        if (QByteArray::fromBase64(chunk->payload.value("data").toString().toLatin1())
                .contains("live line")) {
            sawLive = true;
            break;
        }
    }
    EXPECT_TRUE(sawLive);
}

TEST_F(SessionCommandsTest, ARemovedSessionLeavesNoEntryBehind) {
    auto first = wrapped("first");
    auto second = wrapped("second");
    const QUuid id = first.session->id();
    const auto held = inside().sessionRegistry().session(id);
    sendInput(first.session, "x");
    ASSERT_TRUE(receives(*first.ptw, "x"));
    phone->send("history_request", historyPayload(first.session));
    ASSERT_TRUE(waitUntil([&] { return inside().terminalManager().session(id) != nullptr; }));
    const QDateTime now = clock.now();
    SessionEngineState& state = inside().engineStates().edit(id);
    state.lastAgentStateKey = "k";
    state.hookOverrideExpiry = now;
    state.lastPushPrompt = PushPromptPayload{};
    state.activeTurn = true;
    state.interruptCheck = SessionEngineState::InterruptCheck{};
    state.idleReadStreak = 1;
    state.lastRunningAt = now;
    state.lastScreenSig = 1;
    state.lastScreenChangeAt = now;
    state.lastGoodScreen = SessionEngineState::GoodScreen{AgentScreenState::idle(), now};
    state.cmuxPromptCache = SessionEngineState::CmuxPrompt{};
    state.cmuxPromptDropStreak = 1;
    state.justAnswered = SessionEngineState::JustAnswered{now, "sig"};
    state.transcriptURL = SessionEngineState::TranscriptURL{};
    state.codexTurn = SessionEngineState::CodexTurn{};
    state.promptRaisedMtime = now;
    state.strongPromptSeen = true;
    state.promptGoneStreak = 1;

    endInScans(first.session);
    EXPECT_EQ(inside().sessionRegistry().session(id), nullptr);
    EXPECT_FALSE(inside().inputChain().contains(id));

    // An answer that was under way when the session went, and commands that
    // name it afterwards, leave nothing behind either.
    while (phone->next(1ms)) {
    }
    inside().phone().promptAnswers.markAnsweredRunning(held, "sig", true);
    QJsonObject answer = idPayload(held.get());
    answer.insert("action", "approve");
    phone->send("prompt_answer", answer);
    sendInput(held.get(), "late");
    phone->send("history_request", historyPayload(held.get()));
    expectNothingBefore(*second.ptw, second.session);
    EXPECT_FALSE(inside().engineStates().contains(id));
    EXPECT_EQ(inside().terminalManager().session(id), nullptr);
    EXPECT_FALSE(inside().inputChain().contains(id));
    EXPECT_FALSE(phone->waitFor("agent_state", 100ms)) << "no state of a removed session";
    // Both sessions ran in "/": the other one keeps the folder watched.
    EXPECT_TRUE(watcher->watchedPaths.contains("/"));

    endInScans(second.session);
    EXPECT_TRUE(waitUntil([&] { return !watcher->watchedPaths.contains("/"); }));
}

// It stays listed as ended for as long as its key is away, but holds nothing
// of a live terminal, so agents that keep ending mid-turn do not add up.
TEST_F(SessionCommandsTest, ASessionEndedMidTurnStaysListedAndLetsItsTerminalGo) {
    auto w = wrapped("key");
    const QUuid id = w.session->id();
    phone->send("history_request", historyPayload(w.session));
    ASSERT_TRUE(waitUntil([&] { return inside().terminalManager().session(id) != nullptr; }));
    inside().engineStates().edit(id).lastAgentStateKey = "k";
    w.session->setState(SessionState::running);

    endInScans(w.session);
    EXPECT_FALSE(watcher->watchedPaths.contains("/"));
    const auto listed = inside().sessionRegistry().session(id);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->state(), SessionState::exited);
    EXPECT_TRUE(listed->endedAbnormally());

    // Asked for its history now, it attaches nothing: its terminal is gone.
    while (phone->next(1ms)) {
    }
    phone->send("history_request", historyPayload(w.session));
    EXPECT_FALSE(phone->waitFor("output_chunk", 200ms));
    EXPECT_EQ(inside().terminalManager().session(id), nullptr);
}

} // namespace
