#pragma once

#include "discovery/agent_session.h"
#include "runtime/clock.h"
#include "protocol/wire_agent_state.h"
#include "state/session_engine_state.h"

#include <QDateTime>

#include <optional>

namespace vantle::TranscriptRefresh {

// Output this recent means the agent is running.
inline constexpr Duration kOutputFresh{1500};
// A transcript written this recently means the agent is running.
inline constexpr Duration kTranscriptFresh{3000};

// Running or idle from output activity alone, for a session whose screen gave
// nothing: its terminal's last output when its PTY session has seen any, else
// its transcript's modification time. Applies the state and gives the message
// to send when it differs from the last one sent; never a question, options or
// status. `lastOutputAt` is none without a PTY session. The caller has checked
// that no hook prompt stands.
std::optional<WireAgentState> decide(AgentSession& session, SessionEngineState& state,
                                     const std::optional<QDateTime>& lastOutputAt,
                                     const std::optional<QDateTime>& transcriptModified,
                                     const QDateTime& now);

} // namespace vantle::TranscriptRefresh
