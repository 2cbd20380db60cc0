#include "state/transcript_probes/prompt_timing.h"

#include "state/prompt_signature.h"

#include <algorithm>

namespace vantle::PromptTiming {

QString workingStatus() {
    return QStringLiteral("Working\u2026");
}

void markRunning(SessionEngineState& state, const QDateTime& now) {
    state.lastRunningAt = now;
}

QString smoothIdle(SessionEngineState& state, const QString& rawState, const QDateTime& now) {
    if (rawState == QLatin1String("running")) {
        state.lastRunningAt = now;
        return rawState;
    }
    if (rawState == QLatin1String("idle") && state.lastRunningAt &&
        state.lastRunningAt->msecsTo(now) < kIdleSmoothing.count())
        return QStringLiteral("running");
    return rawState;
}

void settleTurn(SessionEngineState& state, const QDateTime& eventAt, const QDateTime& now) {
    state.hookSettle = SessionEngineState::HookSettle{eventAt.isValid() ? eventAt : now, now};
    state.lastRunningAt.reset();
    state.idleReadStreak.reset();
}

void unsettleTurn(SessionEngineState& state) {
    state.hookSettle.reset();
}

bool writtenInSettledTurn(const SessionEngineState& state, const QDateTime& modified) {
    if (!state.hookSettle)
        return false;
    const QDateTime& latest = std::max(state.hookSettle->eventAt, state.hookSettle->appliedAt);
    return latest.msecsTo(modified) <= kHookSettle.count();
}

bool settling(const SessionEngineState& state, const QDateTime& now) {
    return state.hookSettle && state.hookSettle->appliedAt.msecsTo(now) < kHookSettle.count();
}

QString ageText(const std::optional<QDateTime>& then, const QDateTime& now) {
    if (!then || !then->isValid())
        return QStringLiteral("none");
    return QStringLiteral("%1 ms ago").arg(then->msecsTo(now));
}

QString marks(const SessionEngineState& state, const QDateTime& now) {
    QString text = QStringLiteral("(running mark %1").arg(ageText(state.lastRunningAt, now));
    if (state.hookSettle)
        text += QStringLiteral(", turn ended by a hook stamped %1, applied %2")
                    .arg(ageText(state.hookSettle->eventAt, now),
                         ageText(state.hookSettle->appliedAt, now));
    if (state.activeTurn)
        text += QStringLiteral(", in a turn");
    return text + QLatin1Char(')');
}

bool promptRaisedBefore(const SessionEngineState* state,
                        const std::optional<QDateTime>& transcriptModified) {
    if (!state || !state->promptRaisedMtime || !transcriptModified)
        return false;
    return state->promptRaisedMtime->msecsTo(*transcriptModified) > kAnsweredElsewhere.count();
}

bool isJustAnswered(const SessionEngineState* state, const AgentScreenState& screen,
                    const QDateTime& now) {
    if (screen.kind != AgentScreenState::Kind::needsInput || !state || !state->justAnswered)
        return false;
    if (state->justAnswered->at.msecsTo(now) >= kJustAnswered.count())
        return false;
    return promptSignature(promptActions(screen.options)) == state->justAnswered->sig;
}

} // namespace vantle::PromptTiming
