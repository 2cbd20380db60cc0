#include "app/core_chat_host.h"

#include "discovery/agent_kind_names.h"
#include "discovery/cmux_agent_scan.h"
#include "discovery/session_registry.h"
#include "discovery/vantle_sync.h"
#include "runtime/clock.h"
#include "state/session_engine_state.h"
#include "state/transcript_probes/transcript_lookups.h"
#include "state/transcript_probes/transcript_probes.h"
#include "terminals/native_sessions_manager.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace vantle {

CoreChatHost::CoreChatHost(CoreChatParts parts, std::shared_ptr<const TranscriptFiles> files,
                           std::shared_ptr<NativeSessionsManager> native)
    : owner_(parts.owner), parts_(parts), files_(std::move(files)), native_(std::move(native)) {}

QList<ChatHost::SessionPtr> CoreChatHost::sessions() const {
    return owner_ ? parts_.registry->sessions() : QList<SessionPtr>{};
}

QString CoreChatHost::agentKindName(const AgentSession& session) const {
    const auto cmuxKind = [owner = owner_, scan = parts_.cmuxAgents](
                              const QString& surface) -> std::optional<QString> {
        if (!owner)
            return std::nullopt;
        const auto agent = scan->agent(surface);
        return agent ? std::optional(agent->kindName) : std::nullopt;
    };
    return vantle::agentKindName(session, cmuxKind);
}

QCoro::Task<std::optional<QString>> CoreChatHost::transcriptPath(SessionPtr session,
                                                                 QString kindName) {
    if (!owner_)
        co_return std::nullopt;
    // Taken first: the host may go while the lookup is gathered.
    const std::shared_ptr<const TranscriptFiles> files = files_;
    auto gathering = transcriptLookup(session, kindName, VantleSync::shared());
    const TranscriptLookup lookup = co_await gathering;
    // Locators list folders and read files or databases: not on the main thread.
    auto locating = QtConcurrent::run([files, lookup]() -> std::optional<QString> {
        const std::optional<QString> path = TranscriptProbes::locate(*files, lookup);
        if (!path || !QFileInfo(*path).isFile())
            return std::nullopt;
        return path;
    });
    co_return co_await locating;
}

bool CoreChatHost::isTurnActive(const QUuid& sessionID) const {
    if (!owner_)
        return false;
    const auto* state = parts_.states->find(sessionID);
    return state && state->activeTurn;
}

void CoreChatHost::markRunning(const QUuid& sessionID) {
    if (owner_)
        parts_.states->edit(sessionID).lastRunningAt = Clock::current().now();
}

QCoro::Task<QList<WireChatMessage>> CoreChatHost::nativeChat(QUuid sessionID) {
    if (!owner_)
        co_return QList<WireChatMessage>{};
    const std::shared_ptr<NativeSessionsManager> native = native_;
    auto asking = native->content(sessionID);
    const std::optional<QList<WireChatMessage>> chat = co_await asking;
    co_return chat.value_or(QList<WireChatMessage>{});
}

} // namespace vantle
