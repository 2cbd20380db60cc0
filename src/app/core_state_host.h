#pragma once

#include "state/state_engine_host.h"

#include <QPointer>

namespace vantle {

class AgentCore;
class CoreChatHost;

// The core as the state engine sees it: the transcripts the chat tailers find
// and the input chains. The engine's states reach the phones without it.
class CoreStateHost final : public StateEngineHost {
public:
    CoreStateHost(AgentCore& core, CoreChatHost& chat);

    QCoro::Task<std::optional<QString>> transcriptPath(std::shared_ptr<AgentSession> session,
                                                       QString kindName) override;
    void pruneInputChains(const QSet<QUuid>& keep) override;

private:
    QPointer<AgentCore> core_;
    CoreChatHost& chat_;
};

} // namespace vantle
