#include "app/agent_core.h"

#include "protocol/wire_message_types.h"

namespace vantle {

// The transports only report; the work runs as a main-thread task of its own,
// after the transport's current work, in the order the reports came.

void AgentCore::onClientConnected(const QUuid&) {
    QPointer<AgentCore> self(this);
    post([self] {
        if (!self)
            return;
        self->setConnectedDevices(self->connectedDevices() + 1);
        // A phone before the first scan would otherwise wait for the scan loop.
        if (!self->sessionRegistry_->hasScanned())
            self->sessionRegistry_->refresh();
    });
}

void AgentCore::onClientDisconnected(const QUuid& clientID) {
    QPointer<AgentCore> self(this);
    post([self, clientID] {
        if (!self)
            return;
        self->setConnectedDevices(self->connectedDevices() - 1);
        self->forgetClient(clientID);
    });
}

void AgentCore::forgetClient(const QUuid& clientID) {
    authenticatedClients.edit([&](auto& clients) { clients.remove(clientID); });
    sessionKeys.edit([&](auto& keys) { keys.remove(clientID); });
    clientPubByClient.edit([&](auto& pubs) { pubs.remove(clientID); });
    pendingPairings.edit([&](auto& pending) {
        pending.removeIf([&](const PendingPairing& p) { return p.clientID == clientID; });
    });
}

void AgentCore::onRelayMessage(const QByteArray& bytes) {
    QPointer<AgentCore> self(this);
    const QUuid relay = relayClientID_;
    post([self, bytes, relay] {
        if (self)
            self->handleMessage(bytes, relay, true);
    });
}

void AgentCore::onRelayPeerJoined() {
    QPointer<AgentCore> self(this);
    post([self] {
        if (!self)
            return;
        ++self->relayPeers_;
        self->setConnectedDevices(self->connectedDevices() + 1);
    });
}

void AgentCore::onRelayPeerLeft() {
    // Every phone behind the relay shares one client id: all of them
    // authenticate again.
    QPointer<AgentCore> self(this);
    const QUuid relay = relayClientID_;
    post([self, relay] {
        if (!self)
            return;
        // A peer that joined on a socket since lost was already uncounted.
        if (self->relayPeers_ > 0) {
            --self->relayPeers_;
            self->setConnectedDevices(self->connectedDevices() - 1);
        }
        self->forgetClient(relay);
    });
}

void AgentCore::onRelayLost() {
    // The peers of a lost socket never say "left": they are gone with it, and
    // whoever is still there joins and authenticates again.
    QPointer<AgentCore> self(this);
    const QUuid relay = relayClientID_;
    post([self, relay] {
        if (!self)
            return;
        self->setConnectedDevices(self->connectedDevices() - self->relayPeers_);
        self->relayPeers_ = 0;
        self->forgetClient(relay);
    });
}

qint64 AgentCore::receivingPhones() const {
    qint64 count = 0;
    for (const QUuid& client : authenticatedClients()) {
        if (client == relayClientID_)
            count += relayPeers_ > 0 ? 1 : 0;
        else if (localServer_->hasConnection(client))
            ++count;
    }
    return count;
}

QCoro::Task<void> AgentCore::applyNativeState(WireAgentState state) {
    AgentSession* found = nullptr;
    for (const auto& session : sessionRegistry_->sessions()) {
        if (session->id() == state.sessionID) {
            found = &*session;
            break;
        }
    }
    if (found) {
        const SessionState previous = found->state();
        if (const auto next = sessionStateFromRaw(state.state))
            found->setState(*next);
        const QDateTime now = Clock::current().now();
        const bool wasWorking = previous == SessionState::running ||
                                previous == SessionState::thinking ||
                                previous == SessionState::editing;
        if (state.state == rawValue(SessionState::idle) && wasWorking) {
            found->setCompletedAt(now);
            found->setEndedAbnormally(false);
        }
        if (state.state == rawValue(SessionState::failed))
            found->setEndedAbnormally(true);
        found->setLastActivityAt(now);
        state.completedAt =
            found->completedAt()
                ? std::optional<double>(found->completedAt()->toMSecsSinceEpoch() / 1000.0)
                : std::nullopt;
    }
    auto sending = broadcast(state, QString(WireType::agentState));
    co_await sending;
}

QCoro::Task<void> AgentCore::onNativeChatSync(WireChatSync sync) {
    auto sending = broadcast(sync, QString(WireType::chatSync));
    co_await sending;
}

} // namespace vantle
