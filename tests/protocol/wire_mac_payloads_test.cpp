// Records the Mac sends: expected JSON forms, key by key, and decoding back.
#include "protocol/wire_agent_state.h"
#include "protocol/wire_ardenta_state.h"
#include "protocol/wire_chat.h"
#include "protocol/wire_file_changed.h"
#include "protocol/wire_output_chunk.h"
#include "protocol/wire_pairing.h"
#include "protocol/wire_search.h"
#include "protocol/wire_session.h"
#include "protocol/wire_slash_commands.h"
#include "protocol/wire_system_metrics.h"
#include "wire_json_helpers.h"

namespace vantle {
namespace {

using test::expectEncodesAs;
using test::expectWireForm;
using test::kSessionId;
using test::withId;

// A session as the core fills it: the fields it always writes, nothing else.
WireSession baseSession(const QString& kind, WireSession::KindParams params) {
    WireSession s;
    s.id = kSessionId;
    s.pid = 4242;
    s.kind = kind;
    s.kindParams = std::move(params);
    s.state = "running";
    s.displayName = "repo";
    s.workingDirectory = "/home/u/repo";
    s.startedAt = 1712345000.5;
    s.lastActivityAt = 1712345600.25;
    s.availableModels = QStringList{};
    s.stableKey = "agent:claudeCode:pts/3:/home/u/repo";
    s.controllable = true;
    s.isNative = false;
    return s;
}

const char kBaseSessionKeys[] =
    R"("id":"$ID","pid":4242,"state":"running","displayName":"repo",
       "workingDirectory":"/home/u/repo","startedAt":1712345000.5,"lastActivityAt":1712345600.25,
       "cpuPercent":0,"memoryMB":0,"turnCount":0,"availableModels":[],
       "stableKey":"agent:claudeCode:pts/3:/home/u/repo","controllable":true,"isNative":false)";

QByteArray sessionJson(const char* kindAndParams) {
    return withId((QByteArray("{") + kBaseSessionKeys + "," + kindAndParams + "}").constData());
}

TEST(WireSessionRecord, KindParamsCarryOnlyTheKeysOfTheKind) {
    using P = WireSession::KindParams;
    const struct {
        const char* kind;
        P params;
        const char* json;
    } cases[] = {
        {"unknown", P{}, R"("kind":"unknown","kindParams":{})"},
        {"claudeCode", P{{}, "/home/u/repo", {}, {}},
         R"("kind":"claudeCode","kindParams":{"workspace":"/home/u/repo"})"},
        {"aider", P{"gpt-4o", "/w", {}, {}},
         R"("kind":"aider","kindParams":{"model":"gpt-4o","workspace":"/w"})"},
        {"geminiCLI", P{"gemini-2.5-pro", {}, {}, {}},
         R"("kind":"geminiCLI","kindParams":{"model":"gemini-2.5-pro"})"},
        {"tmux", P{{}, {}, "main", {}}, R"("kind":"tmux","kindParams":{"sessionName":"main"})"},
        {"cmux", P{{}, "ws-1", "surface-2", {}},
         R"("kind":"cmux","kindParams":{"workspace":"ws-1","sessionName":"surface-2"})"},
        {"shell", P{{}, {}, {}, "/bin/zsh"},
         R"("kind":"shell","kindParams":{"binary":"/bin/zsh"})"},
        {"terminal", P{{}, {}, "/dev/pts/3", "kitty"},
         R"("kind":"terminal","kindParams":{"sessionName":"/dev/pts/3","binary":"kitty"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        expectWireForm(baseSession(c.kind, c.params), sessionJson(c.json));
    }
}

TEST(WireSessionRecord, EveryOptionalKeyWhenFilled) {
    WireSession s = baseSession("tmux", {{}, {}, "main", {}});
    s.state = "ended";
    s.gitBranch = "main";
    s.gitRepo = "repo";
    s.cpuPercent = 1.5;
    s.memoryMB = 512.25;
    s.tokensUsed = 12000;
    s.costUSD = 0.42;
    s.turnCount = 7;
    s.detectedAgent = "codex";
    s.availableModels = QStringList{"gpt-5", "o3"};
    s.model = "gpt-5";
    s.mode = "Plan";
    s.preview = "fix the flaky test…";
    s.completedAt = 1712345601.75;
    s.stateEnteredAt = 1712345602;
    const QByteArray json = withId(
        R"({"id":"$ID","pid":4242,"kind":"tmux","kindParams":{"sessionName":"main"},
            "state":"ended","displayName":"repo","workingDirectory":"/home/u/repo",
            "gitBranch":"main","gitRepo":"repo","startedAt":1712345000.5,
            "lastActivityAt":1712345600.25,"cpuPercent":1.5,"memoryMB":512.25,
            "tokensUsed":12000,"costUSD":0.42,"turnCount":7,"detectedAgent":"codex",
            "availableModels":["gpt-5","o3"],"stableKey":"agent:claudeCode:pts/3:/home/u/repo",
            "model":"gpt-5","mode":"Plan","controllable":true,"isNative":false,
            "preview":"fix the flaky test…","completedAt":1712345601.75,
            "stateEnteredAt":1712345602})");
    expectWireForm(s, json);
}

TEST(WireSessionRecord, AbsentOptionalsAreLeftOutButZeroRequiredsStay) {
    const auto encoded = wireJSONEncoder.encode(baseSession("unknown", {}));
    ASSERT_TRUE(encoded.ok());
    const QJsonObject object = test::parseObject(*encoded);
    for (const char* key : {"completedAt", "tokensUsed", "costUSD", "stateEnteredAt", "preview",
                            "gitBranch", "model", "mode", "detectedAgent"})
        EXPECT_FALSE(object.contains(key)) << key;
    for (const char* key : {"cpuPercent", "memoryMB", "turnCount"})
        EXPECT_EQ(object.value(key), QJsonValue(0)) << key;
    EXPECT_FALSE(encoded->contains("null"));
}

TEST(WireSessionRecord, ListOfSessions) {
    WireSessionList list{{baseSession("unknown", {}), baseSession("shell", {{}, {}, {}, "bash"})}};
    list.sessions[1].id = QUuid::fromString(u"00000000-0000-0000-0000-000000000000");
    expectWireForm(list,
                   withId(R"({"sessions":[)") + sessionJson(R"("kind":"unknown","kindParams":{})") +
                       "," +
                       sessionJson(R"("kind":"shell","kindParams":{"binary":"bash"})")
                           .replace(test::kSessionIdUpper, "00000000-0000-0000-0000-000000000000") +
                       "]}");
    expectWireForm(WireSessionList{}, R"({"sessions":[]})");
}

TEST(WireAgentStateRecord, FullAndMinimalForms) {
    WireAgentState paused;
    paused.sessionID = kSessionId;
    paused.state = "paused";
    paused.question = "Continue?";
    paused.options = QList<WirePromptOption>{{"Yes", "1"}, {"Type a reply", "reply"}};
    paused.status = "Usage limit reached";
    paused.model = "opus";
    paused.mode = "Default";
    paused.errorDetails = WireErrorDetails{"limit", "Resuming automatically", 120, true};
    paused.claudeSessionID = "c-1";
    paused.completedAt = 1712345678.5;
    expectWireForm(paused, withId(R"({"sessionID":"$ID","state":"paused","question":"Continue?",
        "options":[{"label":"Yes","action":"1"},{"label":"Type a reply","action":"reply"}],
        "status":"Usage limit reached","model":"opus","mode":"Default",
        "errorDetails":{"reason":"limit","recoveryAction":"Resuming automatically",
                        "estimatedRetryTime":120,"recoverable":true},
        "claudeSessionID":"c-1","completedAt":1712345678.5})"));

    WireAgentState idle;
    idle.sessionID = kSessionId;
    idle.state = "idle";
    expectWireForm(idle, withId(R"({"sessionID":"$ID","state":"idle"})"));

    // Without "options" and with an empty list are both valid, and stay distinct.
    WireAgentState emptyOptions = idle;
    emptyOptions.options = QList<WirePromptOption>{};
    expectWireForm(emptyOptions, withId(R"({"sessionID":"$ID","state":"idle","options":[]})"));

    expectWireForm(WireErrorDetails{"Unknown error", {}, {}, false},
                   R"({"reason":"Unknown error","recoverable":false})");
}

TEST(PushPromptPayloadRecord, SessionIdIsTextAndOptionsAreAlwaysWritten) {
    const PushPromptPayload prompt{test::kSessionIdUpper, "claudeCode", "repo", std::nullopt, {}};
    expectWireForm(prompt, withId(R"({"sessionID":"$ID","agentKind":"claudeCode","title":"repo",
                                      "options":[]})"));
    // A plain string field: text that is no UUID still reads.
    EXPECT_EQ(test::decodeOrFail<PushPromptPayload>(
                  R"({"sessionID":"x","agentKind":"codex","title":"t","question":"Run?",
                      "options":[{"label":"Yes","action":"y"}]})"),
              (PushPromptPayload{"x", "codex", "t", "Run?", {{"Yes", "y"}}}));
}

