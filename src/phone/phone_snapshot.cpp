#include "phone/phone_snapshot.h"

#include "discovery/model_catalog.h"
#include "discovery/session_registry.h"
#include "phone/outbox.h"
#include "phone/push_sender.h"
#include "phone/wire_session.h"
#include "protocol/wire_message_types.h"
#include "runtime/detached_tasks.h"
#include "services/ardenta_controller.h"
#include "services/system_monitor.h"
#include "state/session_engine_state.h"

#include <QPointer>

namespace vantle {

PhoneSnapshot::PhoneSnapshot(Parts parts, Outbox& outbox, PushSender& pushes)
    : parts_(std::move(parts)), outbox_(outbox), pushes_(pushes) {}

QList<PhoneRoute> PhoneSnapshot::routes() {
    return {
        {QString(WireType::sessionListReq),
         [this](WireEnvelope, QUuid id) { return handleSessionListRequest(id); }},
        {QString(WireType::metricsSubscribe),
         [this](WireEnvelope, QUuid id) { return sendFreshMetrics(id); }},
    };
}

QCoro::Task<void> PhoneSnapshot::handleSessionListRequest(QUuid clientID) {
    // Answered from the registry as it stands: a pass may wait on a slow
    // program (a tmux server that does not answer) for longer than a phone
    // waits. The rescan asked for runs on; what it finds reaches the phone
    // as every change does (a new session's update, the periodic list).
    DetachedTasks::start(parts_.registry.refresh());
    auto snapshot = sendSnapshot(clientID);
    co_await snapshot;
}

QCoro::Task<void> PhoneSnapshot::sendFreshMetrics(QUuid clientID) {
    QPointer<PhoneSnapshot> self(this);
    auto sampling = parts_.systemMonitor.sampleNow();
    const AgentSystemMetrics sample = co_await sampling;
    if (!self)
        co_return;
    outbox_.send(QString(WireType::systemMetrics), wireMetrics(sample), clientID);
}

void PhoneSnapshot::broadcastSessionList() {
    WireSessionList list;
    const ListOnceModelCatalog models(parts_.modelCatalog);
    for (const auto& session : parts_.registry.sessions())
        if (session->state() != SessionState::exited)
            list.sessions.append(wireSession(*session, &models, &parts_.cmuxAgentScan));
    outbox_.broadcast(list, QString(WireType::sessionList));
    pushes_.updateLiveActivity(list.sessions);
}

QCoro::Task<void> PhoneSnapshot::sendSnapshot(QUuid clientID) {
    QPointer<PhoneSnapshot> self(this);
    // The state passes send every session's state again, to every phone.
    parts_.engineStates.editAll([](auto& state) { state.lastAgentStateKey.reset(); });

    WireSessionList list;
    const ListOnceModelCatalog models(parts_.modelCatalog);
    for (const auto& session : parts_.registry.sessions())
        list.sessions.append(wireSession(*session, &models, &parts_.cmuxAgentScan));
    outbox_.send(QString(WireType::sessionList), list, clientID);

    const auto sessions = parts_.registry.sessions();
    for (const auto& session : sessions) {
        // Only prompts a hook raised are replayed; the entry's time is not read.
        const auto* record = parts_.engineStates.find(session->id());
        if (!record || !record->hookOverrideExpiry || !record->lastPushPrompt)
            continue;
        const PushPromptPayload prompt = *record->lastPushPrompt;
        WireAgentState state;
        state.sessionID = session->id();
        state.state = rawValue(SessionState::waitingForInput);
        state.question = prompt.question;
        if (!prompt.options.isEmpty())
            state.options = prompt.options;
        state.model = session->resolvedModel();
        state.mode = session->currentMode();
        outbox_.send(QString(WireType::agentState), state, clientID);
    }

    auto sendingMetrics = sendFreshMetrics(clientID);
    co_await sendingMetrics;
    if (!self)
        co_return;

    // The controller outlives this unit while it answers.
    const std::shared_ptr<ArdentaController> ardenta = parts_.ardenta;
    auto asking = ardenta->snapshot();
    const WireArdentaState keepAwake = co_await asking;
    if (!self)
        co_return;
    outbox_.send(QString(WireType::ardentaState), keepAwake, clientID);
}

} // namespace vantle
