#pragma once

#include "transcripts/chat_tailer_set.h"
#include "transcripts/claude_transcript_locator.h"

#include <QPointer>

#include <memory>

namespace vantle {

class AgentCore;

// The core as the chat tailers see it: its sessions, their transcripts (found
// off the main thread) and the turn bookkeeping.
class CoreChatHost final : public ChatHost {
public:
    CoreChatHost(AgentCore& core, std::shared_ptr<const OtherTranscripts> others);

    QList<SessionPtr> sessions() const override;
    QString agentKindName(const AgentSession& session) const override;
    QCoro::Task<std::optional<QString>> transcriptPath(SessionPtr session,
                                                       QString kindName) override;
    bool isTurnActive(const QUuid& sessionID) const override;
    void markRunning(const QUuid& sessionID) override;
    QCoro::Task<QList<WireChatMessage>> nativeChat(QUuid sessionID) override;

    // The Claude processes of cmux surfaces, shared with the state engine.
    std::shared_ptr<const ClaudeSurfaceMap> surfaceMap() const { return surfaces_; }

private:
    QPointer<AgentCore> core_;
    std::shared_ptr<const OtherTranscripts> others_;
    std::shared_ptr<NullClaudeSurfaceMap> surfaces_;
    std::shared_ptr<ClaudeTranscriptLocator> locator_;
};

} // namespace vantle
