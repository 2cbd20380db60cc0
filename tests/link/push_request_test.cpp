#include "link/push_request.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

PushRequestInput input() {
    PushRequestInput in;
    in.pushToken = "tok";
    in.pushEnv = "production";
    in.sessionID = QUuid("{6f2b1c1e-0a3d-4c5e-9f10-123456789abc}");
    in.stableKey = "agent:claudeCode:3:/work";
    in.displayTitle = "Fix the build";
    in.agentDisplayName = "Claude Code";
    return in;
}

QJsonObject parse(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

} // namespace

TEST(PushRequestTest, StatesTitlesAndSounds) {
    struct Case {
        const char* state;
        const char* title;
        bool sound;
    } cases[] = {{"waitingForInput", "Claude Code needs your input", true},
                 {"idleNudge", "Claude Code is ready for your next message", false},
                 {"failed", "Claude Code failed", true},
                 {"paused", "Claude Code paused", false},
                 {"completed", "Claude Code finished", false},
                 {"ended", "Claude Code stopped mid-run", true}};
    for (const Case& c : cases) {
        ASSERT_TRUE(shouldSendPush(input(), c.state)) << c.state;
        const QJsonObject frame = parse(buildPushFrame(input(), c.state, QStringLiteral("ENC")));
        EXPECT_EQ(frame.value("title").toString(), c.title);
        EXPECT_EQ(frame.value("sound").toBool(), c.sound);
        EXPECT_EQ(frame.value("category").toString(), "AGENT_WAITING");
        EXPECT_EQ(frame.value("sessionID").toString(), "6F2B1C1E-0A3D-4C5E-9F10-123456789ABC");
        EXPECT_EQ(frame.contains("encPrompt"), QString(c.state) == "waitingForInput") << c.state;
    }
    for (const char* quiet : {"idle", "running", "exited", ""})
        EXPECT_FALSE(shouldSendPush(input(), quiet)) << quiet;
}

TEST(PushRequestTest, GatesAndLogLine) {
    // The gate counts phones that can receive; the line logs every open connection.
    PushRequestInput connected = input();
    connected.connectedDevices = 1;
    EXPECT_TRUE(shouldSendPush(connected, "ended"));
    connected.receivingPhones = 1;
    EXPECT_FALSE(shouldSendPush(connected, "ended"));
    EXPECT_EQ(pushLogLine(connected, "ended"),
              "[push] state=ended key=agent:claudeCode:3:/work devices=1 token=true");

    PushRequestInput odd = input();
    odd.stableKey = "agent:claudeCode:3:/w%1%2%3";
    EXPECT_EQ(pushLogLine(odd, "%1"),
              "[push] state=%1 key=agent:claudeCode:3:/w%1%2%3 devices=0 token=true");

    for (std::optional<QString> token : {std::optional<QString>(), std::optional<QString>("")}) {
        PushRequestInput noToken = input();
        noToken.pushToken = token;
        EXPECT_FALSE(shouldSendPush(noToken, "waitingForInput"));
        EXPECT_TRUE(pushLogLine(noToken, "waitingForInput").endsWith(" token=false"));
    }
}

TEST(PushRequestTest, EmptyTitleAndTopicAndOtherAgents) {
    PushRequestInput in = input();
    in.displayTitle.clear();
    in.agentDisplayName = "Your agent";
    const QJsonObject frame = parse(buildPushFrame(in, "ended", std::nullopt));
    EXPECT_EQ(frame.value("body").toString(), "Tap to review.");
    EXPECT_EQ(frame.value("title").toString(), "Your agent stopped mid-run");
    ASSERT_TRUE(frame.contains("topic"));
    EXPECT_EQ(frame.value("topic").toString(), "");
    EXPECT_EQ(frame.value("token").toString(), "tok");
    EXPECT_EQ(frame.value("env").toString(), "production");
    EXPECT_EQ(frame.size(), 9);
}
