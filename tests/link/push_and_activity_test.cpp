#include "platform/device_info.h"
#include "link/live_activity.h"
#include "link/push_request.h"
#include "platform/host_info.h"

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

namespace {

QList<ActivitySession> sessions(std::initializer_list<ActivitySession> list) {
    return list;
}

} // namespace

TEST(LiveActivityTest, CountsOnlySessionsThatCount) {
    const auto counted = countActivity(sessions({
        {"shell", "running", std::nullopt},
        {"tmux", "running", std::nullopt},
        {"tmux", "waitingForInput", QString("claudeCode")},
        {"cmux", "idle", std::nullopt},
        {"claudeCode", "thinking", std::nullopt},
        {"codex", "paused", std::nullopt},
        {"aider", "failed", std::nullopt},
    }));
    EXPECT_EQ(counted, (ActivityCounts{1, 1, 3}));
    EXPECT_EQ(countActivity({}), (ActivityCounts{0, 0, 0}));
}

TEST(LiveActivityTest, UpdatesOnlyOnChangeAndAfterANewToken) {
    LiveActivityState state;
    state.activityPushToken = "act";
    state.pushEnv = "development";
    state.lastActivityCounts = ActivityCounts{1, 0, 2};
    auto frame = updateLiveActivity(state, 0, {}, true, std::nullopt);
    ASSERT_TRUE(frame);
    const QJsonObject update = parse(*frame);
    EXPECT_EQ(update.size(), 8);
    EXPECT_EQ(update.value("event").toString(), "update");
    EXPECT_EQ(update.value("running").toInt(), 0);
    EXPECT_EQ(update.value("token").toString(), "act");
    EXPECT_EQ(update.value("env").toString(), "development");
    EXPECT_EQ(update.value("topic").toString(), "");

    EXPECT_FALSE(updateLiveActivity(state, 0, {}, true, std::nullopt));
    state.lastActivityCounts.reset(); // a new "activity_token" arrived
    EXPECT_TRUE(updateLiveActivity(state, 0, {}, true, std::nullopt));
}

TEST(LiveActivityTest, NothingChangesWhileAPhoneIsConnected) {
    LiveActivityState state;
    state.activityPushToken = "act";
    state.pushToStartSent = true;
    EXPECT_FALSE(updateLiveActivity(state, 1, {}, true, std::nullopt));
    EXPECT_TRUE(state.pushToStartSent);
    EXPECT_FALSE(state.lastActivityCounts);
}

TEST(LiveActivityTest, OneStartPerActivePeriod) {
    LiveActivityState state;
    state.pushToStartToken = "start";
    const auto busy = sessions({{"claudeCode", "running", std::nullopt}});
    const auto calm = sessions({{"claudeCode", "idle", std::nullopt}});

    EXPECT_FALSE(updateLiveActivity(state, 0, calm, true, std::nullopt));
    auto start = updateLiveActivity(state, 0, busy, true, std::nullopt);
    ASSERT_TRUE(start);
    const QJsonObject frame = parse(*start);
    EXPECT_EQ(frame.size(), 9);
    EXPECT_EQ(frame.value("event").toString(), "start");
    EXPECT_EQ(frame.value("macName").toString(), DeviceInfo::fallbackName(HostInfo::hostName()));
    EXPECT_EQ(frame.value("token").toString(), "start");
    EXPECT_FALSE(updateLiveActivity(state, 0, busy, true, QString("Desk")));
    EXPECT_FALSE(updateLiveActivity(state, 0, calm, true, QString("Desk"))); // period ends
    auto again = updateLiveActivity(state, 0, busy, true, QString("Desk"));
    ASSERT_TRUE(again);
    EXPECT_EQ(parse(*again).value("macName").toString(), "Desk");
}

TEST(LiveActivityTest, WithoutARelaySocketTheChangeIsRecordedButDropped) {
    LiveActivityState state;
    state.activityPushToken = "act";
    const auto busy = sessions({{"codex", "waitingForInput", std::nullopt}});
    EXPECT_FALSE(updateLiveActivity(state, 0, busy, false, std::nullopt));
    EXPECT_EQ(state.lastActivityCounts, (ActivityCounts{0, 1, 0}));
    EXPECT_FALSE(updateLiveActivity(state, 0, busy, true, std::nullopt));

    LiveActivityState startOnly;
    startOnly.pushToStartToken = "s";
    EXPECT_FALSE(updateLiveActivity(startOnly, 0, busy, false, std::nullopt));
    EXPECT_TRUE(startOnly.pushToStartSent);
    EXPECT_FALSE(updateLiveActivity(startOnly, 0, busy, true, std::nullopt));
}

TEST(LiveActivityTest, AnActivityTokenMeansNoStart) {
    LiveActivityState state;
    state.activityPushToken = "act";
    state.pushToStartToken = "start";
    auto frame = updateLiveActivity(state, 0, sessions({{"pi", "running", std::nullopt}}), true,
                                    std::nullopt);
    ASSERT_TRUE(frame);
    EXPECT_EQ(parse(*frame).value("event").toString(), "update");
}
