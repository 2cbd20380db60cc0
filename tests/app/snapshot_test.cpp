#include "core_fixture.h"

#include <QJsonArray>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

ProcessInfo report(ProcessKind kind, std::optional<TerminalHost> host = {}, qint32 pid = 100) {
    ProcessInfo info;
    info.pid = pid;
    info.name = QStringLiteral("agent");
    info.cwd = QStringLiteral("/work/project");
    info.kind = std::move(kind);
    info.host = std::move(host);
    info.stableKey = QStringLiteral("agent:x:ttys%1:/work/project").arg(pid);
    return info;
}

std::unique_ptr<AgentSession> makeSession(ProcessKind kind, std::optional<TerminalHost> host = {},
                                          qint32 pid = 100) {
    return std::make_unique<AgentSession>(report(std::move(kind), std::move(host), pid), false);
}

PushPromptPayload promptWith(QList<WirePromptOption> options) {
    PushPromptPayload prompt;
    prompt.question = QStringLiteral("Proceed?");
    prompt.options = std::move(options);
    return prompt;
}

class SnapshotTest : public CoreTest {};

} // namespace

TEST_F(SnapshotTest, ReplaysOnlyHookRaisedPromptsAndListsEverySession) {
    struct Case {
        const char* name;
        bool hook;  // a hook override's expiry (past or future)
        int prompt; // -1: none, else number of options
        bool replayed;
    };
    const Case cases[] = {
        {"twoOptions", true, 2, true},
        {"noOptions", true, 0, true},
        {"promptButNoHook", false, 2, false},
        {"hookButNoPrompt", true, -1, false},
    };
    QHash<QUuid, const Case*> byId;
    qint32 pid = 100;
    for (const Case& c : cases) {
        AgentSession* session =
            addSession(report(ProcessKind::claudeCode("/work/project"), {}, ++pid));
        session->setName(c.name);
        const QUuid id = session->id();
        byId.insert(id, &c);
        if (c.hook)
            inside().engineStates().edit(id).hookOverrideExpiry = clock.now().addSecs(-60);
        if (c.prompt >= 0) {
            QList<WirePromptOption> options;
            for (int i = 0; i < c.prompt; ++i)
                options.append({QStringLiteral("Option %1").arg(i), QString::number(i + 1)});
            inside().engineStates().edit(id).lastPushPrompt = promptWith(options);
        }
    }
    AgentSession* exited = addSession(report(ProcessKind::codex("/w"), {}, ++pid));
    exited->setState(SessionState::exited);
    exited->setEndedAbnormally(true);
    stopReporting(exited); // else a rescan would revive it

    auto phone = pairedPhone();
    // pairedPhone() read the snapshot; ask again and look at it closely.
    phone->send("session_list_req", {});
    const auto list = phone->next();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->type, "session_list");
    const QJsonArray sessions = list->payload.value("sessions").toArray();
    ASSERT_EQ(sessions.size(), 5) << "the snapshot lists exited sessions too";
    EXPECT_EQ(sessions.last().toObject().value("state"), "ended");

    QSet<QString> replayed;
    for (;;) {
        const auto message = phone->next();
        ASSERT_TRUE(message);
        if (message->type != "agent_state") {
            EXPECT_EQ(message->type, "system_metrics");
            break;
        }
        const QUuid id = QUuid::fromString(message->payload.value("sessionID").toString());
        ASSERT_TRUE(byId.contains(id));
        const Case& c = *byId.value(id);
        replayed.insert(c.name);
        EXPECT_EQ(message->payload.value("state"), "waitingForInput");
        EXPECT_EQ(message->payload.value("question"), "Proceed?");
        EXPECT_EQ(message->payload.contains("options"), c.prompt > 0) << c.name;
        EXPECT_EQ(message->payload.value("options").toArray().size(), c.prompt > 0 ? c.prompt : 0);
    }
    EXPECT_EQ(replayed, QSet<QString>({"twoOptions", "noOptions"}));
    EXPECT_EQ(phone->next()->type, "ardenta_state");
}

TEST(WireSessionTest, KindParamsFollowTheKind) {
    struct Case {
        ProcessKind kind;
        QJsonObject params;
    };
    const Case cases[] = {
        {ProcessKind::claudeCode("/ws"), {{"workspace", "/ws"}}},
        {ProcessKind::openClaw(""), {{"workspace", ""}}},
        {ProcessKind::aider("gpt-4o", "/a"), {{"model", "gpt-4o"}, {"workspace", "/a"}}},
        {ProcessKind::geminiCLI("gemini-2.5-pro"), {{"model", "gemini-2.5-pro"}}},
        {ProcessKind::tmux("main"), {{"sessionName", "main"}}},
        {ProcessKind::cmux("W1", "S1"), {{"workspace", "W1"}, {"sessionName", "S1"}}},
        {ProcessKind::shell("/bin/zsh"), {{"binary", "/bin/zsh"}}},
        {ProcessKind::terminal("Ghostty", "ttys004"),
         {{"binary", "Ghostty"}, {"sessionName", "ttys004"}}},
        {ProcessKind::unknown(), {}},
    };
    for (const Case& c : cases) {
        const auto session = makeSession(c.kind);
        const WireSession wire = wireSession(*session);
        QJsonObject params;
        const auto put = [&](const char* key, const std::optional<QString>& value) {
            if (value)
                params.insert(key, *value);
        };
        put("model", wire.kindParams.model);
        put("workspace", wire.kindParams.workspace);
        put("sessionName", wire.kindParams.sessionName);
        put("binary", wire.kindParams.binary);
        EXPECT_EQ(params, c.params) << c.kind.rawValue().toStdString();
        EXPECT_EQ(wire.kind, c.kind.rawValue());
    }
}

