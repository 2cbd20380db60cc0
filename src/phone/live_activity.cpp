#include "phone/live_activity.h"

#include "appinfo/device_info.h"
#include "discovery/agent_kind_table.h"
#include "platform/host_info.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace vantle {

namespace {

// The road of a kind as the session list names it; a name no case has is
// of no road.
KindRoad roadNamed(const QString& kind) {
    for (int c = 0; c <= int(AgentKind::unknown); ++c)
        if (kind == rawValue(AgentKind(c)))
            return kindRoad(AgentKind(c));
    return KindRoad::unknown;
}

// Whether a session in which no agent was detected counts: every kind but a
// plain shell and a tmux pane, which count only once an agent is seen in them.
bool countsUndetected(KindRoad road) {
    switch (road) {
    case KindRoad::tmux:
    case KindRoad::shell: return false;
    case KindRoad::agent:
    case KindRoad::cmux:
    case KindRoad::terminal:
    case KindRoad::unknown: return true;
    }
    return true;
}

bool counts(const ActivitySession& session) {
    return session.detectedAgent || countsUndetected(roadNamed(session.kind));
}

bool hasText(const std::optional<QString>& value) {
    return value && !value->isEmpty();
}

QJsonObject frame(const QString& token, const LiveActivityState& state, const ActivityCounts& c,
                  const QString& event) {
    const auto [running, waiting, idle] = c;
    return QJsonObject{{"type", "relay.activity"},
                       {"token", token},
                       {"env", state.pushEnv},
                       {"topic", state.activityTopic},
                       {"running", running},
                       {"waiting", waiting},
                       {"idle", idle},
                       {"event", event}};
}

} // namespace

ActivityCounts countActivity(const QList<ActivitySession>& sessions) {
    qint64 total = 0, running = 0, waiting = 0;
    for (const ActivitySession& session : sessions) {
        if (!counts(session))
            continue;
        ++total;
        if (session.state == QLatin1String("running") ||
            session.state == QLatin1String("thinking") || session.state == QLatin1String("editing"))
            ++running;
        else if (session.state == QLatin1String("waitingForInput"))
            ++waiting;
    }
    return {running, waiting, std::max<qint64>(0, total - running - waiting)};
}

std::optional<QByteArray> updateLiveActivity(LiveActivityState& state, qint64 receivingPhones,
                                             const QList<ActivitySession>& sessions,
                                             bool relayHasSocket,
                                             const std::optional<QString>& macName) {
    if (receivingPhones != 0)
        return std::nullopt;
    const ActivityCounts current = countActivity(sessions);
    const qint64 active = std::get<0>(current) + std::get<1>(current);
    if (active == 0)
        state.pushToStartSent = false; // the active period is over

    if (hasText(state.activityPushToken)) {
        if (state.lastActivityCounts == current)
            return std::nullopt;
        state.lastActivityCounts = current;
        if (!relayHasSocket)
            return std::nullopt;
        return QJsonDocument(frame(*state.activityPushToken, state, current, "update"))
            .toJson(QJsonDocument::Compact);
    }

    if (!hasText(state.pushToStartToken) || active < 1 || state.pushToStartSent)
        return std::nullopt;
    state.pushToStartSent = true;
    state.lastActivityCounts = current;
    const QString name = macName.value_or(DeviceInfo::fallbackName(HostInfo::hostName()));
    if (!relayHasSocket)
        return std::nullopt;
    QJsonObject start = frame(*state.pushToStartToken, state, current, "start");
    start.insert("macName", name);
    return QJsonDocument(start).toJson(QJsonDocument::Compact);
}

} // namespace vantle
