#pragma once

#include "state/state_engine_host.h"

#include <QObject>
#include <QPointer>

namespace vantle {

class CoreChatHost;
class InputChain;

// The core as the state engine sees it: the transcripts the chat tailers find
// and the input chains. The engine's states reach the phones without it.
class CoreStateHost final : public StateEngineHost {
public:
    // `inputs` and `chat` live as long as `owner`.
    CoreStateHost(QObject& owner, InputChain& inputs, CoreChatHost& chat);

    QCoro::Task<std::optional<QString>> transcriptPath(std::shared_ptr<AgentSession> session,
                                                       QString kindName) override;
    void pruneInputChains(const QSet<QUuid>& keep) override;

private:
    QPointer<QObject> owner_;
    InputChain& inputs_;
    CoreChatHost& chat_;
};

} // namespace vantle
