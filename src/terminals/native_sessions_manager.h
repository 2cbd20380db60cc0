#pragma once

#include "protocol/wire_agent_state.h"
#include "protocol/wire_chat.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace vantle {

// Drives sessions through native adapters instead of a terminal. Each call on
// a session without a native record does nothing.
class NativeSessionsManager {
public:
    virtual ~NativeSessionsManager() = default;

    virtual QCoro::Task<void> sendInput(QUuid sessionID, QString text) = 0;
    // `decision` is "approved", "approved_for_session", "denied" or the phone's action.
    virtual QCoro::Task<void> answer(QUuid sessionID, QString decision) = 0;
    virtual QCoro::Task<void> interrupt(QUuid sessionID) = 0;
    // Also drops the session's records and stops its client.
    virtual QCoro::Task<void> end(QUuid sessionID) = 0;
    // Stops every client and forgets every session.
    virtual QCoro::Task<void> shutdown() = 0;
    // The chat an adapter produced for the session; absent when it has none.
    virtual QCoro::Task<std::optional<QList<WireChatMessage>>> content(QUuid sessionID) = 0;
    // When the session's adapter last reported an event; absent when it never did.
    virtual std::optional<QDateTime> lastEventAt(const QUuid&) const { return std::nullopt; }

    // Set by the core; called when an adapter reports. Neither waits.
    std::function<void(const WireAgentState&)> broadcast;
    std::function<void(const WireChatSync&)> broadcastChat;
};

// No adapter ever runs.
class NullNativeSessionsManager final : public NativeSessionsManager {
public:
    QCoro::Task<void> sendInput(QUuid, QString) override { co_return; }
    QCoro::Task<void> answer(QUuid, QString) override { co_return; }
    QCoro::Task<void> interrupt(QUuid) override { co_return; }
    QCoro::Task<void> end(QUuid) override { co_return; }
    QCoro::Task<void> shutdown() override { co_return; }
    QCoro::Task<std::optional<QList<WireChatMessage>>> content(QUuid) override {
        co_return std::nullopt;
    }
};

} // namespace vantle