TEST(WirePairingRecords, Forms) {
    expectWireForm(WireKeyExchange{"c2VydmVy", "aWQ=", "c2ln"},
                   R"({"serverPub":"c2VydmVy","serverIdentity":"aWQ=","sig":"c2ln"})");
    expectWireForm(
        WirePairingOffer{{}, "Ana's desktop", "ThinkPad X1", "x86_64", "Linux 6.1", "0.1.0"},
        R"({"displayName":"Ana's desktop","model":"ThinkPad X1",
                       "architecture":"x86_64","osVersion":"Linux 6.1","agentVersion":"0.1.0"})");
    expectWireForm(WirePairingOffer{}, "{}");
    expectWireForm(WirePairingRejected{"This Mac was reset — pair again to reconnect."},
                   R"({"reason":"This Mac was reset — pair again to reconnect."})");
    expectWireForm(WirePushKey{"a2V5"}, R"({"key":"a2V5"})");
}

TEST(WireOutputChunkRecord, BinaryDataThatIsNotUtf8) {
    const WireOutputChunk chunk{kSessionId, 3, QByteArray("\x1b[31m\xff\xfe\xc3", 8), "stdout",
                                1712345678.5};
    expectWireForm(chunk, withId(R"({"sessionID":"$ID","sequence":3,"data":"G1szMW3//sM=",
                                     "stream":"stdout","ts":1712345678.5})"));
}

