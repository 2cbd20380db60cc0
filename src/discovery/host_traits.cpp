#include "discovery/host_traits.h"

#include "discovery/agent_session.h"

namespace vantle {

const HostTraits* surfaceHostTraits(const AgentSession& session) {
    return session.cmuxSurfaceID() ? &hostTraits(TerminalHost::Case::cmux) : nullptr;
}

} // namespace vantle
