#include "phone/live_activity.h"
#include "appinfo/device_info.h"
#include "platform/host_info.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

QJsonObject parseActivityFrame(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

QList<ActivitySession> activitySessions(std::initializer_list<ActivitySession> list) {
    return list;
}

} // namespace

TEST(LiveActivityTest, CountsOnlySessionsThatCount) {
    const auto counted = countActivity(activitySessions({
        {"shell", "running", std::nullopt},
        {"tmux", "running", std::nullopt},
        {"tmux", "waitingForInput", QString("claudeCode")},
        {"cmux", "idle", std::nullopt},
        {"claudeCode", "thinking", std::nullopt},
        {"codex", "paused", std::nullopt},
        {"aider", "failed", std::nullopt},
        // Every kind but a shell and a tmux pane counts without an agent,
        // a name of no kind too.
        {"terminal", "running", std::nullopt},
        {"unknown", "running", std::nullopt},
        {"someday", "idle", std::nullopt},
        {"terminal", "waitingForInput", QString("codex")},
    }));
    EXPECT_EQ(counted, (ActivityCounts{3, 2, 4}));
    EXPECT_EQ(countActivity({}), (ActivityCounts{0, 0, 0}));
}

TEST(LiveActivityTest, UpdatesOnlyOnChangeAndAfterANewToken) {
    LiveActivityState state;
    state.activityPushToken = "act";
    state.pushEnv = "development";
    state.lastActivityCounts = ActivityCounts{1, 0, 2};
    auto frame = updateLiveActivity(state, 0, {}, true, std::nullopt);
    ASSERT_TRUE(frame);
    const QJsonObject update = parseActivityFrame(*frame);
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
    const auto busy = activitySessions({{"claudeCode", "running", std::nullopt}});
    const auto calm = activitySessions({{"claudeCode", "idle", std::nullopt}});

    EXPECT_FALSE(updateLiveActivity(state, 0, calm, true, std::nullopt));
    auto start = updateLiveActivity(state, 0, busy, true, std::nullopt);
    ASSERT_TRUE(start);
    const QJsonObject frame = parseActivityFrame(*start);
    EXPECT_EQ(frame.size(), 9);
    EXPECT_EQ(frame.value("event").toString(), "start");
    EXPECT_EQ(frame.value("macName").toString(), DeviceInfo::fallbackName(HostInfo::hostName()));
    EXPECT_EQ(frame.value("token").toString(), "start");
    EXPECT_FALSE(updateLiveActivity(state, 0, busy, true, QString("Desk")));
    EXPECT_FALSE(updateLiveActivity(state, 0, calm, true, QString("Desk"))); // period ends
    auto again = updateLiveActivity(state, 0, busy, true, QString("Desk"));
    ASSERT_TRUE(again);
    EXPECT_EQ(parseActivityFrame(*again).value("macName").toString(), "Desk");
}

TEST(LiveActivityTest, WithoutARelaySocketTheChangeIsRecordedButDropped) {
    LiveActivityState state;
    state.activityPushToken = "act";
    const auto busy = activitySessions({{"codex", "waitingForInput", std::nullopt}});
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
    auto frame = updateLiveActivity(state, 0, activitySessions({{"pi", "running", std::nullopt}}),
                                    true, std::nullopt);
    ASSERT_TRUE(frame);
    EXPECT_EQ(parseActivityFrame(*frame).value("event").toString(), "update");
}
