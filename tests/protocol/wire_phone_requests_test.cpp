// Records the phone sends: each decodes from the JSON a phone writes and
// encodes back to it.
#include "protocol/wire_phone_requests.h"
#include "wire_json_helpers.h"

namespace vantle {
namespace {

using test::expectWireForm;
using test::kSessionId;
using test::withId;

TEST(WirePhoneRequests, EveryRecordMatchesItsFieldList) {
    const QUuid change = QUuid::fromString(u"11111111-2222-4333-8444-555555555555");
    expectWireForm(
        WireHandshake{
            kSessionId, "Ana's phone", "2.1", {"chat", "enc"}, 1712345678.5, "AB3K9Z", "AAEC"},
        withId(R"({"iOSDeviceID":"$ID","iOSName":"Ana's phone","appVersion":"2.1",
                              "capabilities":["chat","enc"],"lastSeen":1712345678.5,
                              "pairingCode":"AB3K9Z","clientPub":"AAEC"})"));
    expectWireForm(WireSendInput{kSessionId, QByteArray("\x03\x1b[B", 4)},
                   withId(R"({"sessionID":"$ID","data":"AxtbQg=="})"));
    expectWireForm(WireSendPrompt{kSessionId, "run it", "tmux:main:1:0"},
                   withId(R"({"sessionID":"$ID","text":"run it","stableKey":"tmux:main:1:0"})"));
    expectWireForm(WireSetMode{kSessionId, "Plan"},
                   withId(R"({"sessionID":"$ID","target":"Plan"})"));
    expectWireForm(WireSetModel{kSessionId, "opus"},
                   withId(R"({"sessionID":"$ID","model":"opus"})"));
    expectWireForm(WireSetTitle{kSessionId, "API"}, withId(R"({"sessionID":"$ID","title":"API"})"));
    expectWireForm(WireTerminalResize{kSessionId, 120, 40},
                   withId(R"({"sessionID":"$ID","cols":120,"rows":40})"));
    expectWireForm(WireFileChangeAction{change},
                   R"({"changeID":"11111111-2222-4333-8444-555555555555"})");
    expectWireForm(WireHistoryRequest{kSessionId, 200},
                   withId(R"({"sessionID":"$ID","maxLines":200})"));
    expectWireForm(WireChatRequest{kSessionId, "agent:codex:pts/1:/src"},
                   withId(R"({"sessionID":"$ID","stableKey":"agent:codex:pts/1:/src"})"));
    expectWireForm(WireSearchRequest{"migration"}, R"({"query":"migration"})");
    expectWireForm(WirePromptAnswer{kSessionId, "reply", "use the second", "k"},
                   withId(R"({"sessionID":"$ID","action":"reply","replyText":"use the second",
                              "stableKey":"k"})"));
    expectWireForm(WireKillSession{kSessionId, std::nullopt}, withId(R"({"sessionID":"$ID"})"));
    expectWireForm(WireArdentaCommand{true, "timed", 3600, false},
                   R"({"enabled":true,"mode":"timed","durationSeconds":3600,
                       "keepDisplayAwake":false})");
    const char* tokenJson = R"({"token":"ab12","environment":"production","bundleID":"app.x"})";
    expectWireForm(WirePushToken{"ab12", "production", "app.x"}, tokenJson);
    expectWireForm(WireActivityToken{{"ab12", "production", "app.x"}}, tokenJson);
    expectWireForm(WirePushToStartToken{{"ab12", "production", "app.x"}}, tokenJson);
    expectWireForm(WireSlashCommandsRequest{kSessionId}, withId(R"({"sessionID":"$ID"})"));
}

TEST(WirePhoneRequests, PresenceRules) {
    // Each entry decodes (or not) as the record named.
    const struct {
        const char* name;
        bool (*decodes)(const QByteArray&);
        const char* json;
        bool accepted;
    } cases[] = {
#define DECODES(T) [](const QByteArray& j) { return wireJSONDecoder.decode<T>(j).ok(); }
        {"handshake minimal", DECODES(WireHandshake),
         R"({"iOSDeviceID":"$ID","iOSName":"p","appVersion":"1","capabilities":[]})", true},
        {"handshake without capabilities", DECODES(WireHandshake),
         R"({"iOSDeviceID":"$ID","iOSName":"p","appVersion":"1"})", false},
        {"handshake clientPub not base64 is still text", DECODES(WireHandshake),
         R"({"iOSDeviceID":"$ID","iOSName":"p","appVersion":"1","capabilities":[],
             "clientPub":"not base64!"})",
         true},
        {"handshake lastSeen null", DECODES(WireHandshake),
         R"({"iOSDeviceID":"$ID","iOSName":"p","appVersion":"1","capabilities":[],
             "lastSeen":null,"pairingCode":null})",
         true},
        {"ardenta without duration", DECODES(WireArdentaCommand),
         R"({"enabled":false,"mode":"off","keepDisplayAwake":false})", true},
        {"ardenta without keepDisplayAwake", DECODES(WireArdentaCommand),
         R"({"enabled":true,"mode":"timed","durationSeconds":60})", false},
        {"resize with fractional cols", DECODES(WireTerminalResize),
         R"({"sessionID":"$ID","cols":80.5,"rows":24})", false},
        {"prompt answer without action", DECODES(WirePromptAnswer), R"({"sessionID":"$ID"})",
         false},
        {"history without maxLines", DECODES(WireHistoryRequest), R"({"sessionID":"$ID"})", false},
        {"push token without bundleID", DECODES(WirePushToken),
         R"({"token":"t","environment":"sandbox"})", false},
        {"activity token without bundleID", DECODES(WireActivityToken),
         R"({"token":"t","environment":"sandbox"})", false},
        {"send input with data null", DECODES(WireSendInput), R"({"sessionID":"$ID","data":null})",
         false},
#undef DECODES
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.decodes(withId(c.json)), c.accepted) << c.name;
}

TEST(WirePhoneRequests, EmptyInputDataDecodesAsEmptyBytes) {
    const auto input =
        test::decodeOrFail<WireSendInput>(withId(R"({"sessionID":"$ID","data":""})"));
    EXPECT_EQ(input.sessionID, kSessionId);
    EXPECT_TRUE(input.data.isEmpty());
}

} // namespace
} // namespace vantle
