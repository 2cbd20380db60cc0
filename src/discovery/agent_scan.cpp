#include "discovery/process_scanner.h"

#include "discovery/agent_kind.h"
#include "discovery/host_traits.h"
#include "discovery/process_snapshot.h"
#include "discovery/ptw_manifests.h"
#include "runtime/pool_hop.h"
#include "platform/process_table.h"

#include <QHash>
#include <QQueue>
#include <QSet>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <mutex>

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
    const AgentKindRow* row = agentKindRow(kind.kind());
    return row ? QString::fromLatin1(row->scanWord) : kind.rawValue();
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

// What one run of a program showed of itself that stays as long as it runs:
// its arguments, and the environment it was started with.
struct RunFacts {
    bool read = false;   // the arguments were there (a program mid-exec shows none)
    bool passes = false; // an agent's name, and no argument that excludes it
    QStringList programs;
    QString argjoined;
    std::optional<QString> surface;
    bool heldForWrapper = false; // left to a later pass once, for its wrapper's manifest
};

// The runs' facts by pid, so that a scan reads the arguments and environment
// only of processes it has not seen before. A run is told by its pid, start,
// name and where its arguments lie; an entry of a pid not in the last listing
// goes. Kept for the table that outlives the passes (a pass's base); shared by
// the slices of a scan.
class RunFactsMemo {
public:
    struct Run {
        quint64 startTicks = 0;
        quint64 argumentsAt = 0;
        QString name;
        bool operator==(const Run&) const = default;
    };

    std::optional<RunFacts> find(const ProcessTable& table, qint32 pid, const Run& run) {
        std::lock_guard lock(mutex_);
        if (&table != table_)
            return std::nullopt;
        const auto kept = runs_.constFind(pid);
        if (kept == runs_.cend() || kept->first != run)
            return std::nullopt;
        return kept->second;
    }
    void store(const ProcessTable& table, qint32 pid, const Run& run, const RunFacts& facts) {
        // Without its start a reused pid could not be told.
        if (run.startTicks == 0 || !facts.read)
            return;
        std::lock_guard lock(mutex_);
        if (&table != table_) {
            runs_.clear();
            table_ = &table;
        }
        runs_.insert(pid, {run, facts});
    }
    // True the first time for a run it keeps, false after and for one it
    // cannot keep: a run is never held back more than once.
    bool holdOnce(const ProcessTable& table, qint32 pid, const Run& run) {
        std::lock_guard lock(mutex_);
        const auto kept = runs_.find(pid);
        if (&table != table_ || kept == runs_.end() ||
            kept->first != run || kept->second.heldForWrapper)
            return false;
        kept->second.heldForWrapper = true;
        return true;
    }
    std::optional<QString> arguments(const ProcessTable& table, qint32 pid) {
        std::lock_guard lock(mutex_);
        const auto kept = runs_.constFind(pid);
        if (&table != table_ || kept == runs_.cend() ||
            kept->second.argjoined.isEmpty())
            return std::nullopt;
        return kept->second.argjoined;
    }
    void keepOnly(const ProcessTable& table, const QList<qint32>& listed) {
        std::lock_guard lock(mutex_);
        if (&table != table_)
            return;
        const QSet<qint32> live(listed.cbegin(), listed.cend());
        runs_.removeIf([&](const auto& entry) { return !live.contains(entry.key()); });
    }

private:
    std::mutex mutex_;
    const ProcessTable* table_ = nullptr;
    QHash<qint32, std::pair<Run, RunFacts>> runs_;
};

RunFactsMemo& runFactsMemo() {
    static RunFactsMemo memo;
    return memo;
}

RunFacts readRunFacts(const ProcessTable& table, qint32 pid) {
    RunFacts facts;
    const QStringList argv = table.arguments(pid);
    if (argv.isEmpty())
        return facts;
    facts.read = true;
    facts.programs.reserve(argv.size());
    for (const QString& arg : argv)
        facts.programs.append(lastComponent(arg).toLower());
    if (isAgentWrapper(facts.programs.first()))
        return facts;
    facts.argjoined = argv.join(QLatin1Char(' '));
    bool excluded = argv.contains(QLatin1String("-p"));
    for (const char* text : kExcluded)
        excluded = excluded || facts.argjoined.contains(QLatin1String(text));
    // Whether any agent name occurs at all; the kind itself needs the cwd.
    facts.passes = !excluded && agentKind(facts.programs, QString(), facts.argjoined);
    if (facts.passes)
        facts.surface = table.environmentVariable(pid, QStringLiteral("CMUX_SURFACE_ID"));
    return facts;
}

