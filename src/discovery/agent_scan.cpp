#include "discovery/process_scanner.h"

#include "discovery/agent_kind.h"
#include "discovery/ptw_manifests.h"
#include "platform/pool_hop.h"
#include "platform/process_table.h"

#include <QHash>
#include <QQueue>
#include <QSet>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <array>

namespace vantle::ProcessScanner {

namespace {

const std::array<const char*, 6> kExcluded{"--bg-spare", "--bg-pty-host", "daemon run",
                                           "--bg-",      "--print",       "--output-format"};

QString lastComponent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The first agent of the table among the program names decides the kind.
std::optional<ProcessKind> agentKind(const QStringList& programs, const QString& cwd,
                                     const QString& argjoined) {
    for (const AgentKindRow& row : kAgentKinds)
        if (programs.contains(QLatin1String(row.command)))
            return agentProcessKind(row, cwd, argjoined);
    return std::nullopt;
}

QString displayWord(const ProcessKind& kind) {
    return kind.kind() == ProcessKind::Case::claudeCode ? QStringLiteral("Claude")
                                                        : kind.rawValue();
}

// The one agent of a terminal: the first in the foreground group, else the lowest pid.
const Candidate& chooseWinner(const ProcessTable& table, const QList<Candidate>& group) {
    qint32 foreground = -1;
    for (const Candidate& c : group) {
        if (auto rec = table.record(c.pid)) {
            foreground = rec->terminalForegroundGroup;
            break;
        }
    }
    if (foreground >= 1)
        for (const Candidate& c : group)
            if (c.pgid == foreground)
                return c;
    const Candidate* lowest = &group.first();
    for (const Candidate& c : group)
        if (c.pid < lowest->pid)
            lowest = &c;
    return *lowest;
}

} // namespace

namespace {

// The processes of pids[begin, end) that pass every filter, in list order.
QList<Candidate> collectCandidates(const ProcessTable& table, const QList<qint32>& pids,
                                   qsizetype begin, qsizetype end,
                                   const QMap<QString, QString>& manifests) {
    QList<Candidate> candidates;
    for (qsizetype i = begin; i < end; ++i) {
        const qint32 pid = pids[i];
        if (pid < 1)
            continue;
        // Argument tests first: they are all that most processes ever cost.
        const QStringList argv = table.arguments(pid);
        if (argv.isEmpty())
            continue;
        QStringList programs;
        programs.reserve(argv.size());
        for (const QString& arg : argv)
            programs.append(lastComponent(arg).toLower());
        if (programs.first() == QLatin1String("ptw"))
            continue;
        const QString argjoined = argv.join(QLatin1Char(' '));
        bool excluded = argv.contains(QLatin1String("-p"));
        for (const char* text : kExcluded)
            excluded = excluded || argjoined.contains(QLatin1String(text));
        if (excluded)
            continue;
        // Whether any agent name occurs at all; the kind itself needs the cwd.
        if (!agentKind(programs, QString(), argjoined))
            continue;

        const auto rec = table.record(pid);
        const QString tty = rec ? rec->terminal : QString();
        const bool hasManifest = !tty.isEmpty() && manifests.contains(tty);
        const auto surface = table.environmentVariable(pid, QStringLiteral("CMUX_SURFACE_ID"));
        // A cmux surface's agent is found through its surface, unless wrapped.
        if (surface && !hasManifest)
            continue;
        const QString cwd = table.workingDirectory(pid);
        if (cwd.isEmpty() || cwd == QLatin1String("/") ||
            cwd.startsWith(QLatin1String("/private/tmp/cc-daemon")))
            continue;
        if (tty.isEmpty())
            continue;

        Candidate candidate;
        candidate.pid = pid;
        candidate.pgid = rec ? rec->processGroup : -1;
        candidate.kind = *agentKind(programs, cwd, argjoined);
        candidate.cwd = cwd;
        candidate.tty = tty;
        candidate.argjoined = argjoined;
        candidate.cmuxSurface = surface;
        candidates.append(std::move(candidate));
    }
    return candidates;
}

// Reading every process's arguments is kernel-bound; on a large table the
// slices are read side by side and joined back in list order.
QList<Candidate> collectAllCandidates(const ProcessTable& table, const QList<qint32>& pids,
                                      const QMap<QString, QString>& manifests) {
    constexpr qsizetype kSliceMinimum = 256;
    const qsizetype slices =
        std::clamp<qsizetype>(std::min<qsizetype>(QThread::idealThreadCount(), 4), 1,
                              std::max<qsizetype>(1, pids.size() / kSliceMinimum));
    const qsizetype step = (pids.size() + slices - 1) / slices;
    QList<QFuture<QList<Candidate>>> others;
    for (qsizetype s = 1; s < slices; ++s)
        others.append(QtConcurrent::run(collectCandidates, std::cref(table), std::cref(pids),
                                        s * step, std::min(pids.size(), (s + 1) * step),
                                        std::cref(manifests)));
    QList<Candidate> all =
        collectCandidates(table, pids, 0, std::min(pids.size(), step), manifests);
    for (QFuture<QList<Candidate>>& future : others)
        all.append(future.result()); // a slice not yet started runs here
    return all;
}

} // namespace

QList<ProcessInfo> scanAgentProcessesNow(const ProcessTable& table) {
    QList<ProcessInfo> reports;
    QList<qint32> pids = table.allPids();
    if (pids.size() > ProcessScanner::kMaxProcesses)
        pids.resize(ProcessScanner::kMaxProcesses);
    if (pids.isEmpty())
        return reports;

    const QMap<QString, QString> manifests = readPtwManifests();
    QHash<QString, QList<Candidate>> groups;
    QStringList groupOrder;
    for (Candidate& candidate : collectAllCandidates(table, pids, manifests)) {
        auto group = groups.find(candidate.tty);
        if (group == groups.end()) {
            groupOrder.append(candidate.tty);
            group = groups.insert(candidate.tty, {});
        }
        group->append(std::move(candidate));
    }

    for (const QString& tty : groupOrder) {
        const Candidate& winner = chooseWinner(table, groups.value(tty));
        ProcessInfo info;
        info.pid = winner.pid;
        info.name =
            displayWord(winner.kind) + QStringLiteral(" \u00b7 ") + lastComponent(winner.cwd);
        info.cmdline = winner.argjoined;
        info.cwd = winner.cwd;
        info.kind = winner.kind;
        info.stableKey = QStringLiteral("agent:") + winner.kind.rawValue() + QLatin1Char(':') +
                         lastComponent(winner.tty) + QLatin1Char(':') + winner.cwd;
        info.agentHint = winner.kind.rawValue();
        info.tty = winner.tty;
        info.cmuxSurfaceID = winner.cmuxSurface;
        reports.append(std::move(info));
    }
    return reports;
}

QCoro::Task<QList<ProcessInfo>> scanAgentProcesses() {
    const ProcessTable* table = &ProcessTable::current();
    auto scanning = onPool([table] { return scanAgentProcessesNow(*table); });
    co_return co_await scanning;
}

std::optional<QString> agentHintInDescendants(qint32 pid) {
    if (pid < 1)
        return std::nullopt;
    const ProcessTable& table = ProcessTable::current();
    QList<qint32> pids = table.allPids();
    if (pids.size() > ProcessScanner::kMaxProcesses)
        pids.resize(ProcessScanner::kMaxProcesses);
    if (pids.isEmpty())
        return std::nullopt;
    QHash<qint32, QList<qint32>> children;
    for (qint32 p : pids) {
        if (p < 1)
            continue;
        if (auto rec = table.record(p); rec && rec->parent >= 1)
            children[rec->parent].append(p);
    }
    QQueue<qint32> queue;
    queue.enqueue(pid);
    QSet<qint32> visited;
    while (!queue.isEmpty()) {
        const qint32 current = queue.dequeue();
        if (visited.contains(current))
            continue;
        visited.insert(current);
        if (auto hint = agentHint(current))
            return hint;
        for (qint32 child : children.value(current))
            queue.enqueue(child);
    }
    return std::nullopt;
}

} // namespace vantle::ProcessScanner
