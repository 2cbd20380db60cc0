#pragma once

#include "discovery/agent_session.h"
#include "runtime/cancel_token.h"
#include "runtime/clock.h"
#include "protocol/wire_chat.h"
#include "protocol/wire_phone_requests.h"
#include "transcripts/chat_tailers.h"
#include "transcripts/other_transcripts.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

// What the chat tailers need of the core. Main thread only.
class ChatHost {
public:
    using SessionPtr = std::shared_ptr<AgentSession>;
    virtual ~ChatHost() = default;

    virtual QList<SessionPtr> sessions() const = 0;
    virtual QString agentKindName(const AgentSession& session) const = 0;
    // The session's transcript file, or none; may look off the main thread.
    virtual QCoro::Task<std::optional<QString>> transcriptPath(SessionPtr session,
                                                               QString kindName) = 0;
    virtual bool isTurnActive(const QUuid& sessionID) const = 0;
    virtual void markRunning(const QUuid& sessionID) = 0;
    // The chat a native adapter keeps for a session.
    virtual QCoro::Task<QList<WireChatMessage>> nativeChat(QUuid sessionID) = 0;
};

// Answers "chat_request" with the session's chat and keeps one tailer per
// requested id that tells every phone when the chat changes. Transcripts are
// read on the thread pool; decisions and sending stay on the main thread.
class ChatTailerSet : public QObject, public ChatTailers {
public:
    static constexpr Duration kPollWait{1000};

    // `clock` must outlive the set; without one the program's current clock
    // is used at every wait.
    ChatTailerSet(std::shared_ptr<ChatHost> host, std::shared_ptr<const OtherTranscripts> others,
                  Clock* clock = nullptr);
    ~ChatTailerSet() override;

    QCoro::Task<void> chatRequest(WireChatRequest request, QUuid clientID) override;
    // Ends every tailer of the session with this id, also one that a request
    // started under an older id of the same session.
    void stop(const QUuid& sessionID) override;
    void stopAll();

    bool hasTailer(const QUuid& requestedID) const { return tailers_.contains(requestedID); }

private:
    struct Entry {
        CancelToken token;
        ChatHost::SessionPtr session;
    };
    struct Start {
        ChatHost::SessionPtr session;
        QString kindName;
        QString cwd;
        QUuid requestedID;
        QUuid requester;
        QList<WireChatMessage> firstMessages;
        std::optional<QString> firstPath;
    };

    ChatHost::SessionPtr findSession(const WireChatRequest& request) const;
    QCoro::Task<QList<WireChatMessage>> read(QString path, QString kindName, QString cwd);
    QCoro::Task<void> runTailer(Start start, CancelToken token);
    void send(const WireChatSync& sync, const QUuid& clientID) const;
    void broadcast(const WireChatSync& sync) const;

    // Shared with the reads still running on the thread pool.
    std::shared_ptr<ChatHost> host_;
    std::shared_ptr<const OtherTranscripts> others_;
    Clock* clock_;
    QHash<QUuid, Entry> tailers_;
};

} // namespace vantle
