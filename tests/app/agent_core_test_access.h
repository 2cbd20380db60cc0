#pragma once

// What tests and benchmarks read and set inside a core: its parts and its
// observed state, which are private to src/app. It refers into one core;
// a test that replaces its core makes a new one.

#include "app/agent_core.h"
#include "app/agent_core_options.h"
#include "discovery/session_registry.h"
#include "link/local_websocket_server.h"
#include "phone/phone_units.h"
#include "services/terminal_control_switch.h"
#include "state/session_engine_state.h"
#include "terminals/input_chain.h"

namespace vantle {

// The push fields as the phone units see them; the rest by name.
class AgentCoreTestAccess : public PushFields {
public:
    explicit AgentCoreTestAccess(AgentCore& core)
        : PushFields{core.pushToken,         core.pushEnv,        core.pushTopic,
                     core.activityPushToken, core.activityTopic,  core.lastActivityCounts,
                     core.pushToStartToken,  core.pushToStartSent},
          isRunning(core.isRunning), connectedDevices(core.connectedDevices),
          lastError(core.lastError), ardentaActive(core.ardentaActive),
          terminalControlEnabled(core.terminalControlEnabled),
          pendingPairings(core.pendingPairings), relayProblem(core.relayProblem),
          authenticatedClients(core.authenticatedClients), sessionKeys(core.sessionKeys),
          clientPubByClient(core.clientPubByClient), storageProblem(core.storageProblem),
          core_(core) {}

    SessionRegistry& sessionRegistry() { return core_.sessionRegistry(); }
    TerminalManager& terminalManager() { return core_.terminalManager(); }
    TerminalScreenReader& screenReader() { return core_.screenReader(); }
    SystemMonitor& systemMonitor() { return core_.systemMonitor(); }
    LocalWebSocketServer& localServer() { return core_.localServer(); }
    RelayConnection& relayConnection() { return core_.relayConnection(); }
    CmuxSettings& cmuxSettings() { return core_.cmuxSettings(); }
    NativeSessionsManager& nativeSessions() { return core_.nativeSessions(); }
    ArdentaController& ardenta() { return *core_.ardenta(); }
    TerminalControlInstallers& installers() { return core_.installers(); }
    CmuxAgentScan& cmuxAgentScan() { return core_.cmuxAgentScan(); }
    UserDefaults& defaults() { return core_.defaults(); }
    PairingStore& pairingStore() { return core_.pairingStore(); }
    const QUuid& relayClientID() const { return core_.relayClientID(); }
    InputChain& inputChain() { return core_.inputChain(); }
    SessionEngineStates& engineStates() { return core_.engineStates(); }
    Outbox& outbox() { return core_.outbox(); }
    PhoneUnits& phone() { return core_.phone(); }
    // The one step that answers, approves, denies and resets pairing requests.
    PairingHandler& pairing() { return core_.phone().pairing; }
    TerminalControlSwitch& terminalControlSwitch() { return core_.terminalControlSwitch(); }
    qint64 connectedDevicesCount() const { return core_.connectedDevicesCount(); }
    bool hasConnectedClients() const { return core_.hasConnectedClients(); }
    static QString sessionFoundLine(const AgentSession& session) {
        return AgentCore::sessionFoundLine(session);
    }
    static constexpr Duration kHeartbeatPeriod = AgentCore::kHeartbeatPeriod;
    static constexpr Duration kIdentityPublishPeriod = AgentCore::kIdentityPublishPeriod;
    IdentityStore* identityStore() { return core_.identityStore(); }
    // As the phone units report a count.
    void setConnectedDevices(qint64 count) { core_.setConnectedDevices(count); }

    Observed<bool>& isRunning;
    Observed<qint64>& connectedDevices;
    Observed<std::optional<QString>>& lastError;
    Observed<bool>& ardentaActive;
    Observed<bool>& terminalControlEnabled;
    Observed<QList<PendingPairing>>& pendingPairings;
    Observed<QString>& relayProblem;
    Observed<QSet<QUuid>>& authenticatedClients;
    Observed<QHash<QUuid, SessionKey>>& sessionKeys;
    Observed<QHash<QUuid, QByteArray>>& clientPubByClient;
    Observed<QString>& storageProblem;

private:
    AgentCore& core_;
};

} // namespace vantle
