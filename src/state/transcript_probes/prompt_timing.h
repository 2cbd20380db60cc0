#pragma once

#include "runtime/clock.h"
#include "state/classifier/agent_screen_state.h"
#include "state/session_engine_state.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vantle::PromptTiming {

// An idle reading this soon after the session was last running still counts as running.
inline constexpr Duration kIdleSmoothing{1500};
// A transcript written this much later than the raised prompt means it was answered.
inline constexpr Duration kAnsweredElsewhere{750};
// For this long after the phone's answer, the same prompt on screen is the old one.
inline constexpr Duration kJustAnswered{2500};

// How long after a hook's end of a turn the writes and screens of that turn
// still show: they do not start another.
inline constexpr Duration kHookSettle{1500};

// The status the engine gives a session it calls running on indirect evidence.
QString workingStatus();

void markRunning(SessionEngineState& state, const QDateTime& now);

// "running" is recorded and kept; "idle" within the smoothing time of the last
// running mark becomes "running"; any other state passes unchanged.
QString smoothIdle(SessionEngineState& state, const QString& rawState, const QDateTime& now);

// A hook state ended the session's turn: what the passes saw of it is
// forgotten, and its own late writes will not count as a new turn.
void settleTurn(SessionEngineState& state, const QDateTime& eventAt, const QDateTime& now);
// A hook state began or continued a turn: the passes' own evidence counts again.
void unsettleTurn(SessionEngineState& state);
// Whether a write at `modified` (transcript or output) belongs to the turn a
// hook state ended: no later than the settle time after the event, or after
// its application when that came later.
bool writtenInSettledTurn(const SessionEngineState& state, const QDateTime& modified);
// Whether a hook state ended the turn less than the settle time ago: a
// "running" read now is the old turn's screen.
bool settling(const SessionEngineState& state, const QDateTime& now);

// For debug lines: how long before `now` a time was ("none" without one), and
// the marks above as they stand.
QString ageText(const std::optional<QDateTime>& then, const QDateTime& now);
QString marks(const SessionEngineState& state, const QDateTime& now);

// Whether the transcript was written more than 0.75 s after the prompt was
// raised; false without either time.
bool promptRaisedBefore(const SessionEngineState* state,
                        const std::optional<QDateTime>& transcriptModified);

// Whether a prompt on screen is the one the phone answered less than 2.5 s ago.
bool isJustAnswered(const SessionEngineState* state, const AgentScreenState& screen,
                    const QDateTime& now);

} // namespace vantle::PromptTiming
