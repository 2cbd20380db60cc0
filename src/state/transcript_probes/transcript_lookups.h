#pragma once

#include "state/transcript_probes/transcript_files.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace vantle {

class AgentSession;
class VantleSync;

// The Claude processes of the cmux surfaces, by surface id upper-cased.
using SurfaceClaudes = QHash<QString, SurfaceClaude>;
using SurfaceClaudesSource = std::function<QCoro::Task<SurfaceClaudes>()>;
// This machine's: the shared Claude process map, walked again off the main
// thread when older than its time to live.
SurfaceClaudesSource machineSurfaceClaudes();

// The one road to a session's transcript, for the chat, the hook matching and
// both state passes: the facts are taken here, on the main thread (the
// session's own, the shared-session record unless the agent is OpenCode, and
// for a session of kind cmux the Claude processes of the cmux surfaces);
// TranscriptProbes::locate then finds the file with them anywhere.
QCoro::Task<TranscriptLookup>
transcriptLookup(std::shared_ptr<AgentSession> session, QString kindName, VantleSync& records,
                 SurfaceClaudesSource surfaces = machineSurfaceClaudes());

} // namespace vantle
