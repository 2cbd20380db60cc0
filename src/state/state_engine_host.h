#pragma once

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace vantle {

class AgentSession;

// What the state engine asks of the core: finding transcripts and forgetting
// what the core keeps per session, both of which live above it. Its states go
// to the phones through an AgentStateSink instead.
class StateEngineHost {
public:
    virtual ~StateEngineHost() = default;

    // The session's transcript for the agent kind; absent when there is none.
    virtual QCoro::Task<std::optional<QString>>
    transcriptPath(std::shared_ptr<AgentSession> session, QString kindName) = 0;
    // Drops the input chains of the sessions not in `keep`.
    virtual void pruneInputChains(const QSet<QUuid>& keep) = 0;
};

} // namespace vantle
