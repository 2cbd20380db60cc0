#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <tuple>

namespace vantle {

using ActivityCounts = std::tuple<qint64, qint64, qint64>; // running, waiting, idle

// The Live Activity state the core keeps in memory.
struct LiveActivityState {
    std::optional<QString> activityPushToken;
    std::optional<QString> pushToStartToken;
    QString activityTopic;
    QString pushEnv;
    std::optional<ActivityCounts> lastActivityCounts;
    bool pushToStartSent = false;
};

// One session as the counts see it (from the broadcast session entry).
struct ActivitySession {
    QString kind;
    QString state;
    std::optional<QString> detectedAgent;
};

ActivityCounts countActivity(const QList<ActivitySession>& sessions);

// Applies one session-list broadcast to `state` and gives the "relay.activity"
// frame to send, if any. `relayHasSocket` false drops the frame but keeps the
// state changes; `macName` is the machine's user-given name, if any.
std::optional<QByteArray> updateLiveActivity(LiveActivityState& state, qint64 receivingPhones,
                                             const QList<ActivitySession>& sessions,
                                             bool relayHasSocket,
                                             const std::optional<QString>& macName);

} // namespace vantle
