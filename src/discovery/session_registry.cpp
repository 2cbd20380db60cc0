#include "discovery/session_registry.h"

#include "discovery/discovery_log.h"
#include "discovery/display_title.h"
#include "discovery/process_scanner.h"
#include "discovery/process_snapshot.h"
#include "discovery/ptw_manifests.h"
#include "platform/command_runner.h"
#include "platform/process_table.h"
#include "runtime/detached_tasks.h"
#include "runtime/periodic_loop.h"
#include "runtime/pool_hop.h"

#include <QCoreApplication>
#include <QPointer>

namespace vantle {

SessionRegistry::SessionRegistry(DiscoverySources sources, QObject* parent)
    : QObject(parent), sources_(std::move(sources)) {}

SessionRegistry::~SessionRegistry() {
    stopScanLoop();
    // Refreshes still waiting for a pass end once the registry is gone, from
    // the event loop: they find it gone and return.
    if (!passDone_->empty() && QCoreApplication::instance())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiting = passDone_] { waiting->wakeAll(); },
            Qt::QueuedConnection);
}

SessionRegistry::SessionPtr SessionRegistry::session(const QUuid& id) const {
    for (const SessionPtr& s : sessions_)
        if (s->id() == id)
            return s;
    return nullptr;
}

SessionRegistry::SessionPtr SessionRegistry::sessionWithStableKey(const QString& stableKey) const {
    for (const SessionPtr& s : sessions_)
        if (s->stableKey() == stableKey)
            return s;
    return nullptr;
}

QCoro::Task<void> SessionRegistry::refresh() {
    QPointer<SessionRegistry> self(this);
    if (passRunning_) {
        // The running pass may have read its sources before this call: wait
        // for it, then for one more pass, shared by everyone who asks meanwhile.
        // A waiter woken before us may have ended the registry: ask `self` first.
        if (followUpQueued_) {
            const quint64 followUp = passesStarted_ + 1;
            while (self && passesCompleted_ < followUp)
                co_await *passDone_;
            co_return;
        }
        followUpQueued_ = true;
        const quint64 running = passesStarted_;
        const quint64 followUp = running + 1;
        while (self && passesCompleted_ < running)
            co_await *passDone_;
        if (!self)
            co_return;
        followUpQueued_ = false;
        // Another caller woken with us may have started the follow-up already.
        if (passesStarted_ >= followUp) {
            while (self && passesCompleted_ < followUp)
                co_await *passDone_;
            co_return;
        }
    }
    passRunning_ = true;
    ++passesStarted_;
    co_await runPass();
    if (!self)
        co_return;
    ++passesCompleted_;
    passRunning_ = false;
    passDone_->wakeAll();
}

QCoro::Task<void> SessionRegistry::passesSettled() {
    QPointer<SessionRegistry> self(this);
    while (self && passRunning_)
        co_await *passDone_;
}

