#include "state/passes/screen_pass.h"

#include "discovery/agent_kind.h"
#include "discovery/host_traits.h"
#include "runtime/pool_hop.h"
#include "state/state_log.h"
#include "state/transcript_probes/prompt_timing.h"
#include "state/transcript_probes/transcript_probes.h"
#include "state/transcript_probes/transcript_refresh.h"

#include <QSet>

namespace vantle {

namespace {

// Under a host that mirrors its screen, an agent whose row says so has its
// turn read from its transcript.
bool turnFromTranscript(const AgentSession& session, AgentKind kind) {
    const AgentKindRow* row = agentKindRow(kind);
    return row && row->turnFromTranscript && mirrorsScreen(session.host());
}

} // namespace

// What the thread pool found of a session's transcript for one pass.
struct ScreenPass::Activity {
    std::optional<QString> transcript;
    std::optional<QDateTime> modified;
    // The interrupt check looked at the tail of `tailPath` (none: no transcript).
    bool tailChecked = false;
    std::optional<QString> tailPath;
    bool interrupted = false;
    std::optional<QString> model;
};

ScreenPass::ScreenPass(ScreenPassHost& host, std::shared_ptr<const TranscriptFiles> files,
                       Clock* clock)
    : host_(host), files_(std::move(files)), clock_(clock), lookups_(host, files_) {}

QCoro::Task<void> ScreenPass::run() {
    std::weak_ptr<int> alive = alive_;
    prune();
    auto naming = host_.agentKindsCurrent();
    co_await naming;
    if (alive.expired() || !host_.available())
        co_return;
    // Taken once: a session added meanwhile waits for the next pass, one
    // removed meanwhile is still visited.
    const QList<SessionPtr> sessions = host_.sessions();
    zone_ = QTimeZone::systemTimeZone();
    const MonotonicTime began = clock().monotonicNow();
    for (const SessionPtr& session : sessions) {
        auto visiting = visit(session);
        co_await visiting;
        if (alive.expired() || !host_.available())
            co_return;
    }
    // Each session under ptw waits for its screen, so a pass grows with them.
    qCDebug(lcState) << "screen pass of" << sessions.size() << "sessions took"
                     << std::chrono::duration_cast<std::chrono::milliseconds>(
                            clock().monotonicNow() - began)
                            .count()
                     << "ms";
}

void ScreenPass::prune() {
    QSet<QUuid> live;
    for (const SessionPtr& session : host_.sessions()) {
        if (session->state() != SessionState::exited)
            live.insert(session->id());
    }
    SessionEngineStates& states = host_.engineStates();
    // Exited or gone from the registry alike: the dedupe key and the prompt
    // watch stay. The session's removal takes the whole record.
    states.editEach([&](const QUuid& id, SessionEngineState& state) {
        if (!live.contains(id))
            state.forgetExceptKeyAndPromptWatch();
    });
    host_.pruneSessionExtras(live);

    QSet<qint32> livePids;
    for (const SessionPtr& session : host_.sessions())
        if (session->state() != SessionState::exited)
            livePids.insert(session->pid());
    host_.pruneScreenReader(livePids);
}

QCoro::Task<void> ScreenPass::visit(SessionPtr session) {
    std::weak_ptr<int> alive = alive_;
    if (session->state() == SessionState::exited)
        co_return;
    if (session->isNativeAdapter()) {
        auto idling = idleNative(session);
        co_await idling;
        co_return;
    }
    switch (kindRoad(session->kind().kind())) {
    case KindRoad::shell:
    case KindRoad::terminal:
    case KindRoad::unknown: co_return;
    case KindRoad::agent:
    case KindRoad::tmux:
    case KindRoad::cmux: break;
    }

    const QString kindName = host_.agentKindName(*session);
    auto gathering = host_.transcriptLookup(session, kindName);
    const TranscriptLookup lookup = co_await gathering;
    if (alive.expired() || !host_.available())
        co_return;
    auto noting = noteTranscript(session, kindName, lookup);
    const std::optional<QString> transcript = co_await noting;
    if (alive.expired() || !host_.available())
        co_return;

    // A hook event applied while the screen is read is newer than the screen.
    const quint64 hookStates = hookStatesOf(session->id());
    auto reading = host_.readScreen(session);
    std::optional<QStringList> lines = co_await reading;
    if (alive.expired() || !host_.available())
        co_return;
    if (!lines) {
        auto headless = host_.readScreenLines(session);
        lines = co_await headless;
        if (alive.expired() || !host_.available())
            co_return;
    }
    auto deciding = verdict(session, kindName, transcript, std::move(lines), hookStates);
    co_await deciding;
}

QCoro::Task<void> ScreenPass::idleNative(SessionPtr session) {
    std::weak_ptr<int> alive = alive_;
    if (session->state() != SessionState::running)
        co_return;
    auto asking = host_.nativeLastEventAt(session->id());
    const std::optional<QDateTime> last = co_await asking;
    if (alive.expired() || !host_.available() || !last ||
        last->msecsTo(clock().now()) <= kNativeSilence.count())
        co_return;
    session->setState(SessionState::idle);
    WireAgentState idle;
    idle.sessionID = session->id();
    idle.state = rawValue(SessionState::idle);
    host_.broadcastAgentState(idle);
}

QCoro::Task<std::optional<QString>> ScreenPass::noteTranscript(SessionPtr session, QString kindName,
                                                               TranscriptLookup lookup) {
    std::weak_ptr<int> alive = alive_;
    const QUuid id = session->id();
    const QDateTime now = clock().now();
    const bool wantModel = session->lastModelTry().msecsTo(now) > kModelRetry.count();
    if (wantModel)
        session->setLastModelTry(now);
    const SessionEngineState* record = host_.engineStates().find(id);
    const auto checked = record ? record->interruptCheck : std::nullopt;
    const auto reusable =
        TranscriptProbes::reusableLocation(record ? record->transcriptURL : std::nullopt, now);
    // Claude Code's transcript tells an interrupt by its last record.
    const bool readsInterrupt =
        TranscriptProbes::readsClaudeRecords(transcriptReaderOf(agentKindFromRaw(kindName)));

    // A hop, not a future: a watched future costs a watcher and several
    // wake-ups, for every session at every pass.
    auto working = onPool(
        [files = files_, lookup, kindName, readsInterrupt, now, checked, reusable, wantModel]() {
            Activity activity;
            activity.transcript = TranscriptProbes::locate(*files, lookup);
            activity.modified = TranscriptProbes::modificationDate(activity.transcript);
            const bool fresh =
                activity.modified && activity.modified->msecsTo(now) < kTranscriptActivity.count();
            if (fresh && readsInterrupt && !(checked && checked->mtime == *activity.modified)) {
                activity.tailChecked = true;
                activity.tailPath = reusable ? reusable->url : activity.transcript;
                if (activity.tailPath)
                    activity.interrupted = files->endsWithInterrupt(*activity.tailPath);
            }
            if (wantModel)
                activity.model = files->detectModel(kindName, activity.transcript, lookup.cwd);
            return activity;
        });
    const Activity activity = co_await working;
    if (alive.expired() || !host_.available())
        co_return std::nullopt;

    SessionEngineState& state = host_.engineStates().edit(id);
    if (activity.modified && activity.modified->msecsTo(now) < kTranscriptActivity.count()) {
        bool interrupted = false;
        if (readsInterrupt) {
            if (state.interruptCheck && state.interruptCheck->mtime == *activity.modified) {
                interrupted = state.interruptCheck->interrupted;
            } else if (activity.tailChecked) {
                if (!reusable)
                    state.transcriptURL = SessionEngineState::TranscriptURL{activity.tailPath, now};
                if (activity.tailPath) {
                    state.interruptCheck = SessionEngineState::InterruptCheck{*activity.modified,
                                                                              activity.interrupted};
                    interrupted = activity.interrupted;
                }
            }
        }
        if (interrupted) {
            state.activeTurn = false;
            state.idleReadStreak.reset();
            state.lastRunningAt.reset();
        } else if (!PromptTiming::writtenInSettledTurn(state, *activity.modified)) {
            // The final answer is written with the Stop: that write ended a turn.
            PromptTiming::markRunning(state, clock().now());
        }
    }
    if (wantModel) {
        if (activity.model)
            session->setResolvedModel(activity.model);
        if (activity.transcript && !lookups_.previewing(id))
            lookups_.lookUpPreview(session, kindName, activity.transcript,
                                   session->workingDirectory());
    }
    co_return activity.transcript;
}

QCoro::Task<VerdictFacts> ScreenPass::gatherFacts(SessionPtr session, QString kindName,
                                                  std::optional<QString> transcript,
                                                  bool underOverride) {
    std::weak_ptr<int> alive = alive_;
    const QUuid id = session->id();
    const QDateTime now = clock().now();
    const bool codexTurn = turnFromTranscript(*session, agentKindFromRaw(kindName));
    const HostTraits* surface = surfaceHostTraits(*session);
    const bool cached = codexTurn || (surface && surface->transcriptRunsWithinMs > 0);
    const SessionEngineState* record = host_.engineStates().find(id);
    const auto reusable =
        TranscriptProbes::reusableLocation(record ? record->transcriptURL : std::nullopt, now);
    const auto saved = record ? record->codexTurn : std::nullopt;

    struct Found {
        VerdictFacts facts;
        TranscriptProbes::CodexTurnVisit visit;
    };
    auto working =
        onPool([transcript, underOverride, cached, codexTurn, reusable, saved]() {
            Found found;
            if (underOverride)
                found.facts.transcriptModified = TranscriptProbes::modificationDate(transcript);
            if (cached) {
                const auto path = reusable ? reusable->url : transcript;
                found.facts.cachedTranscriptModified = TranscriptProbes::modificationDate(path);
                if (codexTurn && path)
                    found.visit = TranscriptProbes::visitCodexRollout(*path, saved);
            }
            return found;
        });
    Found found = co_await working;
    if (alive.expired() || !host_.available())
        co_return VerdictFacts{};

    SessionEngineState& state = host_.engineStates().edit(id);
    if (cached && !reusable)
        state.transcriptURL = SessionEngineState::TranscriptURL{transcript, now};
    if (found.visit.store)
        state.codexTurn = found.visit.store;
    found.facts.codexTurnActive = found.visit.active;
    co_return found.facts;
}

quint64 ScreenPass::hookStatesOf(const QUuid& id) {
    const SessionEngineState* record = host_.engineStates().find(id);
    return record ? record->hookStates : 0;
}

QCoro::Task<void> ScreenPass::verdict(SessionPtr session, QString kindName,
                                      std::optional<QString> transcript,
                                      std::optional<QStringList> lines, quint64 hookStates) {
    std::weak_ptr<int> alive = alive_;
    const QUuid id = session->id();
    const SessionEngineState* record = host_.engineStates().find(id);
    const AgentKind kind = agentKindFromRaw(kindName);
    const bool underOverride = hookEvents(kind) && record && record->hookOverrideExpiry;
    VerdictFacts facts;
    const HostTraits* surface = surfaceHostTraits(*session);
    if (underOverride || turnFromTranscript(*session, kind) ||
        (surface && surface->transcriptRunsWithinMs > 0)) {
        auto gathering = gatherFacts(session, kindName, transcript, underOverride);
        facts = co_await gathering;
        if (alive.expired() || !host_.available())
            co_return;
    }
    facts.record = host_.vantleSyncRecord(kindName, session->workingDirectory());
    // What the screen showed is older than the hook's state: it neither
    // replaces nor releases it, and the next pass reads the screen anew.
    if (hookStatesOf(id) != hookStates) {
        qCDebug(lcState).noquote() << "screen read of" << id.toString(QUuid::WithoutBraces)
                                   << "left aside: a hook event was applied during it";
        co_return;
    }

    // From here to the broadcast nothing else runs, so the record is read and
    // written in one go.
    VerdictInput input{kindName, std::move(lines), std::move(facts), clock().now(), zone_};
    SessionEngineState& state = host_.engineStates().edit(id);
    const VerdictOutcome outcome = ScreenVerdict::decide(*session, state, input);
    if (outcome.titleSearch && !lookups_.titling(id)) {
        const QString freshKind = host_.agentKindName(*session);
        lookups_.lookUpTitle(session, freshKind);
    }
    switch (outcome.kind) {
    case VerdictOutcome::Kind::skipped:
    case VerdictOutcome::Kind::unchanged: co_return;
    case VerdictOutcome::Kind::handedOver: {
        if (mirrorsScreen(session->host())) {
            auto ensuring = host_.ensurePTYSession(session);
            co_await ensuring;
            if (alive.expired() || !host_.available())
                co_return;
        }
        auto refreshing = refreshFromActivity(session, transcript);
        co_await refreshing;
        co_return;
    }
    case VerdictOutcome::Kind::send: {
        qCDebug(lcState).noquote()
            << "screen read sends" << outcome.message.state << "for"
            << id.toString(QUuid::WithoutBraces) << PromptTiming::marks(state, input.now);
        host_.broadcastAgentState(outcome.message);
        co_return;
    }
    }
}

QCoro::Task<void> ScreenPass::refreshFromActivity(SessionPtr session,
                                                  std::optional<QString> transcript) {
    std::weak_ptr<int> alive = alive_;
    const QUuid id = session->id();
    if (const auto* record = host_.engineStates().find(id); record && record->hookOverrideExpiry)
        co_return;
    auto asking = host_.ptyLastOutputAt(id);
    const std::optional<QDateTime> lastOutput = co_await asking;
    if (alive.expired() || !host_.available())
        co_return;
    std::optional<QDateTime> modified;
    const bool sawOutput = lastOutput && *lastOutput > AgentSession::distantPast();
    if (!sawOutput && transcript) {
        auto stating =
            onPool([transcript] { return TranscriptProbes::modificationDate(transcript); });
        modified = co_await stating;
        if (alive.expired() || !host_.available())
            co_return;
    }
    SessionEngineState& state = host_.engineStates().edit(id);
    const QDateTime now = clock().now();
    const auto message = TranscriptRefresh::decide(*session, state, lastOutput, modified, now);
    if (!message)
        co_return;
    qCDebug(lcState).noquote() << "activity sends" << message->state << "for"
                               << id.toString(QUuid::WithoutBraces) << "output"
                               << PromptTiming::ageText(lastOutput, now) << "transcript"
                               << PromptTiming::ageText(modified, now)
                               << PromptTiming::marks(state, now);
    host_.broadcastAgentState(*message);
}

} // namespace vantle
