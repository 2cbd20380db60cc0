#include "app/agent_core.h"

#include "protocol/wire_message_types.h"

namespace vantle {

WireSystemMetrics AgentCore::wireMetrics(const AgentSystemMetrics& sample) {
    constexpr double kGB = 1024.0 * 1024.0 * 1024.0;
    constexpr double kMB = 1024.0 * 1024.0;
    WireSystemMetrics metrics;
    metrics.cpuPercent = sample.cpu.totalPercent;
    metrics.memoryUsedGB = double(sample.memory.usedBytes) / kGB;
    metrics.memoryTotalGB = double(sample.memory.totalBytes) / kGB;
    metrics.diskReadMBs = double(sample.disk.readBytesPerSec) / kMB;
    metrics.diskWriteMBs = double(sample.disk.writeBytesPerSec) / kMB;
    metrics.networkInMBs = double(sample.network.inBytesPerSec) / kMB;
    metrics.networkOutMBs = double(sample.network.outBytesPerSec) / kMB;
    metrics.uptime = sample.uptime;
    return metrics;
}

QCoro::Task<void> AgentCore::sendSnapshot(QUuid clientID) {
    QPointer<AgentCore> self(this);
    // The state passes send every session's state again, to every phone.
    engineStates_.editAll([](auto& state) { state.lastAgentStateKey.reset(); });

    WireSessionList list;
    for (const auto& session : sessionRegistry_->sessions())
        list.sessions.append(wireSession(*session, modelCatalog_.get(), cmuxAgentScan_.get()));
    auto sendingList = send(QString(WireType::sessionList), list, clientID);
    co_await sendingList;
    if (!self)
        co_return;

    // Read again: sessions may have come or gone while the list went out.
    const auto sessions = sessionRegistry_->sessions();
    for (const auto& session : sessions) {
        // Only prompts a hook raised are replayed; the entry's time is not read.
        const auto* record = engineStates_.find(session->id());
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
        auto sendingState = send(QString(WireType::agentState), state, clientID);
        co_await sendingState;
        if (!self)
            co_return;
    }

    auto sendingMetrics = sendFreshMetrics(clientID);
    co_await sendingMetrics;
    if (!self)
        co_return;

    auto asking = ardenta_->snapshot();
    const WireArdentaState keepAwake = co_await asking;
    if (!self)
        co_return;
    auto sendingKeepAwake = send(QString(WireType::ardentaState), keepAwake, clientID);
    co_await sendingKeepAwake;
}

} // namespace vantle