QCoro::Task<void> SessionRegistry::runPass() {
    QPointer<SessionRegistry> self(this);
    const DiscoverySources sources = sources_; // kept alive while their scans run
    PassReports pass;
    const quint64 listingFailuresBefore = ProcessTable::listingFailures();
    const quint64 endedRunsBefore = childRunsEnded();
    // The scans of a pass share one reading of the process records.
    const auto processes = std::make_shared<const ProcessSnapshot>(ProcessTable::current());

    pass.scans[cmuxSource] = co_await sources.cmux->scanIn(processes);
    if (!self)
        co_return;
    setCmuxAccessDenied(sources.cmux->accessDenied());
    pass.scans[tmuxSource] = co_await sources.tmux->scanIn(processes);
    if (!self)
        co_return;
    pass.scans[tabSource] = co_await sources.terminalTabs->scanIn(processes);
    if (!self)
        co_return;
    pass.scans[shellSource] = co_await sources.emulatorShells->scanIn(processes);
    if (!self)
        co_return;
    pass.scans[agentSource] = co_await sources.agents->scanIn(processes);
    if (!self)
        co_return;
    auto linking =
        onPool([panes = pass.scans[tmuxSource].reports, agents = pass.scans[agentSource].reports,
                processes] { return agentsInPanes(panes, agents, *processes); });
    pass.agentOfPane = co_await linking;
    if (!self)
        co_return;
    // One walk of the pass's table for every pane, not one per pane and list.
    auto hinting = onPool([panes = pass.scans[tmuxSource].reports, processes] {
        return ProcessScanner::agentHintsInPanes(panes, *processes);
    });
    pass.paneAgentHints = co_await hinting;
    if (!self)
        co_return;

    pass.paneIds = co_await sources.tmux->paneIdsByTty();
    if (!self)
        co_return;
    pass.paneSockets = co_await sources.tmux->paneSocketsByTty();
    if (!self)
        co_return;
    auto reading = onPool([processes] { return ProcessScanner::readPtwManifests(*processes); });
    pass.ptwSockets = co_await reading;
    if (!self)
        co_return;
    const QMap<QString, QString> windowNames = co_await sources.tmux->windowNamesByTty();
    if (!self)
        co_return;
    for (auto it = windowNames.cbegin(); it != windowNames.cend(); ++it)
        if (!ProcessScanner::isGenericTitle(it.value()))
            pass.windowNames.insert(it.key(), it.value());

    // Without the process list every source answers short: sessions would
    // end that run on. The pass changes nothing.
    if (ProcessTable::listingFailures() != listingFailuresBefore) {
        qCWarning(lcDiscovery) << "the process list could not be read; sessions kept as they were";
        co_return;
    }
    // A program of this pass ended by the stop answered short as well.
    if (childRunsEnded() != endedRunsBefore) {
        qCDebug(lcDiscovery)
            << "a scan's program was ended by the stop; sessions kept as they were";
        co_return;
    }
    merge(pass);
}

void SessionRegistry::setCmuxAccessDenied(bool denied) {
    if (cmuxAccessDenied_ == denied)
        return;
    cmuxAccessDenied_ = denied;
    emit cmuxAccessDeniedChanged();
}

QCoro::Task<void> SessionRegistry::runScanLoop(CancelToken token) {
    const QPointer<SessionRegistry> self(this);
    auto scanning = periodicLoop(
        [self] { return !self || !self->fastScan || self->fastScan() ? fastPeriod : slowPeriod; },
        token,
        [self]() -> QCoro::Task<bool> {
            if (!self)
                co_return false;
            auto refreshing = self->refresh();
            co_await refreshing;
            co_return bool(self);
        },
        LoopStart::atOnce);
    co_await scanning;
}

void SessionRegistry::startScanLoop() {
    stopScanLoop();
    scanToken_ = CancelToken();
    // Stopped, the loop still ends the pass under way (its programs have time limits).
    DetachedTasks::start(runScanLoop(*scanToken_));
}

void SessionRegistry::stopScanLoop() {
    if (!scanToken_)
        return;
    CancelToken token = *scanToken_;
    scanToken_.reset();
    token.cancel();
}

// The merge and its steps, in the order it takes them.

void SessionRegistry::merge(PassReports& pass) {
    const QSet<QString> mergedKeys = joinTerminalsToAgents(pass);
    const QSet<QString> liveKeys = noteSourceKeys(pass);
    applyReports(pass);
    notePaneAgents(pass);
    const PassEnds ends = judgeUnreported(liveKeys, mergedKeys);
    removeGone(liveKeys);
    forgetEndedRuns();

    // One still waiting for its events is removed no sooner than one judged now.
    knownKeys_ = liveKeys + ends.ending;
    if (!hasScanned_) {
        hasScanned_ = true;
        emit hasScannedChanged();
    }
    tellEndedAbnormally(ends);
}

QSet<QString> SessionRegistry::noteSourceKeys(const PassReports& pass) {
    // A failed source keeps its sessions as they were for this pass.
    QSet<QString> liveKeys;
    for (int source = 0; source < sourceCount; ++source) {
        if (pass.scans[source].failed) {
            liveKeys.unite(sourceKeys_[source]);
            continue;
        }
        sourceKeys_[source].clear();
        for (const ProcessInfo& report : pass.scans[source].reports)
            sourceKeys_[source].insert(report.stableKey);
        liveKeys.unite(sourceKeys_[source]);
    }
    return liveKeys;
}

