#pragma once

#include "link/push_request.h"
#include "phone/phone_host.h"
#include "protocol/wire_agent_state.h"
#include "protocol/wire_session.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace vantle {

class AgentSession;
class Outbox;
class PhoneConnections;
class CmuxAgentScan;
class SecretStore;
class SessionEngineStates;

// The relay requests made while no phone can receive: alert pushes about a
// session and the phone's Live Activity.
class PushSender : public QObject {
public:
    PushSender(PhoneHost& host, PushFields push, PhoneConnections& connections, Outbox& outbox,
               const SessionEngineStates& engineStates, CmuxAgentScan& cmuxAgents,
               std::shared_ptr<SecretStore> secrets);

    // Asks the relay for an alert push about `session` while no phone is
    // connected; logs every call, sent or not. `prompt` (else the session's
    // pending one) is sealed with the push key for "waitingForInput".
    void sendStatePush(const AgentSession& session, const QString& state,
                       std::optional<PushPromptPayload> prompt = std::nullopt);
    // Starts or updates the phone's Live Activity from a broadcast session list.
    void updateLiveActivity(const QList<WireSession>& sessions);

private:
    QCoro::Task<void> sendSealedPush(PushRequestInput input, QString state,
                                     std::optional<PushPromptPayload> prompt);

    PhoneHost& host_;
    PushFields push_;
    PhoneConnections& connections_;
    Outbox& outbox_;
    const SessionEngineStates& engineStates_;
    // The passes that push bring it up to date first.
    CmuxAgentScan& cmuxAgents_;
    std::shared_ptr<SecretStore> secrets_;
};

} // namespace vantle
