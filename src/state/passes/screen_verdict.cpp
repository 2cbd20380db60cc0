#include "state/passes/screen_verdict.h"

#include "discovery/agent_kind.h"
#include "discovery/display_title.h"
#include "discovery/host_traits.h"
#include "state/prompt_signature.h"
#include "state/transcript_probes/prompt_timing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <span>

namespace vantle::ScreenVerdict {

namespace {

using Kind = AgentScreenState::Kind;

bool within(const std::optional<QDateTime>& then, const QDateTime& now, Duration limit) {
    return then && then->msecsTo(now) < limit.count();
}

QJsonValue textOrNull(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// Whether a Claude Code hook prompt still holds the session; clears the
// override when the screen or the transcript shows the agent moved on.
bool hookPromptStands(const AgentSession& session, SessionEngineState& state,
                      const std::optional<AgentScreenState>& screen, const VerdictInput& input) {
    if (!hookEvents(agentKindFromRaw(input.kindName)) || !state.hookOverrideExpiry)
        return false;
    const bool pauseGone =
        session.state() == SessionState::paused && screen && screen->kind != Kind::paused;
    if (screen && screen->kind == Kind::needsInput && screen->strongPrompt) {
        state.strongPromptSeen = true;
        state.promptGoneStreak = 0;
    }
    bool strongGone = false;
    if (screen) {
        if (screen->kind == Kind::needsInput) {
            state.promptGoneStreak = 0;
        } else if (screen->kind == Kind::waiting && state.strongPromptSeen.value_or(false)) {
            state.promptGoneStreak = state.promptGoneStreak.value_or(0) + 1;
            strongGone = *state.promptGoneStreak >= kStrongPromptGoneReads;
        }
    }
    const bool released = pauseGone || strongGone || (screen && screen->kind == Kind::running) ||
                          PromptTiming::promptRaisedBefore(&state, input.facts.transcriptModified);
    if (!released)
        return true;
    state.hookOverrideExpiry.reset();
    state.promptRaisedMtime.reset();
    state.lastAgentStateKey.reset();
    state.strongPromptSeen.reset();
    state.promptGoneStreak.reset();
    return false;
}

// Takes a shared-session title, and says whether a generic name is due for a
// title from the transcript.
bool resolveTitle(AgentSession& session, const VerdictInput& input) {
    if (const auto& record = input.facts.record; record && record->title &&
                                                 !record->title->isEmpty() &&
                                                 session.resolvedTitle() != record->title) {
        session.setResolvedTitle(record->title);
        session.setTitleResolved(true);
    }
    if (session.titleResolved() || !ProcessScanner::isGenericTitle(session.name()))
        return false;
    const QDateTime& last = session.lastTitleResolveAt();
    if (last.isValid() && last.msecsTo(input.now) <= kTitleRetry.count())
        return false;
    session.setLastTitleResolveAt(input.now);
    return true;
}

int screenSignature(const QStringList& lines) {
    return int(qHash(lines.join(QLatin1Char('\n'))));
}

} // namespace

QString stateKey(const QString& state, const std::optional<QString>& question,
                 const QList<AgentScreenState::Option>& options,
                 const std::optional<QString>& status, const std::optional<QString>& mode,
                 const std::optional<QString>& model) {
    QJsonArray encodedOptions;
    for (const auto& option : options)
        encodedOptions.append(QJsonArray{option.send, option.label});
    const QJsonArray fields{state,
                            textOrNull(question),
                            encodedOptions,
                            textOrNull(status),
                            textOrNull(mode),
                            textOrNull(model)};
    return QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

VerdictOutcome decide(AgentSession& session, SessionEngineState& state, const VerdictInput& input) {
    VerdictOutcome outcome;
    const QDateTime& now = input.now;
    const QString& agent = input.kindName;
    const AgentKind agentKind = agentKindFromRaw(agent);

    std::optional<AgentScreenState> screen;
    if (input.lines) {
        screen = AgentScreenState::parse(
            std::span<const QString>(input.lines->constData(), input.lines->size()), agent, now,
            input.zone);
        state.lastGoodScreen = SessionEngineState::GoodScreen{*screen, now};
    } else if (state.lastGoodScreen && within(state.lastGoodScreen->at, now, kGoodScreenReuse)) {
        screen = state.lastGoodScreen->state;
    }

    if (hookPromptStands(session, state, screen, input)) {
        outcome.kind = VerdictOutcome::Kind::skipped;
        return outcome;
    }
    outcome.titleSearch = resolveTitle(session, input);
    if (!screen) {
        outcome.kind = VerdictOutcome::Kind::handedOver;
        return outcome;
    }

    const Kind kind = screen->kind;
    const bool strongOnScreen = kind == Kind::needsInput && screen->strongPrompt;
    QString decided;
    std::optional<WireErrorDetails> errorDetails;
    switch (kind) {
    case Kind::running: decided = QStringLiteral("running"); break;
    case Kind::waiting: decided = QStringLiteral("idle"); break;
    case Kind::needsInput: decided = QStringLiteral("waitingForInput"); break;
    case Kind::paused:
        decided = QStringLiteral("paused");
        errorDetails = WireErrorDetails{
            screen->question.value_or(QStringLiteral("Usage limit reached")),
            screen->retrySeconds ? std::optional(QStringLiteral("Resuming automatically"))
                                 : std::nullopt,
            screen->retrySeconds, true};
        state.hookOverrideExpiry.reset();
        break;
    }

    const bool realPrompt =
        !(hookEvents(agentKind) && kind == Kind::needsInput && !screen->strongPrompt);
    const bool answered = PromptTiming::isJustAnswered(&state, *screen, now);
    std::optional<QString> status = screen->status;
    if (answered) {
        decided = QStringLiteral("running");
        status = PromptTiming::workingStatus();
    } else if (!realPrompt) {
        decided = QStringLiteral("idle");
    }

    const bool underPtw = mirrorsScreen(session.host());
    const AgentKindRow* row = agentKindRow(agentKind);
    if (underPtw && row && row->turnFromTranscript) {
        if (kind != Kind::needsInput && kind != Kind::paused) {
            if (input.facts.codexTurnActive &&
                within(input.facts.cachedTranscriptModified, now, kCodexRolloutFresh)) {
                decided = QStringLiteral("running");
                status = PromptTiming::workingStatus();
            } else {
                decided = QStringLiteral("idle");
                status.reset();
            }
        }
    } else if (underPtw && decided == QLatin1String("idle") && input.lines) {
        const int signature = screenSignature(*input.lines);
        if (state.lastScreenSig != signature) {
            state.lastScreenSig = signature;
            state.lastScreenChangeAt = now;
        }
        const AgentKindRow* row = agentRowTakenFor(agentKind);
        if ((!(row && row->hookEvents) || state.activeTurn) &&
            within(state.lastScreenChangeAt, now, kScreenChangeFresh)) {
            decided = QStringLiteral("running");
            status = PromptTiming::workingStatus();
        }
    }

    const HostTraits* surface = surfaceHostTraits(session);
    if (surface && surface->transcriptRunsWithinMs > 0 && decided == QLatin1String("idle") &&
        kind != Kind::needsInput && kind != Kind::paused &&
        within(input.facts.cachedTranscriptModified, now,
               Duration{surface->transcriptRunsWithinMs}) &&
        !PromptTiming::writtenInSettledTurn(state, *input.facts.cachedTranscriptModified)) {
        decided = QStringLiteral("running");
        status = PromptTiming::workingStatus();
    }

    if (state.activeTurn && kind != Kind::paused && !(kind == Kind::needsInput && realPrompt)) {
        if (decided == QLatin1String("idle")) {
            const int streak = state.idleReadStreak.value_or(0) + 1;
            if (streak < kIdleReadsEndingTurn) {
                state.idleReadStreak = streak;
                decided = QStringLiteral("running");
            } else {
                state.activeTurn = false;
                state.idleReadStreak.reset();
            }
        } else {
            state.idleReadStreak.reset();
            decided = QStringLiteral("running");
        }
    }

    if (surface && surface->promptDropReads > 0 && !answered) {
        if (strongOnScreen) {
            state.cmuxPromptCache =
                SessionEngineState::CmuxPrompt{screen->question, screen->options};
            state.cmuxPromptDropStreak = 0;
            decided = QStringLiteral("waitingForInput");
        } else if (state.cmuxPromptCache) {
            const int drops = state.cmuxPromptDropStreak.value_or(0) + 1;
            if (drops < surface->promptDropReads) {
                state.cmuxPromptDropStreak = drops;
                decided = QStringLiteral("waitingForInput");
                status.reset();
            } else {
                state.cmuxPromptCache.reset();
                state.cmuxPromptDropStreak.reset();
            }
        }
    }

    const QString final = PromptTiming::smoothIdle(state, decided, now);
    if (final == QLatin1String("running") && decided != QLatin1String("running") && !status)
        status = PromptTiming::workingStatus();
    // Just after a hook ended the turn the screen may still show it: the hook's
    // state stands until the settle time is over.
    if (final == QLatin1String("running") && PromptTiming::settling(state, now) &&
        session.state() != SessionState::running) {
        state.lastRunningAt.reset();
        outcome.kind = VerdictOutcome::Kind::unchanged;
        return outcome;
    }

    std::optional<QString> question;
    QList<AgentScreenState::Option> options;
    if (final == QLatin1String("waitingForInput") && state.cmuxPromptCache && !strongOnScreen) {
        question = state.cmuxPromptCache->question;
        options = state.cmuxPromptCache->options;
    } else if (realPrompt) {
        question = screen->question;
        options = screen->options;
    }

    const QString key =
        stateKey(final, question, options, status, screen->mode, session.resolvedModel());
    if (state.lastAgentStateKey == key) {
        outcome.kind = VerdictOutcome::Kind::unchanged;
        return outcome;
    }

    state.lastAgentStateKey = key;
    if (const auto sessionState = sessionStateFromRaw(final))
        session.setState(*sessionState);
    if (final == QLatin1String("running"))
        session.setLastActivityAt(now);
    session.setCurrentMode(screen->mode);
    const QList<WirePromptOption> wire = promptWireOptions(options);
    if (final == QLatin1String("waitingForInput")) {
        state.lastPushPrompt =
            PushPromptPayload{session.id().toString(QUuid::WithoutBraces).toUpper(), agent,
                              session.displayTitle(), question, wire};
    } else {
        state.lastPushPrompt.reset();
    }

    WireAgentState& message = outcome.message;
    message.sessionID = session.id();
    message.state = final;
    message.question = question;
    if (!wire.isEmpty())
        message.options = wire;
    message.status = status;
    message.model = session.resolvedModel();
    message.mode = screen->mode.value_or(QStringLiteral("Default"));
    message.errorDetails = errorDetails;
    outcome.kind = VerdictOutcome::Kind::send;
    return outcome;
}

} // namespace vantle::ScreenVerdict
