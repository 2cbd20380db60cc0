#pragma once

#include "protocol/wire_session.h"
#include "protocol/wire_system_metrics.h"

namespace vantle {

class AgentSession;
class CmuxAgentScan;
class ModelCatalog;
struct AgentSystemMetrics;

// The session as the phone sees it; with no catalogue or scan given, the
// null ones answer.
WireSession wireSession(const AgentSession& session, const ModelCatalog* catalog = nullptr,
                        CmuxAgentScan* cmuxScan = nullptr);

// A metrics sample in the phone's units.
WireSystemMetrics wireMetrics(const AgentSystemMetrics& sample);

} // namespace vantle
