#include "discovery/discovery_source.h"

#include "discovery/cmux_surfaces.h"
#include "discovery/process_scanner.h"
#include "discovery/terminal_scans.h"
#include "discovery/tmux_panes.h"

namespace vantle {

QCoro::Task<SourceScan> EmptySource::scan() {
    co_return SourceScan{};
}

QCoro::Task<SourceScan> EmptyCmuxSurfaceSource::scan() {
    co_return SourceScan{};
}

QCoro::Task<QMap<QString, QString>> TmuxPaneSource::paneSocketsByTty() {
    co_return {};
}

QCoro::Task<SourceScan> EmptyTmuxPaneSource::scan() {
    co_return SourceScan{};
}

QCoro::Task<QMap<QString, QString>> EmptyTmuxPaneSource::paneIdsByTty() {
    co_return {};
}

QCoro::Task<QMap<QString, QString>> EmptyTmuxPaneSource::windowNamesByTty() {
    co_return {};
}

QCoro::Task<SourceScan> AgentProcessSource::scan() {
    SourceScan result;
    result.reports = co_await ProcessScanner::scanAgentProcesses();
    co_return result;
}

QCoro::Task<SourceScan>
AgentProcessSource::scanIn(std::shared_ptr<const ProcessSnapshot> processes) {
    SourceScan result;
    result.reports = co_await ProcessScanner::scanAgentProcesses(std::move(processes));
    co_return result;
}

DiscoverySources DiscoverySources::standard(std::shared_ptr<CmuxListing> cmuxClient,
                                            std::shared_ptr<CmuxAgentScan> cmuxAgents,
                                            std::function<QString()> kittyProgram) {
    DiscoverySources sources;
    if (!cmuxAgents)
        cmuxAgents = std::make_shared<NullCmuxAgentScan>();
    if (cmuxClient)
        sources.cmux =
            std::make_shared<CmuxSurfaceScanner>(std::move(cmuxClient), std::move(cmuxAgents));
    else
        sources.cmux = std::make_shared<EmptyCmuxSurfaceSource>();
    sources.tmux = std::make_shared<TmuxPaneScanner>();
    sources.terminalTabs = std::make_shared<TerminalTabScanner>();
    sources.emulatorShells = std::make_shared<EmulatorShellScanner>(std::move(kittyProgram));
    sources.agents = std::make_shared<AgentProcessSource>();
    return sources;
}

} // namespace vantle
