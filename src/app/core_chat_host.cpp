#include "app/core_chat_host.h"

#include "app/agent_core.h"
#include "discovery/agent_kind.h"
#include "discovery/agent_kind_names.h"
#include "discovery/cmux_agent_scan.h"
#include "discovery/process_scanner.h"
#include "terminals/native_sessions_manager.h"
#include "transcripts/aider_chat_history.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace vantle {

CoreChatHost::CoreChatHost(AgentCore& core, std::shared_ptr<const OtherTranscripts> others)
    : core_(&core), others_(std::move(others)), surfaces_(std::make_shared<NullClaudeSurfaceMap>()),
      locator_(std::make_shared<ClaudeTranscriptLocator>(*surfaces_)) {}

QList<ChatHost::SessionPtr> CoreChatHost::sessions() const {
    return core_ ? core_->sessionRegistry().sessions() : QList<SessionPtr>{};
}

QString CoreChatHost::agentKindName(const AgentSession& session) const {
    QPointer<AgentCore> core = core_;
    return vantle::agentKindName(session, [core](const QString& surface) -> std::optional<QString> {
        if (!core)
            return std::nullopt;
        const auto agent = core->cmuxAgentScan().agent(surface);
        return agent ? std::optional(agent->kindName) : std::nullopt;
    });
}

QCoro::Task<std::optional<QString>> CoreChatHost::transcriptPath(SessionPtr session,
                                                                 QString kindName) {
    enum class Reader { claude, aider, codex, openCode };
    Reader reader;
    const AgentKind kind = agentKindFromRaw(kindName);
    switch (kind) {
    case AgentKind::claudeCode:
    case AgentKind::cmux: reader = Reader::claude; break;
    case AgentKind::aider: reader = Reader::aider; break;
    case AgentKind::codex: reader = Reader::codex; break;
    case AgentKind::openCode: reader = Reader::openCode; break;
    default: co_return std::nullopt;
    }
    TranscriptQuery query{session->workingDirectory(), session->gitRepo(), session->name(),
                          kind == AgentKind::cmux ? session->cmuxSurfaceID() : std::nullopt,
                          session->pid()};
    const QDateTime sessionStart = session->startedAt();
    // Locators list folders and read files or databases: not on the main thread.
    auto locating = QtConcurrent::run([locator = locator_, surfaces = surfaces_, others = others_,
                                       query, reader, sessionStart]() -> std::optional<QString> {
        std::optional<QString> path;
        switch (reader) {
        case Reader::claude: path = locator->locateTranscript(query); break;
        case Reader::aider: path = AiderChatHistory::url(query.cwd); break;
        case Reader::codex: {
            // The rollout's header holds the agent process's own start.
            const QDateTime start = processStartDate(query.pid.value_or(0)).value_or(sessionStart);
            path = others->codexRollout(query.cwd, start.toMSecsSinceEpoch() / 1000.0);
            break;
        }
        case Reader::openCode: path = others->openCodeDatabase(query.cwd); break;
        }
        if (!path || !QFileInfo(*path).isFile())
            return std::nullopt;
        return path;
    });
    co_return co_await locating;
}

bool CoreChatHost::isTurnActive(const QUuid& sessionID) const {
    if (!core_)
        return false;
    const auto* state = core_->engineStates().find(sessionID);
    return state && state->activeTurn;
}

void CoreChatHost::markRunning(const QUuid& sessionID) {
    if (core_)
        core_->engineStates().edit(sessionID).lastRunningAt = Clock::current().now();
}

QCoro::Task<QList<WireChatMessage>> CoreChatHost::nativeChat(QUuid sessionID) {
    if (!core_)
        co_return QList<WireChatMessage>{};
    auto asking = core_->nativeSessions().content(sessionID);
    const std::optional<QList<WireChatMessage>> chat = co_await asking;
    co_return chat.value_or(QList<WireChatMessage>{});
}

} // namespace vantle