void SessionRegistry::applyReports(const PassReports& pass) {
    for (int source = 0; source < sourceCount; ++source) {
        for (const ProcessInfo& report : pass.scans[source].reports) {
            SessionPtr session = sessionWithStableKey(report.stableKey);
            if (session) {
                // Reported, so running: its process is looked at afresh.
                endMarks_.remove(session->id());
                session->setProcessEndSeenAt(std::nullopt);
                if (session->state() == SessionState::exited ||
                    session->state() == SessionState::failed) {
                    session->setState(SessionState::idle);
                    session->setEndedAbnormally(false);
                    session->setHadWorkInFlight(false);
                    session->setCompletedAt(std::nullopt);
                    retired_.remove(session->id());
                }
                session->update(report);
                if (source == tmuxSource)
                    session->setPaneAgentHint(pass.paneAgentHints.value(report.stableKey));
                continue;
            }
            session = std::make_shared<AgentSession>(report);
            if (source == tmuxSource)
                session->setPaneAgentHint(pass.paneAgentHints.value(report.stableKey));
            sessions_.append(session);
            emit sessionsChanged();
            if (onSessionDiscovered)
                onSessionDiscovered(session);
        }
    }
}

void SessionRegistry::notePaneAgents(const PassReports& pass) {
    for (auto link = pass.agentOfPane.cbegin(); link != pass.agentOfPane.cend(); ++link) {
        const SessionPtr pane = sessionWithStableKey(link.key());
        const SessionPtr agent = sessionWithStableKey(link->agentKey);
        if (pane && agent && pane != agent)
            agentOfPane_.insert(link.key(), agent);
    }
}

SessionRegistry::PassEnds SessionRegistry::judgeUnreported(const QSet<QString>& liveKeys,
                                                           const QSet<QString>& mergedKeys) {
    const bool scannedBefore = hasScanned_;
    const QDateTime now = Clock::current().now();
    PassEnds ends;
    QList<SessionPtr>& endedAbnormally = ends.endedAbnormally;
    qsizetype& endedWithTheirAgent = ends.endedWithTheirAgent;
    QSet<QString>& ending = ends.ending;
    // Agents are judged before the panes they ran in, which end as they did.
    QList<SessionPtr> judged = sessions_;
    std::stable_partition(judged.begin(), judged.end(), [&](const SessionPtr& session) {
        return !agentOfPane_.contains(session->stableKey());
    });
    for (const SessionPtr& session : std::as_const(judged)) {
        if (liveKeys.contains(session->stableKey()) || session->isNativeAdapter() ||
            session->state() == SessionState::exited)
            continue;
        if (mergedKeys.contains(session->stableKey())) {
            // Listed before its agent was found: the agent's row stands for
            // it now, and nothing of it ended.
            endMarks_.remove(session->id());
            session->setEndedAbnormally(false);
            session->setState(SessionState::exited);
            continue;
        }
        if (!session->processEndSeenAt())
            session->setProcessEndSeenAt(now);
        switch (paneEnd(*session, liveKeys, ending, now)) {
        case PaneEnd::waits: ending.insert(session->stableKey()); continue;
        case PaneEnd::asItsAgent: {
            // One run, one end: its agent's, told of once, through the agent.
            const bool abnormal = agentOfPane_.value(session->stableKey())->endedAbnormally();
            endMarks_.remove(session->id());
            session->setEndedAbnormally(abnormal);
            session->setState(SessionState::exited);
            endedWithTheirAgent += abnormal && scannedBefore ? 1 : 0;
            continue;
        }
        case PaneEnd::byItself: break;
        }
        // Mid-run only when it worked and its last state says it still did: an
        // agent that went idle and quit did not stop mid-run.
        const bool hadWork = session->hadWorkInFlight() && isWorkState(session->state());
        if (hadWork && waitsForLastEvents(*session, now)) {
            ending.insert(session->stableKey());
            continue;
        }
        endMarks_.remove(session->id());
        session->setEndedAbnormally(hadWork);
        session->setState(SessionState::exited);
        if (hadWork && scannedBefore)
            endedAbnormally.append(session);
    }
    return ends;
}

