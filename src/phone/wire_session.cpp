#include "phone/wire_session.h"

#include "discovery/agent_kind.h"
#include "discovery/agent_session.h"
#include "discovery/cmux_agent_scan.h"
#include "discovery/model_catalog.h"
#include "services/system_monitor.h"

namespace vantle {

namespace {

double secondsSince1970(const QDateTime& time) {
    return time.toMSecsSinceEpoch() / 1000.0;
}

WireSession::KindParams kindParams(const ProcessKind& kind) {
    WireSession::KindParams params;
    switch (kindRoad(kind.kind())) {
    case KindRoad::agent: {
        const AgentKindRow& row = *agentKindRow(kind.kind());
        if (row.defaultModel)
            params.model = kind.model();
        if (row.carriesWorkspace)
            params.workspace = kind.workspace();
        break;
    }
    case KindRoad::tmux: params.sessionName = kind.sessionName(); break;
    case KindRoad::cmux:
        params.workspace = kind.workspaceID();
        params.sessionName = kind.surfaceID();
        break;
    case KindRoad::shell: params.binary = kind.binary(); break;
    case KindRoad::terminal:
        params.sessionName = kind.tty();
        params.binary = kind.appName();
        break;
    case KindRoad::unknown: break;
    }
    return params;
}

std::optional<QString> detectedAgent(const AgentSession& session, CmuxAgentScan& cmuxScan) {
    switch (kindRoad(session.kind().kind())) {
    case KindRoad::tmux:
        // Found by the last pass: the list is built on the main thread, and
        // a walk of the process table per pane and list grew with both.
        if (session.pid() <= 0)
            return std::nullopt;
        return session.paneAgentHint();
    case KindRoad::cmux:
        if (const auto agent = cmuxScan.agent(session.kind().surfaceID()))
            return agent->kindName;
        return rawValue(kCmuxSurfaceAgent);
    case KindRoad::agent:
    case KindRoad::shell:
    case KindRoad::terminal:
    case KindRoad::unknown: break;
    }
    return std::nullopt;
}

} // namespace

WireSession wireSession(const AgentSession& session, const ModelCatalog* catalog,
                        CmuxAgentScan* cmuxScan) {
    NullModelCatalog noCatalog;
    NullCmuxAgentScan noScan;
    if (!catalog)
        catalog = &noCatalog;
    if (!cmuxScan)
        cmuxScan = &noScan;
    WireSession wire;
    wire.id = session.id();
    wire.pid = session.pid();
    wire.kind = session.kind().rawValue();
    wire.kindParams = kindParams(session.kind());
    wire.state = session.state() == SessionState::exited && session.endedAbnormally()
                     ? QStringLiteral("ended")
                     : rawValue(session.state());
    wire.displayName = session.displayTitle();
    wire.workingDirectory = session.workingDirectory();
    wire.gitBranch = session.gitBranch();
    wire.gitRepo = session.gitRepo();
    wire.startedAt = secondsSince1970(session.startedAt());
    wire.lastActivityAt = secondsSince1970(session.lastActivityAt());
    wire.detectedAgent = detectedAgent(session, *cmuxScan);
    wire.availableModels = wire.detectedAgent ? catalog->availableModels(*wire.detectedAgent)
                                              : catalog->availableModels(session.kind());
    wire.stableKey = session.stableKey();
    wire.model = session.resolvedModel();
    wire.mode = session.currentMode();
    wire.controllable = session.controllable();
    wire.isNative = session.isNativeAdapter();
    wire.preview = session.resolvedPreview();
    if (session.completedAt())
        wire.completedAt = secondsSince1970(*session.completedAt());
    if (session.stateEnteredAt())
        wire.stateEnteredAt = secondsSince1970(*session.stateEnteredAt());
    return wire;
}

WireSystemMetrics wireMetrics(const AgentSystemMetrics& sample) {
    constexpr double kGB = 1024.0 * 1024.0 * 1024.0;
    constexpr double kMB = 1024.0 * 1024.0;
    WireSystemMetrics metrics;
    metrics.cpuPercent = sample.cpu.totalPercent;
    metrics.memoryUsedGB = double(sample.memory.usedBytes) / kGB;
    metrics.memoryTotalGB = double(sample.memory.totalBytes) / kGB;
    metrics.diskReadMBs = double(sample.disk.readBytesPerSec) / kMB;
    metrics.diskWriteMBs = double(sample.disk.writeBytesPerSec) / kMB;
    metrics.networkInMBs = double(sample.network.inBytesPerSec) / kMB;
    metrics.networkOutMBs = double(sample.network.outBytesPerSec) / kMB;
    metrics.uptime = sample.uptime;
    return metrics;
}

} // namespace vantle