TEST(WireSessionTest, FieldsStatesAndControllability) {
    ManualClock clock;
    ScopedClock useClock(clock);
    auto session =
        makeSession(ProcessKind::claudeCode("/w"), TerminalHost::ttyOnly("ttys001"), 321);
    WireSession wire = wireSession(*session);
    EXPECT_EQ(wire.id, session->id());
    EXPECT_EQ(wire.pid, 321);
    EXPECT_EQ(wire.state, "idle");
    EXPECT_EQ(wire.displayName, "agent");
    EXPECT_EQ(wire.workingDirectory, "/work/project");
    EXPECT_EQ(wire.startedAt, clock.now().toMSecsSinceEpoch() / 1000.0);
    EXPECT_EQ(wire.gitBranch, std::nullopt);
    EXPECT_EQ(wire.gitRepo, std::nullopt);
    EXPECT_EQ(wire.cpuPercent, 0);
    EXPECT_EQ(wire.memoryMB, 0);
    EXPECT_EQ(wire.turnCount, 0);
    EXPECT_EQ(wire.tokensUsed, std::nullopt);
    EXPECT_EQ(wire.costUSD, std::nullopt);
    EXPECT_EQ(wire.detectedAgent, std::nullopt);
    EXPECT_TRUE(wire.availableModels.has_value());
    EXPECT_EQ(wire.stableKey, session->stableKey());
    EXPECT_EQ(wire.controllable, false) << "a bare tty cannot be typed into";
    EXPECT_EQ(wire.isNative, false);
    EXPECT_EQ(wire.completedAt, std::nullopt);
    EXPECT_EQ(wire.stateEnteredAt, std::nullopt);

    clock.advance(5s);
    session->setState(SessionState::exited);
    session->setCompletedAt(clock.now());
    session->setResolvedTitle(QStringLiteral("Fix the parser"));
    wire = wireSession(*session);
    EXPECT_EQ(wire.state, "exited");
    EXPECT_EQ(wire.displayName, "Fix the parser");
    EXPECT_EQ(wire.completedAt, clock.now().toMSecsSinceEpoch() / 1000.0);
    EXPECT_EQ(wire.stateEnteredAt, clock.now().toMSecsSinceEpoch() / 1000.0);
    session->setEndedAbnormally(true);
    EXPECT_EQ(wireSession(*session).state, "ended");

    const auto cmux = makeSession(ProcessKind::cmux("W", "S"), TerminalHost::ttyOnly("ttys002"));
    const WireSession cmuxWire = wireSession(*cmux);
    EXPECT_EQ(cmuxWire.controllable, true);
    EXPECT_EQ(cmuxWire.detectedAgent, "claudeCode") << "an unknown surface counts as Claude";
    const auto tmux =
        makeSession(ProcessKind::tmux("main"), TerminalHost::tmuxPane("%1", "ttys003"));
    EXPECT_EQ(wireSession(*tmux).controllable, true);
    const auto hostless = makeSession(ProcessKind::codex("/w"));
    EXPECT_EQ(wireSession(*hostless).controllable, false);
}

// A pass held by a source that does not answer (a tmux server that is
// stopped) keeps no phone from its session list: it is answered from the
// registry as it stands.
TEST_F(SnapshotTest, ASessionListIsAnsweredWhileAPassIsHeld) {
    addSession(report(ProcessKind::claudeCode("/work/project"), {}, 101));
    auto phone = pairedPhone();
    scripts.tmux->delay = std::chrono::hours(1);
    phone->send("session_list_req", {});
    std::optional<PhoneMessage> list;
    while ((list = phone->next()) && list->type != "session_list") {
    }
    ASSERT_TRUE(list) << "no session list while the pass waits";
    EXPECT_EQ(list->payload.value("sessions").toArray().size(), 1);
    EXPECT_GE(scripts.tmux->inFlight, 1) << "the pass asked for runs on";
    scripts.tmux->delay = Duration(0);
    clock.advance(std::chrono::hours(1));
    runTask(inside().sessionRegistry().passesSettled());
}

TEST(WireMetricsTest, BytesBecomeGibibytesAndMebibytesPerSecond) {
    AgentSystemMetrics sample;
    sample.cpu.totalPercent = 42.5;
    sample.memory.usedBytes = 8'589'934'592;
    sample.memory.totalBytes = 17'179'869'184;
    sample.disk.readBytesPerSec = 3'145'728;
    sample.disk.writeBytesPerSec = 1'048'576;
    sample.network.inBytesPerSec = 524'288;
    sample.network.outBytesPerSec = 0;
    sample.uptime = 3600.5;
    const WireSystemMetrics wire = wireMetrics(sample);
    EXPECT_EQ(wire.cpuPercent, 42.5);
    EXPECT_EQ(wire.memoryUsedGB, 8.0);
    EXPECT_EQ(wire.memoryTotalGB, 16.0);
    EXPECT_EQ(wire.diskReadMBs, 3.0);
    EXPECT_EQ(wire.diskWriteMBs, 1.0);
    EXPECT_EQ(wire.networkInMBs, 0.5);
    EXPECT_EQ(wire.networkOutMBs, 0.0);
    EXPECT_EQ(wire.uptime, 3600.5);
}