TEST(WireChatRecords, BlocksCarryOnlyTheirFilledKeys) {
    WireChatBlock text{"text", "Hello", {}, {}, {}, {}};
    WireChatBlock toolWithoutResult{"tool", {}, "Bash", "npm test", {}, {}};
    WireChatBlock failedTool{"tool", {}, "Edit", "src/a.ts", "no match", true};
    const WireChatSync sync{
        kSessionId,
        {WireChatMessage{"m-1", "user", {text}, 1712345600.5},
         WireChatMessage{"m-2", "assistant", {toolWithoutResult, failedTool}, 1712345601}},
        "f3a9"};
    expectWireForm(sync, withId(R"({"sessionID":"$ID","transcriptID":"f3a9","messages":[
        {"id":"m-1","role":"user","ts":1712345600.5,"blocks":[{"type":"text","text":"Hello"}]},
        {"id":"m-2","role":"assistant","ts":1712345601,"blocks":[
            {"type":"tool","toolName":"Bash","toolTarget":"npm test"},
            {"type":"tool","toolName":"Edit","toolTarget":"src/a.ts","result":"no match",
             "isError":true}]}]})"));
    expectWireForm(WireChatSync{kSessionId, {}, {}},
                   withId(R"({"sessionID":"$ID","messages":[]})"));
}

TEST(WireSearchAndSlashRecords, Forms) {
    const WireSearchResults results{
        "flaky",
        {WireSearchMatch{kSessionId, "k", "repo", "claudeCode", "m-9", "assistant",
                         "…the flaky test…", 1712345600},
         WireSearchMatch{kSessionId, {}, "repo", {}, "m-10", "user", "flaky", 1.5}}};
    expectWireForm(results, withId(R"({"query":"flaky","matches":[
        {"sessionID":"$ID","stableKey":"k","sessionName":"repo","agentKind":"claudeCode",
         "messageID":"m-9","role":"assistant","snippet":"…the flaky test…","ts":1712345600},
        {"sessionID":"$ID","sessionName":"repo","messageID":"m-10","role":"user",
         "snippet":"flaky","ts":1.5}]})"));

    const WireSlashCommandsList list{
        kSessionId, {{"/compact", "Compact the conversation", false}, {"/ship", "Ship it", true}}};
    expectWireForm(list, withId(R"({"sessionID":"$ID","commands":[
        {"command":"/compact","description":"Compact the conversation","isCustom":false},
        {"command":"/ship","description":"Ship it","isCustom":true}]})"));
}

TEST(WireFileChangedAndMetricsRecords, Forms) {
    const WireFileChanged change{
        kSessionId, std::nullopt, "/home/u/repo/a.txt", "a.txt", "modified", std::nullopt, 0,
        0,          1712345600.5};
    expectWireForm(change, withId(R"({"changeID":"$ID","path":"/home/u/repo/a.txt",
        "relativePath":"a.txt","kind":"modified","addedLines":0,"removedLines":0,
        "ts":1712345600.5})"));
    WireFileChanged full = change;
    full.sessionID = kSessionId;
    full.diff = "@@ -1 +1 @@";
    const auto encoded = wireJSONEncoder.encode(full);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(test::parseObject(*encoded)["sessionID"].toString(), test::kSessionIdUpper);
    EXPECT_EQ(test::decodeOrFail<WireFileChanged>(*encoded), full);

    expectWireForm(WireSystemMetrics{12.5, 7.25, 16, 0.5, 0.001, 0, 200, 86400.5},
                   R"({"cpuPercent":12.5,"memoryUsedGB":7.25,"memoryTotalGB":16,
                       "diskReadMBs":0.5,"diskWriteMBs":0.001,"networkInMBs":0,
                       "networkOutMBs":200,"uptime":86400.5})");
}

TEST(WireArdentaStateRecord, TimedCarriesExpiryAndDurationIndefiniteNeither) {
    const WireArdentaState timed{true, "timed", WireDate{1712349278.75}, 3600, true, false};
    expectWireForm(timed, R"({"active":true,"mode":"timed","expiresAt":1712349278.75,
                              "durationSeconds":3600,"keepDisplayAwake":true,"onBattery":false})");
    const WireArdentaState indefinite{true, "indefinite", {}, {}, false, true};
    expectWireForm(indefinite, R"({"active":true,"mode":"indefinite","keepDisplayAwake":false,
                                   "onBattery":true})");
}

} // namespace
} // namespace vantle
