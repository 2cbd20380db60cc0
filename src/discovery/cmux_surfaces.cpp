#include "discovery/cmux_surfaces.h"

#include "discovery/process_scanner.h"
#include "discovery/status_glyphs.h"

namespace vantle {

CmuxSurfaceScanner::CmuxSurfaceScanner(std::shared_ptr<CmuxListing> client, CmuxAgentScan& agents)
    : client_(std::move(client)), agents_(agents) {}

bool CmuxSurfaceScanner::accessDenied() const {
    return client_->accessDenied();
}

QCoro::Task<SourceScan> CmuxSurfaceScanner::scan() {
    SourceScan result;
    const std::shared_ptr<CmuxListing> client = client_; // kept while the scan waits
    if (!client->socketExists())
        co_return result;
    const QList<CmuxWorkspace> workspaces = co_await client->listWorkspaces();
    for (const CmuxWorkspace& workspace : workspaces) {
        const QStringList surfaces = co_await client->listSurfaces(workspace.uuid);
        if (surfaces.isEmpty())
            continue;
        co_await agents_.refreshIfStale();
        QString chosen = surfaces.first();
        std::optional<CmuxAgentScan::SurfaceAgent> agent;
        for (const QString& surface : surfaces) {
            agent = agents_.agent(surface);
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
            info.kind = ProcessKind::shell(QStringLiteral("cmux"));
        } else {
            info.pid = agent ? agent->pid : 0;
            info.name = workspace.name;
            info.cwd = agent && !agent->cwd.isEmpty() ? agent->cwd
                                                      : ProcessScanner::expandPath(workspace.name);
            info.kind = ProcessKind::cmux(workspace.uuid, chosen);
            if (agent)
                info.agentHint = agent->kind;
        }
        result.reports.append(std::move(info));
    }
    co_return result;
}

} // namespace vantle
