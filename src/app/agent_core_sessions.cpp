// What the core does when sessions come, end and go, and with the service events.
#include "app/agent_core.h"

#include <QFileInfo>

#include <cstdio>

namespace vantle {

std::shared_ptr<AgentSession>
AgentCore::findSession(const QUuid& id, const std::optional<QString>& stableKey) const {
    const auto& sessions = sessionRegistry_->sessions();
    for (const auto& session : sessions)
        if (session->id() == id)
            return session;
    if (!stableKey)
        return nullptr;
    // An ended session never takes a stale key's command.
    for (const auto& session : sessions)
        if (session->stableKey() == *stableKey && session->state() != SessionState::exited)
            return session;
    return nullptr;
}

QCoro::Task<void> AgentCore::broadcastSessionList() {
    QPointer<AgentCore> self(this);
    WireSessionList list;
    for (const auto& session : sessionRegistry_->sessions())
        if (session->state() != SessionState::exited)
            list.sessions.append(wireSession(*session, modelCatalog_.get(), cmuxAgentScan_.get()));
    auto sending = broadcast(list, QString(WireType::sessionList));
    co_await sending;
    if (!self)
        co_return;
    updateLiveActivity(list.sessions);
}

QString AgentCore::sessionFoundLine(const AgentSession& session) {
    return QStringLiteral("[scan] + ") + session.name() + QStringLiteral(" pid=") +
           QString::number(session.pid()) + QStringLiteral(" tty=") + session.tty() +
           QStringLiteral(" cwd=") + session.workingDirectory() + QStringLiteral(" kind=") +
           session.kind().rawValue();
}

void AgentCore::spawnSessionTask(
    std::shared_ptr<AgentSession> session,
    QCoro::Task<void> (AgentCore::*handler)(std::shared_ptr<AgentSession>)) {
    QPointer<AgentCore> self(this);
    post([self, session, handler] {
        if (self)
            (self.data()->*handler)(session);
    });
}

QCoro::Task<void> AgentCore::onSessionAdded(std::shared_ptr<AgentSession> session) {
    fileSystemWatcher_->watch(session->workingDirectory());
    WireSessionList update;
    update.sessions.append(wireSession(*session, modelCatalog_.get(), cmuxAgentScan_.get()));
    auto sending = broadcast(update, QString(WireType::sessionUpdate));
    co_await sending;
}

QCoro::Task<void> AgentCore::onSessionEndedAbnormally(std::shared_ptr<AgentSession> session) {
    sendStatePush(*session, QStringLiteral("ended"));
    auto listing = broadcastSessionList();
    co_await listing;
}

QCoro::Task<void> AgentCore::onSessionRemoved(std::shared_ptr<AgentSession> session) {
    const QUuid id = session->id();
    terminalManager_->removeSession(id);

    chatTailers_->stop(id);
    // The whole record goes, so a long-running agent does not grow.
    engineStates_.erase(id);
    QSet<QUuid> keep;
    for (const auto& other : sessionRegistry_->sessions())
        keep.insert(other->id());
    keep.remove(id);
    inputChain_.prune(keep);

    const QString folder = session->workingDirectory();
    for (const auto& other : sessionRegistry_->sessions())
        if (other != session && other->workingDirectory() == folder)
            co_return;
    fileSystemWatcher_->unwatch(folder);
}

QCoro::Task<void> AgentCore::onFileChange(FileChangeRecord record) {
    WireFileChanged change;
    change.changeID = record.id;
    change.path = record.path;
    change.relativePath = QFileInfo(record.path).fileName();
    change.kind = FileChangeRecord::kindName(record.kind);
    change.diff = record.diff;
    change.ts = record.detectedAt.toMSecsSinceEpoch() / 1000.0;
    auto sending = broadcast(change, QString(WireType::fileChanged));
    co_await sending;
}

QCoro::Task<void> AgentCore::onMetricsSample(AgentSystemMetrics sample) {
    auto sending = broadcast(wireMetrics(sample), QString(WireType::systemMetrics));
    co_await sending;
}

} // namespace vantle
