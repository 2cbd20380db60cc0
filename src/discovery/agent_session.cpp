#include "discovery/agent_session.h"

#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/detached_tasks.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace vantle {

QDateTime AgentSession::distantPast() {
    static const QDateTime past = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    return past;
}

AgentSession::AgentSession(const ProcessInfo& info, bool startGit)
    : id_(QUuid::createUuid()), stableKey_(info.stableKey) {
    const QDateTime now = Clock::current().now();
    startedAt_ = now;
    lastActivityAt_ = now;
    lastTitleResolveAt_ = distantPast();
    lastModelTry_ = distantPast();
    pid_ = info.pid;
    name_ = info.name;
    kind_ = info.kind;
    workingDirectory_ = info.cwd;
    tty_ = info.tty;
    host_ = info.host;
    cmuxSurfaceID_ = info.cmuxSurfaceID;
    detectedAgentKind_ = info.agentHint;
    if (startGit)
        refreshGit();
}

void AgentSession::update(const ProcessInfo& info) {
    if (pid_ != info.pid) {
        // A new process now carries the key: what was learnt of the old one goes.
        processEndSeenAt_.reset();
        setLastTitleResolveAt(distantPast());
        setResolvedModel(std::nullopt);
        setStartedAt(Clock::current().now());
    }
    setPid(info.pid);
    setName(info.name);
    setTty(info.tty);
    if (info.host)
        setHost(info.host);
    if (info.cmuxSurfaceID)
        setCmuxSurfaceID(info.cmuxSurfaceID);
    if (info.agentHint)
        setDetectedAgentKind(info.agentHint);
}

bool AgentSession::controllable() const {
    if (isNativeAdapter_ || kind_.kind() == ProcessKind::Case::cmux)
        return true;
    return host_ && host_->kind() != TerminalHost::Case::ttyOnly;
}

void AgentSession::setState(SessionState state) {
    if (state_ == state)
        return;
    state_ = state;
    emit changed(Field::state);
    const QDateTime now = Clock::current().now();
    setLastActivityAt(now);
    setStateEnteredAt(now);
    if (isWorkState(state))
        setHadWorkInFlight(true);
}

void AgentSession::setCompletedAt(const std::optional<QDateTime>& completedAt) {
    if (completedAt_ != completedAt) {
        completedAt_ = completedAt;
        emit changed(Field::completedAt);
    }
    if (completedAt_)
        setHadWorkInFlight(false);
}

namespace {

QCoro::Task<void> lookUpGit(QPointer<AgentSession> session) {
    if (!session || session->workingDirectory() == "/")
        co_return;
    const QString cwd = session->workingDirectory();
    const QString git = QStringLiteral("/usr/bin/git");
    const QStringList branchArgs{"rev-parse", "--abbrev-ref", "HEAD"};
    const CommandResult branch = co_await runCommand(git, branchArgs, cwd);
    if (!session)
        co_return;
    if (branch.ok)
        session->setGitBranch(branch.output.trimmed());
    const QStringList topArgs{"rev-parse", "--show-toplevel"};
    const CommandResult top = co_await runCommand(git, topArgs, cwd);
    if (!session)
        co_return;
    if (top.ok)
        session->setGitRepo(QFileInfo(QDir::cleanPath(top.output.trimmed())).fileName());
}

} // namespace

void AgentSession::refreshGit() {
    // Started from the event loop so that the constructor finishes first.
    QPointer<AgentSession> self(this);
    QMetaObject::invokeMethod(
        this, [self] { DetachedTasks::start(lookUpGit(self)); }, Qt::QueuedConnection);
}

} // namespace vantle
