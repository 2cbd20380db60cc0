#pragma once

#include "discovery/discovery_source.h"

#include <QString>

#include <functional>
#include <memory>

namespace vantle {

class CmuxAgentScan;
class CmuxListing;

// The five sources of a pass, in the order they are asked.
struct DiscoverySources {
    std::shared_ptr<CmuxSurfaceSource> cmux;
    std::shared_ptr<TmuxPaneSource> tmux;
    std::shared_ptr<DiscoverySource> terminalTabs;
    std::shared_ptr<DiscoverySource> emulatorShells;
    std::shared_ptr<DiscoverySource> agents;

    // The sources of this machine. Without a cmux client, cmux is not asked;
    // without an agent scan, no cmux surface has an agent; without kitty's
    // program, no kitty window is steered through its remote control.
    static DiscoverySources standard(std::shared_ptr<CmuxListing> cmuxClient = {},
                                     std::shared_ptr<CmuxAgentScan> cmuxAgents = {},
                                     std::function<QString()> kittyProgram = {});
};

} // namespace vantle