// A fork that has not run exec yet shows its parent's name and the place of
// its parent's arguments (each exec places them anew).
bool isForkOfParent(const ProcessTable& table, const ProcessRecord& record) {
    if (record.parent < 1 || record.argumentsAt == 0)
        return false;
    const std::optional<ProcessRecord> parent = table.record(record.parent);
    return parent && parent->commandName == record.commandName &&
           parent->argumentsAt == record.argumentsAt;
}

// Whether ptw runs the process, as its parent or a little further up.
bool underWrapper(const ProcessTable& table, const ProcessRecord& record) {
    constexpr int kDepth = 4;
    qint32 parent = record.parent;
    for (int depth = 0; depth < kDepth && parent > 1; ++depth) {
        const std::optional<ProcessRecord> up = table.record(parent);
        if (!up)
            return false;
        if (isAgentWrapper(up->commandName))
            return true;
        parent = up->parent;
    }
    return false;
}

// Whether an agent with no manifest waits a pass for its wrapper's: once per run.
bool waitsForWrapper(const ProcessSnapshot& pass, qint32 pid) {
    const std::optional<ProcessRecord> rec = pass.record(pid);
    if (!rec || !underWrapper(pass, *rec))
        return false;
    return runFactsMemo().holdOnce(pass.base(), pid,
                                   {rec->startTicks, rec->argumentsAt, rec->commandName});
}

bool isSameRun(const std::optional<ProcessRecord>& now, const RunFactsMemo::Run& run) {
    return now && RunFactsMemo::Run{now->startTicks, now->argumentsAt, now->commandName} == run;
}

// The processes of pids[begin, end) that pass every filter, in list order.
QList<Candidate> collectCandidates(const ProcessSnapshot& pass, const QList<qint32>& pids,
                                   qsizetype begin, qsizetype end,
                                   const QMap<QString, QString>& manifests) {
    const ProcessTable& table = pass;
    QList<Candidate> candidates;
    RunFactsMemo& memo = runFactsMemo();
    for (qsizetype i = begin; i < end; ++i) {
        const qint32 pid = pids[i];
        if (pid < 1)
            continue;
        // One record read is all that a process seen before costs.
        const auto rec = table.record(pid);
        if (!rec || rec->terminal.isEmpty())
            continue;
        const RunFactsMemo::Run run{rec->startTicks, rec->argumentsAt, rec->commandName};
        std::optional<RunFacts> known = memo.find(pass.base(), pid, run);
        if (!known) {
            known = readRunFacts(table, pid);
            // The record is the pass's, read earlier. A wrapper's child read
            // between its fork and its exec shows the agent's arguments now
            // beside the wrapper's terminal: left to the next pass.
            if (known->passes && isForkOfParent(table, *rec) &&
                !isSameRun(pass.base().record(pid), run))
                continue;
            memo.store(pass.base(), pid, run, *known);
        }
        const RunFacts& facts = *known;
        if (!facts.passes)
            continue;

        const QString& tty = rec->terminal;
        const bool hasManifest = manifests.contains(tty);
        // A cmux surface's agent is found through its surface, unless wrapped.
        if (facts.surface && !hasManifest)
            continue;
        const QString cwd = table.workingDirectory(pid);
        if (cwd.isEmpty() || cwd == QLatin1String("/") ||
            cwd.startsWith(QLatin1String("/private/tmp/cc-daemon")))
            continue;

        Candidate candidate;
        candidate.pid = pid;
        candidate.pgid = rec->processGroup;
        candidate.kind = *agentKind(facts.programs, cwd, facts.argjoined);
        candidate.cwd = cwd;
        candidate.tty = tty;
        candidate.argjoined = facts.argjoined;
        candidate.cmuxSurface = facts.surface;
        candidates.append(std::move(candidate));
    }
    return candidates;
}

