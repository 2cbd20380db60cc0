#include "state/transcript_probes/transcript_refresh.h"

#include "state/transcript_probes/prompt_timing.h"

namespace vantle::TranscriptRefresh {

std::optional<WireAgentState> decide(AgentSession& session, SessionEngineState& state,
                                     const std::optional<QDateTime>& lastOutputAt,
                                     const std::optional<QDateTime>& transcriptModified,
                                     const QDateTime& now) {
    const bool sawOutput =
        lastOutputAt && lastOutputAt->isValid() && *lastOutputAt > AgentSession::distantPast();
    bool running = false;
    if (sawOutput)
        running = lastOutputAt->msecsTo(now) < kOutputFresh.count() &&
                  !PromptTiming::writtenInSettledTurn(state, *lastOutputAt);
    else if (transcriptModified)
        running = transcriptModified->msecsTo(now) < kTranscriptFresh.count() &&
                  !PromptTiming::writtenInSettledTurn(state, *transcriptModified);

    const QString smoothed = PromptTiming::smoothIdle(
        state, running ? QStringLiteral("running") : QStringLiteral("idle"), now);
    const QString key = QStringLiteral("transcript:") + smoothed;
    if (state.lastAgentStateKey == key)
        return std::nullopt;
    state.lastAgentStateKey = key;
    if (const auto sessionState = sessionStateFromRaw(smoothed))
        session.setState(*sessionState);

    WireAgentState message;
    message.sessionID = session.id();
    message.state = smoothed;
    message.model = session.resolvedModel();
    message.mode = session.currentMode();
    return message;
}

} // namespace vantle::TranscriptRefresh
