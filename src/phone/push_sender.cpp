#include "phone/push_sender.h"

#include "discovery/agent_kind_names.h"
#include "discovery/agent_session.h"
#include "link/identity_store.h"
#include "phone/live_activity.h"
#include "phone/outbox.h"
#include "phone/phone_connections.h"
#include "appinfo/device_info.h"
#include "protocol/wire_coders.h"
#include "state/session_engine_state.h"

#include <QPointer>

#include <cstdio>

namespace vantle {

PushSender::PushSender(PhoneHost& host, PushFields push, PhoneConnections& connections,
                       Outbox& outbox, const SessionEngineStates& engineStates,
                       CmuxAgentScan& cmuxAgents, std::shared_ptr<SecretStore> secrets)
    : host_(host), push_(push), connections_(connections), outbox_(outbox),
      engineStates_(engineStates), cmuxAgents_(cmuxAgents), secrets_(std::move(secrets)) {}

void PushSender::sendStatePush(const AgentSession& session, const QString& state,
                               std::optional<PushPromptPayload> prompt) {
    PushRequestInput input;
    input.connectedDevices = host_.connectedDevicesCount();
    input.receivingPhones = connections_.receivingPhones();
    input.pushToken = push_.pushToken();
    input.pushEnv = push_.pushEnv();
    input.pushTopic = push_.pushTopic();
    input.sessionID = session.id();
    input.stableKey = session.stableKey();
    input.displayTitle = session.displayTitle();
    input.agentDisplayName = agentDisplayName(session, cmuxAgentLookup(cmuxAgents_));
    // Every call, also one that sends nothing: the trail of decisions shows
    // why an alert did not come.
    std::fputs(qPrintable(pushLogLine(input, state) + "\n"), stdout);
    std::fflush(stdout);
    if (!shouldSendPush(input, state))
        return;
    if (state == QLatin1String("waitingForInput") && !prompt) {
        if (const auto* record = engineStates_.find(session.id()))
            prompt = record->lastPushPrompt;
    }
    if (state != QLatin1String("waitingForInput"))
        prompt.reset();
    sendSealedPush(std::move(input), state, std::move(prompt));
}

QCoro::Task<void> PushSender::sendSealedPush(PushRequestInput input, QString state,
                                             std::optional<PushPromptPayload> prompt) {
    QPointer<PushSender> self(this);
    std::optional<QString> encPrompt;
    if (prompt) {
        const auto json = wireJSONEncoder.encode(*prompt);
        // The store outlives the sender while it answers.
        const std::shared_ptr<SecretStore> secrets = secrets_;
        auto keyTask = IdentityStore::pushKey(*secrets);
        const std::optional<QByteArray> key = co_await keyTask;
        if (!self)
            co_return;
        if (json && key) {
            if (auto box = IdentityStore::encrypt(*json, *key))
                encPrompt = QString::fromLatin1(box->toBase64());
        }
    }
    if (!outbox_.relayHasSocket())
        co_return;
    outbox_.sendToRelay(QString::fromUtf8(buildPushFrame(input, state, encPrompt)));
}

void PushSender::updateLiveActivity(const QList<WireSession>& sessions) {
    LiveActivityState state;
    state.activityPushToken = push_.activityPushToken();
    state.pushToStartToken = push_.pushToStartToken();
    state.activityTopic = push_.activityTopic();
    state.pushEnv = push_.pushEnv();
    state.lastActivityCounts = push_.lastActivityCounts();
    state.pushToStartSent = push_.pushToStartSent();

    QList<ActivitySession> counted;
    counted.reserve(sessions.size());
    for (const WireSession& session : sessions)
        counted.append({session.kind, session.state, session.detectedAgent});

    const auto frame =
        vantle::updateLiveActivity(state, connections_.receivingPhones(), counted,
                                   outbox_.relayHasSocket(), DeviceInfo::machineName());
    push_.lastActivityCounts.set(state.lastActivityCounts);
    push_.pushToStartSent.set(state.pushToStartSent);
    if (frame)
        outbox_.sendToRelay(QString::fromUtf8(*frame));
}

} // namespace vantle
