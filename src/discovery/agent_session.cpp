#include "discovery/agent_session.h"

#include "discovery/agent_kind.h"
#include "platform/command_runner.h"
#include "platform/file_stamp.h"
#include "runtime/clock.h"
#include "runtime/detached_tasks.h"
#include "runtime/pool_hop.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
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

const HostTraits* surfaceHostTraits(const AgentSession& session) {
    return session.cmuxSurfaceID() ? &hostTraits(TerminalHost::Case::cmux) : nullptr;
}

bool AgentSession::controllable() const {
    if (isNativeAdapter_ || isCmuxSurfaceKind(kind_.kind()))
        return true;
    return host_ && hostTraits(host_->kind()).takesInput;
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

// What HEAD a folder's git answers come from: the repository's HEAD file as
// stat tells it, or that no ".git" lies on the way up (an empty path).
struct GitHeadStamp {
    QString gitEntry;
    std::optional<FileStamp> head;
    bool operator==(const GitHeadStamp&) const = default;
};

// None when a ".git" is there but its HEAD cannot be stamped (a linked
// worktree's ".git" file): its answers are not kept.
std::optional<GitHeadStamp> gitHeadStamp(const QString& folder) {
    QString dir = QDir::cleanPath(folder);
    while (!dir.isEmpty()) {
        const QString entry = dir == QLatin1String("/") ? QStringLiteral("/.git") : dir + "/.git";
        if (fileStamp(entry)) {
            std::optional<FileStamp> head = fileStamp(entry + "/HEAD");
            if (!head)
                return std::nullopt;
            return GitHeadStamp{entry, head};
        }
        if (dir == QLatin1String("/"))
            break;
        dir = QFileInfo(dir).path();
    }
    return GitHeadStamp{};
}

struct GitFolderFacts {
    GitHeadStamp stamp;
    std::optional<QString> branch;
    std::optional<QString> repo;
};

// Git's answers per folder, kept while its HEAD stands: sessions that come
// and go in the same folders ask git once. Main thread.
QHash<QString, GitFolderFacts>& gitFacts() {
    static QHash<QString, GitFolderFacts> facts;
    return facts;
}
constexpr qsizetype kGitFactsKept = 512;

QCoro::Task<void> lookUpGit(QPointer<AgentSession> session) {
    if (!session || session->workingDirectory() == "/")
        co_return;
    const QString cwd = session->workingDirectory();
    auto stamping = onPool([cwd] { return gitHeadStamp(cwd); });
    const std::optional<GitHeadStamp> stamp = co_await stamping;
    if (!session)
        co_return;
    // No ".git" on the way up: git could only fail (unless told where to look).
    if (stamp && stamp->gitEntry.isEmpty() && !qEnvironmentVariableIsSet("GIT_DIR"))
        co_return;
    if (const auto known = gitFacts().constFind(cwd);
        stamp && known != gitFacts().cend() && known->stamp == *stamp) {
        if (known->branch)
            session->setGitBranch(known->branch);
        if (known->repo)
            session->setGitRepo(known->repo);
        co_return;
    }
    const QString git = QStringLiteral("/usr/bin/git");
    const QStringList branchArgs{"rev-parse", "--abbrev-ref", "HEAD"};
    const CommandResult branch = co_await runCommand(git, branchArgs, cwd);
    if (!session)
        co_return;
    GitFolderFacts facts;
    if (branch.ok) {
        facts.branch = branch.output.trimmed();
        session->setGitBranch(facts.branch);
    }
    const QStringList topArgs{"rev-parse", "--show-toplevel"};
    const CommandResult top = co_await runCommand(git, topArgs, cwd);
    if (!session)
        co_return;
    if (top.ok) {
        facts.repo = QFileInfo(QDir::cleanPath(top.output.trimmed())).fileName();
        session->setGitRepo(facts.repo);
    }
    // A repository without a commit yet has no branch to tell: asked again.
    if (!stamp || (stamp->head && !branch.ok) || top.timedOut || branch.timedOut)
        co_return;
    if (gitFacts().size() >= kGitFactsKept)
        gitFacts().clear();
    facts.stamp = *stamp;
    gitFacts().insert(cwd, std::move(facts));
}

} // namespace

void AgentSession::refreshGit() {
    // Started from the event loop so that the constructor finishes first.
    QPointer<AgentSession> self(this);
    QMetaObject::invokeMethod(
        this, [self] { DetachedTasks::start(lookUpGit(self)); }, Qt::QueuedConnection);
}

} // namespace vantle
