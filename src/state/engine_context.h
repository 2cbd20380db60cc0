#pragma once

#include "state/agent_state_sink.h"
#include "state/hook_event_source.h"
#include "state/session_engine_state.h"
#include "state/state_engine_host.h"
#include "state/transcript_probes/transcript_files.h"
#include "terminals/pty_session.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace vantle {

class AgentSession;
class CmuxAgentScan;
class NativeSessionsManager;
class SessionRegistry;
class TranscriptFiles;
class TerminalManager;
class TerminalScreenReader;
class VantleSync;

// The parts of the core that the state engine works with. All belong to
// `owner`: once it is gone the engine touches none of them.
struct StateEngineParts {
    QObject* owner = nullptr;
    SessionRegistry* registry = nullptr;
    TerminalManager* terminals = nullptr;
    TerminalScreenReader* screenReader = nullptr;
    // Handed to every PTY session the engine creates, so its output reaches the phones.
    PTYSession::OutputCallback outputForwarder;
    CmuxAgentScan* cmuxAgents = nullptr; // null: no cmux surface has an agent
    HookEventSource* hookEvents = nullptr;
    SessionEngineStates* states = nullptr;
    StateEngineHost* host = nullptr;
    // null: states go nowhere (a context that only reads screens)
    AgentStateSink* phones = nullptr;
    VantleSync* vantleSync = nullptr;                // null: the shared one
    NativeSessionsManager* nativeSessions = nullptr; // null: no session has a native adapter
    // Read off the main thread, so held shared; null: no transcripts.
    std::shared_ptr<const TranscriptFiles> transcriptFiles;
};

// The parts with the checks every step of the engine makes after it resumes.
class EngineContext {
public:
    using SessionPtr = std::shared_ptr<AgentSession>;

    explicit EngineContext(StateEngineParts parts);

    // The owner, and so every part, still exists.
    bool alive() const { return !owner_.isNull(); }
    // Still the registry's session under its id (not removed, not replaced).
    bool registered(const SessionPtr& session) const;

    // "claudeCode", "codex", ...; sessions without an agent count as Claude Code.
    // A cmux session's is read from the cmux agent scan as it stands.
    QString agentKindName(const AgentSession& session) const;
    // Brings the cmux agent scan up to date when it is older than its time to
    // live and some session's agent kind name depends on it. A pass awaits this
    // before it names the agents of its sessions.
    QCoro::Task<void> cmuxAgentsCurrent() const;
    // An agent was found in the session (not a plain shell, pane or tab).
    bool hasRecordedAgent(const AgentSession& session) const;
    // What locates the session's transcript, taken now (transcriptLookup).
    QCoro::Task<TranscriptLookup> transcriptLookup(SessionPtr session, QString kindName) const;

    SessionRegistry& registry() const { return *parts_.registry; }
    TerminalManager& terminals() const { return *parts_.terminals; }
    TerminalScreenReader& screenReader() const { return *parts_.screenReader; }
    const PTYSession::OutputCallback& outputForwarder() const { return parts_.outputForwarder; }
    HookEventSource& hookEvents() const { return *parts_.hookEvents; }
    SessionEngineStates& states() const { return *parts_.states; }
    StateEngineHost& host() const { return *parts_.host; }
    AgentStateSink& phones() const { return *parts_.phones; }
    VantleSync& vantleSync() const { return *parts_.vantleSync; }
    NativeSessionsManager* nativeSessions() const { return parts_.nativeSessions; }
    const std::shared_ptr<const TranscriptFiles>& transcriptFiles() const {
        return parts_.transcriptFiles;
    }

private:
    std::optional<QString> cmuxAgent(const QString& surfaceID) const;

    StateEngineParts parts_;
    QPointer<QObject> owner_;
};

} // namespace vantle
