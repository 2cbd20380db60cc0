#pragma once

#include "state/engine_context.h"
#include "state/hook_event_source.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QUuid>

#include <memory>

namespace vantle {

class AgentSession;

// A directory as it is compared: links resolved, "." and ".." removed, no
// trailing slash. A directory that does not exist is only cleaned. Empty
// stays empty.
QString normalizedDirectory(const QString& path);
// A terminal as it is compared: the device path without "/dev/" ("pts/3").
QString comparableTerminal(const QString& tty);

// Finds the session a hook event belongs to: by its terminal first, then among
// the sessions of its folder, never by guessing between look-alikes.
class HookSessionMatcher {
public:
    using SessionPtr = std::shared_ptr<AgentSession>;

    explicit HookSessionMatcher(const EngineContext& context) : context_(context) {}

    // Forgets the directories normalised so far; folders may have changed
    // since the previous pass.
    void beginPass() { directories_.clear(); }
    // The matching session, still registered when this returns; null when none.
    QCoro::Task<SessionPtr> match(HookEvent event);
    // An event of the agent's conversation `claudeSessionID` went to the
    // session: once its process has ended, only that conversation's earlier
    // events are still its own.
    void noteConversation(const QUuid& session, const QString& claudeSessionID);

private:
    QString directory(const QString& path);
    bool takesHookEvents(AgentSession& session, const HookEvent& event) const;

    const EngineContext& context_;
    QHash<QString, QString> directories_;
    QHash<QUuid, QString> conversations_;
};

} // namespace vantle
