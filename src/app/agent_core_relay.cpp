// The relay side of the core: bringing the relay up, alert pushes and Live
// Activity requests, all sent only while no phone is connected.
#include "app/agent_core.h"

#include "discovery/agent_kind_names.h"
#include "link/identity_store.h"
#include "link/live_activity.h"
#include "link/pairing_store.h"
#include "platform/host_info.h"
#include "protocol/wire_coders.h"

#include <QPointer>

#include <cstdio>

namespace vantle {

void AgentCore::bringUpRelay() {
    RelayConnection& relay = *relayConnection_;
    // The room comes from the code of this moment and is never derived again.
    const QString url = RelayConnection::configuredURL(*defaults_);
    const QString room = RelayConnection::room(pairingStore_->code());
    if (!RelayConnection::isEnabled(*defaults_))
        return;
    relay.urlString = url;
    relay.roomName = room;
    relay.running = true;
    relay.connect();
}

void AgentCore::sendStatePush(const AgentSession& session, const QString& state,
                              std::optional<PushPromptPayload> prompt) {
    PushRequestInput input;
    input.connectedDevices = connectedDevices();
    input.receivingPhones = receivingPhones();
    input.pushToken = pushToken();
    input.pushEnv = pushEnv();
    input.pushTopic = pushTopic();
    input.sessionID = session.id();
    input.stableKey = session.stableKey();
    input.displayTitle = session.displayTitle();
    input.agentDisplayName = agentDisplayName(session);
    std::fputs(qPrintable(pushLogLine(input, state) + "\n"), stdout);
    if (!shouldSendPush(input, state))
        return;
    if (state == QLatin1String("waitingForInput") && !prompt) {
        if (const auto* state = engineStates_.find(session.id()))
            prompt = state->lastPushPrompt;
    }
    if (state != QLatin1String("waitingForInput"))
        prompt.reset();
    sendSealedPush(std::move(input), state, std::move(prompt));
}

QCoro::Task<void> AgentCore::sendSealedPush(PushRequestInput input, QString state,
                                            std::optional<PushPromptPayload> prompt) {
    QPointer<AgentCore> self(this);
    std::optional<QString> encPrompt;
    if (prompt) {
        const auto json = wireJSONEncoder.encode(*prompt);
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
    if (!relayConnection_->hasSocket())
        co_return;
    sendToRelay(QString::fromUtf8(buildPushFrame(input, state, encPrompt)));
}

void AgentCore::updateLiveActivity(const QList<WireSession>& sessions) {
    LiveActivityState state;
    state.activityPushToken = activityPushToken();
    state.pushToStartToken = pushToStartToken();
    state.activityTopic = activityTopic();
    state.pushEnv = pushEnv();
    state.lastActivityCounts = lastActivityCounts();
    state.pushToStartSent = pushToStartSent();

    QList<ActivitySession> counted;
    counted.reserve(sessions.size());
    for (const WireSession& session : sessions)
        counted.append({session.kind, session.state, session.detectedAgent});

    const auto frame =
        vantle::updateLiveActivity(state, receivingPhones(), counted, relayConnection_->hasSocket(),
                                   HostInfo::localizedName());
    lastActivityCounts.set(state.lastActivityCounts);
    pushToStartSent.set(state.pushToStartSent);
    if (frame)
        sendToRelay(QString::fromUtf8(*frame));
}

} // namespace vantle
