#include "discovery/discovery_sources.h"

#include "discovery/cmux_surfaces.h"
#include "discovery/terminal_scans.h"
#include "discovery/tmux_panes.h"

namespace vantle {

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
