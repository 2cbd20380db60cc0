#include "state/passes/engine_screen_pass_host.h"

#include "discovery/session_registry.h"
#include "terminals/native_sessions_manager.h"
#include "terminals/terminal_manager.h"
#include "terminals/terminal_screen_reader.h"

namespace vantle {

QList<ScreenPassHost::SessionPtr> EngineScreenPassHost::sessions() const {
    return context_.alive() ? context_.registry().sessions() : QList<SessionPtr>{};
}

QString EngineScreenPassHost::agentKindName(const AgentSession& session) const {
    return context_.agentKindName(session);
}

void EngineScreenPassHost::pruneSessionExtras(const QSet<QUuid>& live) {
    if (context_.alive())
        context_.host().pruneInputChains(live);
}

void EngineScreenPassHost::pruneScreenReader(const QSet<qint32>& livePids) {
    if (!context_.alive())
        return;
    context_.screenReader().prune(livePids);
    // Called as each pass begins: its reads share one count of the writers.
    passBegan_ = std::chrono::steady_clock::now();
}

QCoro::Task<std::optional<QStringList>> EngineScreenPassHost::readScreen(SessionPtr session) {
    if (!context_.alive())
        co_return std::nullopt;
    auto reading = context_.screenReader().readScreen(*session, passBegan_);
    co_return co_await reading;
}

QCoro::Task<std::optional<QStringList>> EngineScreenPassHost::readScreenLines(SessionPtr session) {
    if (!context_.alive())
        co_return std::nullopt;
    auto reading = capture_.readScreenLines(std::move(session));
    co_return co_await reading;
}

QCoro::Task<void> EngineScreenPassHost::ensurePTYSession(SessionPtr session) {
    auto ensuring = capture_.ensurePTYSession(std::move(session));
    co_await ensuring;
}

QCoro::Task<std::optional<QDateTime>> EngineScreenPassHost::ptyLastOutputAt(QUuid sessionID) {
    if (!context_.alive())
        co_return std::nullopt;
    const PTYSession* pty = context_.terminals().session(sessionID);
    co_return pty ? std::optional(pty->lastOutputAt()) : std::nullopt;
}

QCoro::Task<std::optional<QDateTime>> EngineScreenPassHost::nativeLastEventAt(QUuid sessionID) {
    if (!context_.alive() || !context_.nativeSessions())
        co_return std::nullopt;
    co_return context_.nativeSessions()->lastEventAt(sessionID);
}

std::optional<VantleSyncRecord> EngineScreenPassHost::vantleSyncRecord(const QString& agent,
                                                                       const QString& cwd) {
    return context_.vantleSync().record(agent, cwd);
}

QCoro::Task<TranscriptLookup> EngineScreenPassHost::transcriptLookup(SessionPtr session,
                                                                     QString kindName) {
    return context_.transcriptLookup(std::move(session), std::move(kindName));
}

void EngineScreenPassHost::broadcastAgentState(const WireAgentState& state) {
    if (context_.alive())
        context_.phones().broadcastAgentState(state);
}

} // namespace vantle
