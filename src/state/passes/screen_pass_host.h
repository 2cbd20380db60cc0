#pragma once

#include "discovery/agent_session.h"
#include "discovery/vantle_sync.h"
#include "protocol/wire_agent_state.h"
#include "state/session_engine_state.h"
#include "state/transcript_probes/transcript_files.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

namespace vantle {

// What the screen-and-transcript pass needs of the core. Main thread; every
// task is awaited on it.
class ScreenPassHost {
public:
    using SessionPtr = std::shared_ptr<AgentSession>;
    virtual ~ScreenPassHost() = default;

    // The core behind the host still exists; once it is gone the pass stops
    // at its next step and touches nothing more.
    virtual bool available() const { return true; }

    // The registry's sessions in its order, exited ones included.
    virtual QList<SessionPtr> sessions() const = 0;
    virtual QString agentKindName(const AgentSession& session) const = 0;
    // Brings what agentKindName reads up to date; awaited once per pass.
    virtual QCoro::Task<void> agentKindsCurrent() { co_return; }
    virtual SessionEngineStates& engineStates() = 0;

    // Drops what the core keeps per session beside the engine record (its
    // input chains) for every session not in `live`.
    virtual void pruneSessionExtras(const QSet<QUuid>& live) = 0;
    // Drops what the screen reader cached for processes not in `livePids`;
    // called as each pass begins.
    virtual void pruneScreenReader(const QSet<qint32>& livePids) = 0;

    // The screen as the session's host shows it (cmux, tmux, terminal
    // applications); none for a ptw-hosted or tty-only session.
    virtual QCoro::Task<std::optional<QStringList>> readScreen(SessionPtr session) = 0;
    // The headless screen of a ptw-hosted session; none for any other.
    virtual QCoro::Task<std::optional<QStringList>> readScreenLines(SessionPtr session) = 0;
    // Makes sure the session's PTY session exists and runs.
    virtual QCoro::Task<void> ensurePTYSession(SessionPtr session) = 0;
    // When the session's PTY session last saw output (the distant past when it
    // never did); none when it has no PTY session.
    virtual QCoro::Task<std::optional<QDateTime>> ptyLastOutputAt(QUuid sessionID) = 0;
    // When the native adapter driving the session last reported an event.
    virtual QCoro::Task<std::optional<QDateTime>> nativeLastEventAt(QUuid sessionID) = 0;

    // The shared-session record of an agent kind in a working directory.
    virtual std::optional<VantleSyncRecord> vantleSyncRecord(const QString& agent,
                                                             const QString& cwd) = 0;
    // What locates the session's transcript (transcriptLookup).
    virtual QCoro::Task<TranscriptLookup> transcriptLookup(SessionPtr session,
                                                           QString kindName) = 0;

    // Sends "agent_state" to every authenticated phone, the relay's included.
    virtual void broadcastAgentState(const WireAgentState& state) = 0;
};

} // namespace vantle
