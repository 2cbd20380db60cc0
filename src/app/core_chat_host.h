#pragma once

#include "state/transcript_probes/transcript_files.h"
#include "transcripts/chat_tailer_set.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace vantle {

class CmuxAgentScan;
class NativeSessionsManager;
class SessionEngineStates;
class SessionRegistry;

// The core's parts the chat tailers read. Each lives as long as `owner`.
struct CoreChatParts {
    QObject* owner = nullptr;
    SessionRegistry* registry = nullptr;
    CmuxAgentScan* cmuxAgents = nullptr;
    SessionEngineStates* states = nullptr;
};

// The core as the chat tailers see it: its sessions, their transcripts (found
// the state engine's way, off the main thread) and the turn bookkeeping.
class CoreChatHost final : public ChatHost {
public:
    CoreChatHost(CoreChatParts parts, std::shared_ptr<const TranscriptFiles> files,
                 std::shared_ptr<NativeSessionsManager> native);

    QList<SessionPtr> sessions() const override;
    QString agentKindName(const AgentSession& session) const override;
    QCoro::Task<std::optional<QString>> transcriptPath(SessionPtr session,
                                                       QString kindName) override;
    bool isTurnActive(const QUuid& sessionID) const override;
    void markRunning(const QUuid& sessionID) override;
    QCoro::Task<QList<WireChatMessage>> nativeChat(QUuid sessionID) override;

private:
    // Every part exists while it does: the host outlives the core in the
    // tailers' tasks.
    QPointer<QObject> owner_;
    CoreChatParts parts_;
    std::shared_ptr<const TranscriptFiles> files_;
    // Held by each task that awaits it: it outlives the core while it answers.
    std::shared_ptr<NativeSessionsManager> native_;
};

} // namespace vantle