// Reading every process's arguments is kernel-bound; on a large table the
// slices are read side by side and joined back in list order.
QList<Candidate> collectAllCandidates(const ProcessSnapshot& pass, const QList<qint32>& pids,
                                      const QMap<QString, QString>& manifests) {
    constexpr qsizetype kSliceMinimum = 256;
    const qsizetype slices =
        std::clamp<qsizetype>(std::min<qsizetype>(QThread::idealThreadCount(), 4), 1,
                              std::max<qsizetype>(1, pids.size() / kSliceMinimum));
    const qsizetype step = (pids.size() + slices - 1) / slices;
    QList<QFuture<QList<Candidate>>> others;
    for (qsizetype s = 1; s < slices; ++s)
        others.append(QtConcurrent::run(collectCandidates, std::cref(pass), std::cref(pids),
                                        s * step, std::min(pids.size(), (s + 1) * step),
                                        std::cref(manifests)));
    QList<Candidate> all =
        collectCandidates(pass, pids, 0, std::min(pids.size(), step), manifests);
    for (QFuture<QList<Candidate>>& future : others)
        all.append(future.result()); // a slice not yet started runs here
    return all;
}

} // namespace

QList<ProcessInfo> scanAgentProcessesNow(const ProcessSnapshot& pass) {
    const ProcessTable& table = pass;
    QList<ProcessInfo> reports;
    QList<qint32> pids = table.allPids();
    if (pids.size() > ProcessScanner::kMaxProcesses)
        pids.resize(ProcessScanner::kMaxProcesses);
    if (pids.isEmpty())
        return reports;

    const QMap<QString, QString> manifests = readPtwManifests(pass);
    runFactsMemo().keepOnly(pass.base(), pids);
    QHash<QString, QList<Candidate>> groups;
    QStringList groupOrder;
    for (Candidate& candidate : collectAllCandidates(pass, pids, manifests)) {
        // The wrapper writes its manifest just after its command's exec: an
        // agent seen in between waits a pass, so that it is first listed with
        // the wrapper's mirror and not read from the pane around the wrapper.
        // Asked after the slices: the walk up reads records of other slices.
        if (!manifests.contains(candidate.tty) && waitsForWrapper(pass, candidate.pid))
            continue;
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

std::optional<QString> scannedArguments(qint32 pid) {
    return runFactsMemo().arguments(ProcessTable::current(), pid);
}

QCoro::Task<QList<ProcessInfo>> scanAgentProcesses() {
    const ProcessTable* table = &ProcessTable::current();
    auto scanning = onPool([table] { return scanAgentProcessesNow(ProcessSnapshot(*table)); });
    co_return co_await scanning;
}

QCoro::Task<QList<ProcessInfo>> scanAgentProcesses(std::shared_ptr<const ProcessSnapshot> pass) {
    auto scanning = onPool([pass] { return scanAgentProcessesNow(*pass); });
    co_return co_await scanning;
}

namespace {

// Each process's children, over the first processes of the table.
QHash<qint32, QList<qint32>> childrenByParent(const ProcessTable& table) {
    QList<qint32> pids = table.allPids();
    if (pids.size() > ProcessScanner::kMaxProcesses)
        pids.resize(ProcessScanner::kMaxProcesses);
    QHash<qint32, QList<qint32>> children;
    for (qint32 p : pids) {
        if (p < 1)
            continue;
        if (auto rec = table.record(p); rec && rec->parent >= 1)
            children[rec->parent].append(p);
    }
    return children;
}

// Breadth first from `pid`: the hint of the nearest process that has one.
std::optional<QString> firstAgentBelow(const ProcessTable& table, qint32 pid,
                                       const QHash<qint32, QList<qint32>>& children) {
    QQueue<qint32> queue;
    queue.enqueue(pid);
    QSet<qint32> visited;
    while (!queue.isEmpty()) {
        const qint32 current = queue.dequeue();
        if (visited.contains(current))
            continue;
        visited.insert(current);
        if (auto hint = agentHint(table, current))
            return hint;
        for (qint32 child : children.value(current))
            queue.enqueue(child);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> agentHintInDescendants(qint32 pid) {
    if (pid < 1)
        return std::nullopt;
    const ProcessTable& table = ProcessTable::current();
    const QHash<qint32, QList<qint32>> children = childrenByParent(table);
    if (children.isEmpty())
        return std::nullopt;
    return firstAgentBelow(table, pid, children);
}

QHash<QString, QString> agentHintsInPanes(const QList<ProcessInfo>& panes,
                                          const ProcessTable& table) {
    QHash<QString, QString> hints;
    if (panes.isEmpty())
        return hints;
    // One walk of the table for every pane.
    const QHash<qint32, QList<qint32>> children = childrenByParent(table);
    if (children.isEmpty())
        return hints;
    for (const ProcessInfo& pane : panes)
        if (pane.pid >= 1)
            if (std::optional<QString> hint = firstAgentBelow(table, pane.pid, children))
                hints.insert(pane.stableKey, *hint);
    return hints;
}

} // namespace vantle::ProcessScanner
