#include "state/hooks/hook_event_pass.h"

#include "discovery/agent_session.h"
#include "discovery/session_registry.h"
#include "state/hooks/hook_bookkeeping.h"
#include "state/hooks/hook_event_text.h"
#include "state/state_log.h"
#include "state/transcript_probes/prompt_timing.h"

#include <QSet>

#include <algorithm>

namespace vantle {

QCoro::Task<void> HookEventPass::run() {
    const quint64 pass = ++started_;
    inFlight_ = true;
    arrivalUnread_ = false;
    auto taking = takeAndApply();
    co_await taking;
    inFlight_ = false;
    finished_ = pass;
}

QCoro::Task<void> HookEventPass::takeAndApply() {
    auto polling = context_.hookEvents().pollAsync();
    const QList<HookEvent> arrived = co_await polling;
    if (!context_.alive())
        co_return;

    QList<Waiting> batch = std::exchange(waiting_, {});
    const MonotonicTime now = Clock::current().monotonicNow();
    for (const HookEvent& event : arrived)
        batch.append({HookEventText::sanitized(event), now});
    if (batch.isEmpty())
        co_return;
    // Files are written in any order; the agent did things in this one.
    std::stable_sort(batch.begin(), batch.end(), [](const Waiting& a, const Waiting& b) {
        if (a.event.ts != b.event.ts)
            return a.event.ts < b.event.ts;
        return a.event.eventID < b.event.eventID;
    });

    // The events are matched and applied by their sessions' agent kinds.
    auto scanning = context_.cmuxAgentsCurrent();
    co_await scanning;
    if (!context_.alive())
        co_return;
    matcher_.beginPass();
    // An agent's later event must not overtake its earlier one that still waits.
    QSet<QString> heldBack;
    for (Waiting& waiting : batch) {
        const QString agent = waiting.event.cwd + QLatin1Char('\n') + waiting.event.tty;
        SessionPtr session;
        if (!heldBack.contains(agent)) {
            auto matching = matcher_.match(waiting.event);
            session = co_await matching;
            if (!context_.alive())
                co_return;
        }
        if (!session) {
            heldBack.insert(agent);
            keepWaiting(std::move(waiting));
            continue;
        }
        matcher_.noteConversation(session->id(), waiting.event.claudeSessionID);
        auto applying = apply(std::move(waiting.event), std::move(session));
        co_await applying;
        if (!context_.alive())
            co_return;
    }
    // One rescan per pass at most, none on top of one under way, and only
    // after the pass, so that the sessions do not change under its events.
    if (!waiting_.isEmpty() && !context_.registry().isRefreshing())
        auto rescan = context_.registry().refresh(); // runs on without us
}

void HookEventPass::keepWaiting(Waiting waiting) {
    if (Clock::current().monotonicNow() - waiting.since >= kRetryWindow) {
        qCDebug(lcState) << "hook event" << waiting.event.eventType << "of" << waiting.event.cwd
                         << "dropped: no live session took it";
        return;
    }
    waiting_.append(std::move(waiting));
    if (waiting_.size() > kMaxWaiting) {
        qCDebug(lcState) << "hook event" << waiting_.first().event.eventType
                         << "dropped:" << kMaxWaiting << "newer ones wait";
        waiting_.removeFirst();
    }
}

QCoro::Task<void> HookEventPass::apply(HookEvent event, SessionPtr session) {
    if (event.eventType == QLatin1String("permission")) {
        // Asked mid-turn: the turn goes on.
        PromptTiming::unsettleTurn(context_.states().edit(session->id()));
        auto prompting = prompts_.permission(std::move(event), std::move(session));
        co_await prompting;
    } else if (event.eventType == QLatin1String("waiting")) {
        auto prompting = prompts_.waiting(std::move(event), std::move(session));
        co_await prompting;
    } else {
        auto applying = applyState(std::move(event), std::move(session));
        co_await applying;
    }
}

QCoro::Task<void> HookEventPass::applyState(HookEvent event, SessionPtr session) {
    const QString& type = event.eventType;
    const QUuid id = session->id();
    const QDateTime now = Clock::current().now();
    QString stateText = rawValue(SessionState::running);
    std::optional<QString> status;

    const auto endTurn = [&](SessionEngineState& state) {
        state.hookOverrideExpiry.reset();
        state.promptRaisedMtime.reset();
        state.activeTurn = false;
    };

    if (type == QLatin1String("completed") || type == QLatin1String("idle")) {
        if (type == QLatin1String("completed")) {
            session->setCompletedAt(now);
            session->setEndedAbnormally(false);
        }
        session->setLastActivityAt(now);
        SessionEngineState& state = context_.states().edit(id);
        endTurn(state);
        PromptTiming::settleTurn(state, event.ts, now);
        stateText = rawValue(SessionState::idle);
    } else if (type == QLatin1String("error")) {
        const bool failed = event.errorDetails && !event.errorDetails->recoverable;
        stateText = rawValue(failed ? SessionState::failed : SessionState::paused);
        if (failed)
            session->setEndedAbnormally(true);
        session->setLastActivityAt(now);
        SessionEngineState& state = context_.states().edit(id);
        state.hookOverrideExpiry = HookBookkeeping::distantFuture();
        HookBookkeeping::clearPromptTracking(state);
        PromptTiming::settleTurn(state, event.ts, now);
        auto dating =
            HookBookkeeping::promptRaisedTime(context_, session, context_.agentKindName(*session));
        const QDateTime raisedAt = co_await dating;
        if (!context_.registered(session))
            co_return;
        SessionEngineState& after = context_.states().edit(id);
        after.promptRaisedMtime = raisedAt;
        after.activeTurn = false;
    } else {
        SessionEngineState& state = context_.states().edit(id);
        if (type == QLatin1String("running") || type == QLatin1String("compacting"))
            state.activeTurn = true;
        if (type == QLatin1String("running"))
            state.idleReadStreak.reset();
        if (type == QLatin1String("compacting"))
            status = QStringLiteral("Compacting…");
        state.hookOverrideExpiry.reset();
        state.promptRaisedMtime.reset();
        PromptTiming::unsettleTurn(state);
    }

    if (const auto state = sessionStateFromRaw(stateText))
        session->setState(*state);
    ++context_.states().edit(id).hookStates;

    WireAgentState message;
    message.sessionID = id;
    message.state = stateText;
    message.question = event.question;
    if (!event.options.isEmpty())
        message.options = HookPrompts::wireOptions(event.options);
    message.status = status;
    message.model = session->resolvedModel();
    message.mode = session->currentMode();
    if (type == QLatin1String("error"))
        message.errorDetails = event.errorDetails;
    if (!event.claudeSessionID.isEmpty())
        message.claudeSessionID = event.claudeSessionID;
    if (session->completedAt())
        message.completedAt = session->completedAt()->toMSecsSinceEpoch() / 1000.0;
    qCDebug(lcState).noquote() << "hook" << type << "sends" << stateText << "for"
                               << id.toString(QUuid::WithoutBraces) << "stamped"
                               << PromptTiming::ageText(event.ts, now);
    context_.phones().broadcastAgentState(message);

    context_.states().edit(id).lastAgentStateKey = QStringLiteral("hook:") + type;
    context_.phones().sendStatePush(*session, stateText, std::nullopt);
}

} // namespace vantle