void SessionRegistry::removeGone(const QSet<QString>& liveKeys) {
    // Past the pass that removes a session that ended normally.
    const auto gone = [&](const SessionPtr& session) {
        return session->state() == SessionState::exited &&
               !liveKeys.contains(session->stableKey()) &&
               !knownKeys_.contains(session->stableKey()) && !session->isNativeAdapter();
    };
    // Those that ended mid-turn stay listed as ended, the latest few only.
    QList<SessionPtr> kept;
    for (const SessionPtr& session : std::as_const(sessions_))
        if (gone(session) && session->endedAbnormally())
            kept.append(session);
    std::stable_sort(kept.begin(), kept.end(), [](const SessionPtr& a, const SessionPtr& b) {
        return a->stateEnteredAt() < b->stateEnteredAt();
    });
    const QList<SessionPtr> dropped =
        kept.first(std::max<qsizetype>(0, kept.size() - keptEndedSessions));

    QList<SessionPtr> removed;
    QList<SessionPtr> retired;
    for (const SessionPtr& session : std::as_const(sessions_)) {
        if (!gone(session))
            continue;
        if (!session->endedAbnormally() || dropped.contains(session))
            removed.append(session);
        else if (!retired_.contains(session->id()))
            retired.append(session);
    }
    if (!removed.isEmpty()) {
        sessions_.removeIf([&](const SessionPtr& s) { return removed.contains(s); });
        emit sessionsChanged();
        for (const SessionPtr& session : removed) {
            retired_.remove(session->id());
            if (onSessionRemoved)
                onSessionRemoved(session);
        }
    }
    for (const SessionPtr& session : retired) {
        retired_.insert(session->id());
        if (onSessionRetired)
            onSessionRetired(session);
    }
}

void SessionRegistry::tellEndedAbnormally(const PassEnds& ends) {
    const QList<SessionPtr>& endedAbnormally = ends.endedAbnormally;
    // When every session ends at once, the cause is ours (a failed scan, a
    // restart), not the agents': say nothing.
    qsizetype nonNative = 0;
    for (const SessionPtr& session : std::as_const(sessions_))
        nonNative += session->isNativeAdapter() ? 0 : 1;
    // A pane that ended with its agent is that agent's run, counted once.
    if (endedAbnormally.size() >= 2 &&
        endedAbnormally.size() == nonNative - ends.endedWithTheirAgent)
        return;
    for (const SessionPtr& session : endedAbnormally)
        if (onSessionEndedAbnormally)
            onSessionEndedAbnormally(session);
}

bool SessionRegistry::waitsForLastEvents(const AgentSession& session, const QDateTime& now) {
    if (!hookEvents || !hookEvents->pending())
        return false;
    const auto found = endMarks_.constFind(session.id());
    if (found == endMarks_.cend()) {
        endMarks_.insert(session.id(), hookEvents->mark());
        return true;
    }
    if (hookEvents->readSince(*found))
        return false;
    if (session.processEndSeenAt()->msecsTo(now) < endEventsWait.count())
        return true;
    qCDebug(lcDiscovery) << "the hook events of" << session.stableKey()
                         << "were not read in time; judged without them";
    return false;
}

SessionRegistry::PaneEnd SessionRegistry::paneEnd(AgentSession& pane, const QSet<QString>& liveKeys,
                                                  const QSet<QString>& ending,
                                                  const QDateTime& now) {
    const SessionPtr agent = agentOfPane_.value(pane.stableKey());
    if (!agent)
        return PaneEnd::byItself;
    if (agent->state() == SessionState::exited)
        return PaneEnd::asItsAgent;
    // Seen closed while its agent still ran: the pane is listed before the
    // agents are scanned, and an agent may outlive its pane a moment.
    const bool agentRuns =
        liveKeys.contains(agent->stableKey()) || ending.contains(agent->stableKey());
    if (agentRuns && pane.processEndSeenAt()->msecsTo(now) < endEventsWait.count())
        return PaneEnd::waits;
    return PaneEnd::byItself;
}

void SessionRegistry::forgetEndedRuns() {
    for (auto link = agentOfPane_.begin(); link != agentOfPane_.end();) {
        const SessionPtr pane = sessionWithStableKey(link.key());
        const SessionPtr& agent = link.value();
        if (!pane) {
            link = agentOfPane_.erase(link);
            continue;
        }
        if (pane->state() != SessionState::exited && agent->state() == SessionState::exited) {
            // The pane outlives the run it stood for: the work it showed of
            // that run ended with it.
            if (!agent->endedAbnormally())
                pane->setHadWorkInFlight(false);
            if (!sessions_.contains(agent)) {
                link = agentOfPane_.erase(link);
                continue;
            }
        }
        ++link;
    }
}

} // namespace vantle
