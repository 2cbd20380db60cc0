#include "state/hooks/hook_session_matcher.h"

#include "discovery/agent_kind.h"
#include "discovery/claude_process_map.h"
#include "discovery/session_registry.h"
#include "discovery/vantle_sync.h"
#include "runtime/clock.h"
#include "platform/process_table.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace vantle {

QString normalizedDirectory(const QString& path) {
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString comparableTerminal(const QString& tty) {
    const QString trimmed = tty.trimmed();
    return trimmed.startsWith(QLatin1String("/dev/")) ? trimmed.mid(5) : trimmed;
}

QString HookSessionMatcher::directory(const QString& path) {
    const auto found = directories_.constFind(path);
    if (found != directories_.cend())
        return *found;
    const QString normalized = normalizedDirectory(path);
    directories_.insert(path, normalized);
    return normalized;
}

bool HookSessionMatcher::takesHookEvents(AgentSession& session, const HookEvent& event) const {
    if (session.state() == SessionState::exited)
        return false;
    const AgentKindRow* row = agentRowTakenFor(agentKindFromRaw(context_.agentKindName(session)));
    if (!row || !row->hookEvents)
        return false;
    if (session.pid() <= 0)
        return true;
    if (!session.processEndSeenAt()) {
        // A process its parent has yet to collect has ended too.
        const auto record = ProcessTable::current().record(session.pid());
        if (record && !record->ended)
            return true;
        session.setProcessEndSeenAt(Clock::current().now());
    }
    // Its process has ended: what its agent stamped before then in its own
    // conversation is still its own (the Stop it wrote on its way out); a new
    // agent given its terminal has another conversation, and its events wait
    // for its own session.
    const auto conversation = conversations_.constFind(session.id());
    return conversation != conversations_.cend() && !event.claudeSessionID.isEmpty() &&
           conversation->compare(event.claudeSessionID, Qt::CaseInsensitive) == 0 &&
           event.ts.isValid() && event.ts < *session.processEndSeenAt();
}

void HookSessionMatcher::noteConversation(const QUuid& session, const QString& claudeSessionID) {
    if (claudeSessionID.isEmpty())
        return;
    // Sessions come and go for weeks: only live ones are kept.
    if (conversations_.size() > 4 * (context_.registry().sessions().size() + 16)) {
        QSet<QUuid> live;
        for (const SessionPtr& listed : context_.registry().sessions())
            live.insert(listed->id());
        conversations_.removeIf([&](const auto& entry) { return !live.contains(entry.key()); });
    }
    conversations_.insert(session, claudeSessionID);
}

QCoro::Task<HookSessionMatcher::SessionPtr> HookSessionMatcher::match(HookEvent event) {
    // Each session's process is looked up once per event.
    QList<SessionPtr> sessions = context_.registry().sessions();
    sessions.removeIf([&](const SessionPtr& session) { return !takesHookEvents(*session, event); });

    // A terminal names one session whatever its folder.
    const QString terminal = comparableTerminal(event.tty);
    if (!terminal.isEmpty()) {
        for (const SessionPtr& session : sessions) {
            if (comparableTerminal(session->tty()) == terminal)
                co_return session;
        }
    }

    // Within the folder only sessions known to run an agent: a reply typed
    // into a plain shell would run as a command.
    const QString folder = directory(event.cwd);
    QList<SessionPtr> candidates;
    if (!folder.isEmpty()) {
        for (const SessionPtr& session : sessions) {
            if (context_.hasRecordedAgent(*session) &&
                directory(session->workingDirectory()) == folder)
                candidates.append(session);
        }
    }
    if (candidates.size() == 1)
        co_return candidates.first();

    const QString wanted = event.claudeSessionID.toLower();
    if (!wanted.isEmpty()) {
        for (const SessionPtr& candidate : candidates) {
            auto asking = claudeSessionID(*candidate);
            const std::optional<QString> id = co_await asking;
            if (!context_.alive())
                co_return SessionPtr{};
            if (id && id->toLower() == wanted && context_.registered(candidate))
                co_return candidate;
        }
        for (const SessionPtr& candidate : candidates) {
            auto locating =
                context_.host().transcriptPath(candidate, rawValue(AgentKind::claudeCode));
            const std::optional<QString> path = co_await locating;
            if (!context_.alive())
                co_return SessionPtr{};
            if (path && QFileInfo(*path).completeBaseName().toLower() == wanted &&
                context_.registered(candidate))
                co_return candidate;
        }
    }

    for (const SessionPtr& candidate : candidates) {
        if (!context_.registered(candidate))
            continue;
        const auto record = context_.vantleSync().record(rawValue(AgentKind::claudeCode),
                                                         candidate->workingDirectory());
        if (record && record->sessionID && *record->sessionID == event.claudeSessionID)
            co_return candidate;
    }
    co_return SessionPtr{};
}

} // namespace vantle
