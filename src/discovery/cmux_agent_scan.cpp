#include "discovery/cmux_agent_scan.h"

#include "discovery/agent_kind.h"
#include "discovery/process_scanner.h"
#include "platform/process_table.h"

namespace vantle {

namespace {

QString lastComponent(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

ProcessCmuxAgentScan::ProcessCmuxAgentScan() : cache_(ttl, &ProcessCmuxAgentScan::scanNow) {}

std::optional<CmuxAgentScan::Agent> ProcessCmuxAgentScan::agent(const QString& surfaceID) {
    cache_.refreshInBackgroundIfStale();
    const auto found = cache_.cache().constFind(surfaceID.toUpper());
    if (found == cache_.cache().cend())
        return std::nullopt;
    return *found;
}

std::optional<QString> ProcessCmuxAgentScan::agentKind(const QStringList& arguments) {
    QStringList names;
    names.reserve(arguments.size());
    for (const QString& arg : arguments)
        names.append(lastComponent(arg));
    const QString joined = arguments.join(QLatin1Char(' '));
    // Besides its name, an agent may show by a sign in its arguments (Claude
    // Code's session flag, Codex's install path).
    for (const AgentKindRow* row : cmuxNamedAgents())
        if (names.contains(QLatin1String(row->command)) ||
            (row->cmuxSign && joined.contains(QLatin1String(row->cmuxSign))))
            return QString::fromLatin1(row->name);
    return std::nullopt;
}

std::optional<ProcessCmuxAgentScan::Cache>
ProcessCmuxAgentScan::scanNow(const ProcessTable& table) {
    QList<qint32> pids = table.allPids();
    if (pids.isEmpty())
        return std::nullopt;
    if (pids.size() > ProcessScanner::kMaxProcesses)
        pids.resize(ProcessScanner::kMaxProcesses);
    Cache cache;
    const QString variable = QStringLiteral("CMUX_SURFACE_ID");
    for (qint32 pid : std::as_const(pids)) {
        if (pid < 1)
            continue;
        // The kind first: most processes are no agent, and their
        // environments are then never read.
        const std::optional<QString> kind = agentKind(table.arguments(pid));
        if (!kind)
            continue;
        const std::optional<QString> surface = table.environmentVariable(pid, variable);
        if (!surface)
            continue;
        const QString key = surface->toUpper();
        if (auto held = cache.constFind(key); held != cache.cend() && held->pid < pid)
            continue; // the lowest pid of a surface wins, whatever the listing order
        cache.insert(key, Agent{*kind, pid, table.workingDirectory(pid)});
    }
    return cache;
}

} // namespace vantle
