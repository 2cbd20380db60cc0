#include "state/hooks/hook_bookkeeping.h"

#include "discovery/agent_session.h"
#include "runtime/clock.h"

#include <QFileInfo>

namespace vantle::HookBookkeeping {

QDateTime distantFuture() {
    static const QDateTime future(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
    return future;
}

void clearPromptTracking(SessionEngineState& state) {
    state.strongPromptSeen = false;
    state.promptGoneStreak = 0;
}

QCoro::Task<QDateTime> promptRaisedTime(const EngineContext& context,
                                        std::shared_ptr<AgentSession> session, QString kindName) {
    auto locating = context.host().transcriptPath(session, kindName);
    const std::optional<QString> path = co_await locating;
    if (path) {
        const QDateTime modified = QFileInfo(*path).lastModified();
        if (modified.isValid())
            co_return modified;
    }
    co_return Clock::current().now();
}

QString pushSessionID(const AgentSession& session) {
    return session.id().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace vantle::HookBookkeeping
