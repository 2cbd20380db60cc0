// What the core does when sessions come, end and go, and with the service events.
#include "app/agent_core.h"

#include "app/agent_core_options.h"
#include "app/core_log.h"
#include "discovery/session_registry.h"
#include "phone/outbox.h"
#include "phone/phone_units.h"
#include "phone/wire_session.h"
#include "protocol/wire_agent_state.h"
#include "protocol/wire_file_changed.h"
#include "protocol/wire_message_types.h"
#include "services/file_system_watcher.h"
#include "services/system_monitor.h"
#include "state/session_engine_state.h"
#include "terminals/input_chain.h"
#include "terminals/input_delivery.h"
#include "terminals/output_forwarding.h"
#include "terminals/terminal_manager.h"
#include "transcripts/chat_tailers.h"

#include <QFileInfo>

#include <cstdio>

namespace vantle {

QString AgentCore::sessionFoundLine(const AgentSession& session) {
    return QStringLiteral("[scan] + ") + session.name() + QStringLiteral(" pid=") +
           QString::number(session.pid()) + QStringLiteral(" tty=") + session.tty() +
           QStringLiteral(" cwd=") + session.workingDirectory() + QStringLiteral(" kind=") +
           session.kind().rawValue();
}

void AgentCore::postSessionEvent(std::shared_ptr<AgentSession> session,
                                 void (AgentCore::*handler)(std::shared_ptr<AgentSession>)) {
    QPointer<AgentCore> self(this);
    post([self, session, handler] {
        if (self)
            (self.data()->*handler)(session);
    });
}

void AgentCore::onSessionAdded(std::shared_ptr<AgentSession> session) {
    parts_->fileSystemWatcher->watch(session->workingDirectory());
    WireSessionList update;
    update.sessions.append(
        wireSession(*session, parts_->modelCatalog.get(), parts_->cmuxAgentScan.get()));
    outbox_->broadcast(update, QString(WireType::sessionUpdate));
}

void AgentCore::onSessionEndedAbnormally(std::shared_ptr<AgentSession> session) {
    phone_->pushes.sendStatePush(*session, QStringLiteral("ended"));
    phone_->snapshot.broadcastSessionList();
}

void AgentCore::onSessionRemoved(std::shared_ptr<AgentSession> session) {
    const QUuid id = session->id();
    terminalManager_->removeSession(id);

    parts_->chatTailers->stop(id);
    // The whole record goes, so a long-running agent does not grow.
    engineStates_->erase(id);
    outbox_->forgetSession(id);
    QSet<QUuid> keep;
    for (const auto& other : sessionRegistry_->sessions())
        keep.insert(other->id());
    keep.remove(id);
    inputChain_->prune(keep);
    inputDelivery_->forgetSession(*session);

    const QString folder = session->workingDirectory();
    for (const auto& other : sessionRegistry_->sessions())
        if (other != session && other->workingDirectory() == folder)
            return;
    parts_->fileSystemWatcher->unwatch(folder);
}

void AgentCore::onFileChange(const FileChangeRecord& record) {
    WireFileChanged change;
    change.changeID = record.id;
    change.path = record.path;
    change.relativePath = QFileInfo(record.path).fileName();
    change.kind = FileChangeRecord::kindName(record.kind);
    change.diff = record.diff;
    change.ts = record.detectedAt.toMSecsSinceEpoch() / 1000.0;
    outbox_->broadcast(change, QString(WireType::fileChanged));
}

void AgentCore::onMetricsSample(const AgentSystemMetrics& sample) {
    outbox_->broadcast(wireMetrics(sample), QString(WireType::systemMetrics));
}

void AgentCore::applyNativeState(WireAgentState state) {
    if (const auto found = sessionRegistry_->session(state.sessionID)) {
        const SessionState previous = found->state();
        if (const auto next = sessionStateFromRaw(state.state))
            found->setState(*next);
        else
            qCDebug(lcCore) << "a native session's state of unknown name was not applied";
        const QDateTime now = Clock::current().now();
        const bool wasWorking = previous == SessionState::running ||
                                previous == SessionState::thinking ||
                                previous == SessionState::editing;
        if (state.state == rawValue(SessionState::idle) && wasWorking) {
            found->setCompletedAt(now);
            found->setEndedAbnormally(false);
        }
        if (state.state == rawValue(SessionState::failed))
            found->setEndedAbnormally(true);
        found->setLastActivityAt(now);
        state.completedAt =
            found->completedAt()
                ? std::optional<double>(found->completedAt()->toMSecsSinceEpoch() / 1000.0)
                : std::nullopt;
    }
    outbox_->broadcast(state, QString(WireType::agentState));
}

} // namespace vantle
