#include "discovery/cmux_surfaces.h"

#include "discovery/process_scanner.h"
#include "discovery/status_glyphs.h"
#include "discovery/terminal_emulators.h"

namespace vantle {

CmuxSurfaceScanner::CmuxSurfaceScanner(std::shared_ptr<CmuxListing> client,
                                       std::shared_ptr<CmuxAgentScan> agents)
    : client_(std::move(client)), agents_(std::move(agents)) {}

bool CmuxSurfaceScanner::accessDenied() const {
    return client_->accessDenied();
}

QCoro::Task<SourceScan> CmuxSurfaceScanner::scan() {
    SourceScan result;
    // Both kept while the scan waits.
    const std::shared_ptr<CmuxListing> client = client_;
    const std::shared_ptr<CmuxAgentScan> agents = agents_;
    if (!client->socketExists())
        co_return result;
    const QList<CmuxWorkspace> workspaces = co_await client->listWorkspaces();
    for (const CmuxWorkspace& workspace : workspaces) {
        const QStringList surfaces = co_await client->listSurfaces(workspace.uuid);
        if (surfaces.isEmpty())
            continue;
        co_await agents->refreshIfStale();
        QString chosen = surfaces.first();
        std::optional<CmuxAgentScan::Agent> agent;
        for (const QString& surface : surfaces) {
            agent = agents->agent(surface);
            if (agent) {
                chosen = surface;
                break;
            }
        }
        const bool plainShell = !agent && stripStatusGlyphs(workspace.name) == workspace.name &&
                                !ProcessScanner::hasStatusGlyph(workspace.name);
        ProcessInfo info;
        info.cmdline = QStringLiteral("cmux ") + workspace.uuid + QLatin1Char(' ') + chosen;
        info.stableKey = QStringLiteral("cmux:") + workspace.uuid + QLatin1Char(':') + chosen;
        if (plainShell) {
            info.name = QStringLiteral("Shell \u00b7 ") + workspace.name;
            info.cwd = ProcessScanner::expandPath(workspace.name);
            info.kind = ProcessKind::shell(
                TerminalEmulators::terminalAppName(TerminalEmulators::TerminalApp::cmux));
        } else {
            info.pid = agent ? agent->pid : 0;
            info.name = workspace.name;
            info.cwd = agent && !agent->workingDirectory.isEmpty()
                           ? agent->workingDirectory
                           : ProcessScanner::expandPath(workspace.name);
            info.kind = ProcessKind::cmux(workspace.uuid, chosen);
            if (agent)
                info.agentHint = agent->kindName;
        }
        result.reports.append(std::move(info));
    }
    co_return result;
}

} // namespace vantle
