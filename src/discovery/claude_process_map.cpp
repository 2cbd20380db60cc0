#include "discovery/claude_process_map.h"

#include "discovery/agent_kind.h"
#include "discovery/agent_session.h"
#include "discovery/process_scanner.h"

#include <QRegularExpression>

#include <algorithm>

namespace vantle {

namespace {

const QRegularExpression& sessionIdPattern() {
    static const QRegularExpression pattern(QStringLiteral("--session-id[ =]([0-9a-fA-F-]{36})"));
    return pattern;
}

const QRegularExpression& surfacePattern() {
    static const QRegularExpression pattern(QStringLiteral("^([0-9A-Fa-f-]{36})"));
    return pattern;
}

const QRegularExpression& transcriptPattern() {
    static const QRegularExpression pattern(QStringLiteral("/([0-9a-fA-F-]{36})\\.jsonl"));
    return pattern;
}

// One qualifying process during a walk.
struct Candidate {
    qint32 pid = 0;
    QString sid;
    QString cwd;
    QSet<QString> resumes; // conversations named in its "--resume" transcript paths
    double start = 0;
};

std::optional<ClaudeProcessMap::Entry> pick(QList<Candidate> group) {
    std::sort(group.begin(), group.end(),
              [](const Candidate& a, const Candidate& b) { return a.pid < b.pid; });
    // One per conversation: the one started last (by whole seconds).
    QList<Candidate> kept;
    for (const Candidate& c : std::as_const(group)) {
        auto same = std::find_if(kept.begin(), kept.end(),
                                 [&](const Candidate& k) { return k.sid == c.sid; });
        if (same == kept.end())
            kept.append(c);
        else if (c.start > same->start)
            *same = c;
    }
    // A conversation that another process resumed under a new id is over.
    QList<Candidate> live;
    for (const Candidate& c : std::as_const(kept)) {
        const bool resumed = std::any_of(kept.cbegin(), kept.cend(), [&](const Candidate& o) {
            return o.sid != c.sid && o.resumes.contains(c.sid);
        });
        if (!resumed)
            live.append(c);
    }
    if (live.isEmpty())
        return std::nullopt;
    const Candidate* newest = &live.first();
    for (const Candidate& c : std::as_const(live))
        if (c.start > newest->start)
            newest = &c;
    return ClaudeProcessMap::Entry{newest->sid, newest->cwd};
}

} // namespace

ClaudeProcessMap::ClaudeProcessMap() : cache_(ttl, &ClaudeProcessMap::scanNow) {}

ClaudeProcessMap& ClaudeProcessMap::shared() {
    static ClaudeProcessMap instance;
    return instance;
}

QCoro::Task<std::optional<ClaudeProcessMap::Entry>> ClaudeProcessMap::entry(QString surfaceID) {
    const LifeGuard::Watch self = guard_.watch();
    co_await cache_.refreshIfStale();
    if (!self.alive())
        co_return std::nullopt;
    const auto found = cache_.cache().constFind(surfaceID.toUpper());
    if (found == cache_.cache().cend())
        co_return std::nullopt;
    co_return *found;
}

QCoro::Task<QSet<QString>> ClaudeProcessMap::claimedSessionIDs(QString excludingSurface) {
    const LifeGuard::Watch self = guard_.watch();
    co_await cache_.refreshIfStale();
    if (!self.alive())
        co_return {};
    const QString excluded = excludingSurface.toUpper();
    QSet<QString> ids;
    for (auto it = cache_.cache().cbegin(); it != cache_.cache().cend(); ++it)
        if (it.key() != excluded)
            ids.insert(it->sessionId.toLower());
    co_return ids;
}

QCoro::Task<ClaudeProcessMap::Cache> ClaudeProcessMap::snapshot() {
    const LifeGuard::Watch self = guard_.watch();
    co_await cache_.refreshIfStale();
    if (!self.alive())
        co_return {};
    co_return cache_.cache();
}

std::optional<ClaudeProcessMap::Cache> ClaudeProcessMap::scanNow(const ProcessTable& table) {
    QList<qint32> pids = table.allPids();
    if (pids.isEmpty())
        return std::nullopt;
    if (pids.size() > ProcessScanner::kMaxProcesses)
        pids.resize(ProcessScanner::kMaxProcesses);
    QHash<QString, QList<Candidate>> groups;
    const QString variable = QStringLiteral("CMUX_SURFACE_ID");
    for (qint32 pid : std::as_const(pids)) {
        if (pid < 1)
            continue;
        QString arguments = table.arguments(pid).join(QLatin1Char(' '));
        if (!arguments.contains(QLatin1String("--session-id")))
            continue;
        const std::optional<QString> surface = table.environmentVariable(pid, variable);
        if (!surface)
            continue;
        const std::optional<QString> sid = claudeSessionIDInArguments(arguments);
        const QRegularExpressionMatch surfaceMatch = surfacePattern().match(*surface);
        if (!sid || !surfaceMatch.hasMatch())
            continue;
        Candidate candidate;
        candidate.pid = pid;
        candidate.sid = sid->toLower();
        candidate.cwd = table.workingDirectory(pid);
        if (arguments.contains(QLatin1String("--resume"))) {
            auto matches = transcriptPattern().globalMatch(arguments);
            while (matches.hasNext())
                candidate.resumes.insert(matches.next().captured(1));
        }
        if (const auto started = table.startTime(pid))
            candidate.start = double(started->toSecsSinceEpoch());
        arguments.fill(QLatin1Char(' ')); // another process's arguments are not kept
        groups[surfaceMatch.captured(1).toUpper()].append(std::move(candidate));
    }
    Cache cache;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        if (auto entry = pick(*it))
            cache.insert(it.key(), *entry);
    return cache;
}

std::optional<QString> claudeSessionIDInArguments(const QString& arguments) {
    const QRegularExpressionMatch match = sessionIdPattern().match(arguments);
    if (!match.hasMatch() || match.capturedLength(1) == 0)
        return std::nullopt;
    return match.captured(1);
}

QCoro::Task<std::optional<QString>> claudeSessionID(const AgentSession& session,
                                                    ClaudeProcessMap& map) {
    if (isCmuxSurfaceKind(session.kind().kind())) {
        const std::optional<ClaudeProcessMap::Entry> entry =
            co_await map.entry(session.kind().surfaceID());
        if (!entry)
            co_return std::nullopt;
        co_return entry->sessionId;
    }
    if (session.pid() < 1)
        co_return std::nullopt;
    co_return claudeSessionIDInArguments(ProcessScanner::processArguments(session.pid()));
}

} // namespace vantle
