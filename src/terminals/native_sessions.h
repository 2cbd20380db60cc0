#pragma once

#include "protocol/wire_agent_state.h"
#include "protocol/wire_chat.h"
#include "terminals/codex_app_server_client.h"
#include "terminals/native_sessions_manager.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

// Sessions driven through a native adapter (the Codex app server) instead of
// a terminal: the phone's prompts, answers, interrupts and ends go to the
// session's client. One client serves every session of a working folder.
// Nothing in the application attaches an adapter yet, so every operation
// finds no session and does nothing. Main thread.
class NativeSessions final : public NativeSessionsManager {
public:
    // One adapter session.
    struct Native {
        QUuid id;
        QString kind;
        QString nativeID; // the adapter's conversation (the Codex thread id)
        QString cwd;      // the key of its client
    };

    static constexpr double kChatInterval = 0.12;

    QCoro::Task<void> sendInput(QUuid sessionID, QString text) override;
    QCoro::Task<void> answer(QUuid sessionID, QString decision) override;
    QCoro::Task<void> interrupt(QUuid sessionID) override;
    QCoro::Task<void> end(QUuid sessionID) override;
    QCoro::Task<void> shutdown() override;
    QCoro::Task<std::optional<QList<WireChatMessage>>> content(QUuid sessionID) override;
    std::optional<QDateTime> lastEventAt(const QUuid& sessionID) const override;

    // Where an adapter joins: the session, and its folder's client unless
    // that folder has one already.
    void attach(Native native, std::shared_ptr<CodexAppServerClient> client);
    // Records the adapter's request that waits for the user's decision.
    void setPendingRequest(const QUuid& sessionID, const QString& requestID);

    bool holds(const QUuid& sessionID) const { return bySession_.contains(sessionID); }
    bool hasClient(const QString& cwd) const { return codexClients_.contains(cwd); }

private:
    std::shared_ptr<CodexAppServerClient> clientOf(const QUuid& sessionID) const;

    QHash<QUuid, QList<WireChatMessage>> content_;
    QHash<QString, std::shared_ptr<CodexAppServerClient>> codexClients_;
    QHash<QUuid, Native> bySession_;
    QHash<QString, QUuid> byNative_;
    QHash<QUuid, QString> pendingReqID_;
    QHash<QUuid, QDateTime> lastEventAt_;
};

} // namespace vantle
