#include "discovery/session_merge.h"

#include "discovery/agent_kind.h"
#include "discovery/discovery_log.h"
#include "discovery/host_traits.h"
#include "discovery/session_registry.h"
#include "discovery/terminal_emulators.h"
#include "platform/process_table.h"

#include <algorithm>

namespace vantle {

namespace {

// A terminal whose application takes no input from us (kitty without its
// remote control): reported on its bare tty.
bool isOnBareTty(const ProcessInfo& report) {
    return report.host && !hostTraits(report.host->kind()).takesInput;
}

// A terminal, tab or tmux pane that an agent runs on: the agent's session
// stands for it.
bool isTerminalOn(const ProcessInfo& report, const QSet<QString>& ttys) {
    switch (kindRoad(report.kind.kind())) {
    case KindRoad::terminal: return ttys.contains(report.kind.tty());
    case KindRoad::tmux: return !report.tty.isEmpty() && ttys.contains(report.tty);
    case KindRoad::agent:
    case KindRoad::cmux:
    case KindRoad::shell:
    case KindRoad::unknown: break;
    }
    return false;
}

// Whether `wrapper` is a ptw in the foreground of the pane's terminal.
bool frontsPane(const std::optional<ProcessRecord>& wrapper, const ProcessInfo& pane) {
    return wrapper && isAgentWrapper(wrapper->commandName) && !pane.tty.isEmpty() &&
           wrapper->terminal == pane.tty &&
           wrapper->processGroup == wrapper->terminalForegroundGroup;
}

// The terminal application of each tty whose tabs take our keys by script.
QMap<QString, QString> scriptableAppByTty(const QList<ProcessInfo>& tabs,
                                          const QList<ProcessInfo>& shells) {
    QMap<QString, QString> appByTty;
    for (const QList<ProcessInfo>* list : {&tabs, &shells})
        for (const ProcessInfo& report : *list)
            if (kindRoad(report.kind.kind()) == KindRoad::terminal &&
                !report.kind.tty().isEmpty() &&
                TerminalEmulators::isScriptableApplication(report.kind.appName()) &&
                !isOnBareTty(report))
                appByTty.insert(report.kind.tty(), report.kind.appName());
    return appByTty;
}

// The panes an agent under the ptw in front of them stands for.
struct FrontedPanes {
    QHash<QString, QString> ttyOfAgent; // the pane's tty, by agent key
    QSet<QString> keys;
};

// An agent under the ptw in front of a pane stands for that pane, as one
// on the pane's own terminal does: the pane leaves the reports.
FrontedPanes takeFrontedPanes(PassReports& pass) {
    QList<ProcessInfo>& tmux = pass.scans[PassReports::tmuxSource].reports;
    FrontedPanes fronted;
    for (const ProcessInfo& pane : std::as_const(tmux)) {
        const auto link = pass.agentOfPane.constFind(pane.stableKey);
        if (link != pass.agentOfPane.cend() && link->wrapperInFront) {
            fronted.ttyOfAgent.insert(link->agentKey, pane.tty);
            fronted.keys.insert(pane.stableKey);
        }
    }
    tmux.removeIf([&](const ProcessInfo& r) { return fronted.keys.contains(r.stableKey); });
    return fronted;
}

// The ttys agents run on, and the cmux surfaces a wrapped agent stands for.
struct PlacedAgents {
    QSet<QString> ttys;
    QSet<QString> wrappedSurfaces;
};

// Each agent's name from its tmux window and its terminal's host.
PlacedAgents placeAgents(PassReports& pass, const QHash<QString, QString>& frontedPaneTty,
                         const QMap<QString, QString>& appByTty) {
    PlacedAgents placed;
    for (ProcessInfo& report : pass.scans[PassReports::agentSource].reports) {
        const QString paneTty = frontedPaneTty.value(report.stableKey);
        if (auto name = pass.windowNames.constFind(paneTty.isEmpty() ? report.tty : paneTty);
            name != pass.windowNames.cend())
            report.name = *name;
        const QString& tty = report.tty;
        if (tty.isEmpty())
            report.host = TerminalHost::ttyOnly(QString());
        else if (pass.ptwSockets.contains(tty))
            report.host = TerminalHost::ptw(pass.ptwSockets.value(tty), tty);
        else if (appByTty.contains(tty))
            report.host = TerminalHost::appTerminal(appByTty.value(tty), tty);
        else if (pass.paneIds.contains(tty))
            report.host =
                TerminalHost::tmuxPane(pass.paneIds.value(tty), tty, pass.paneSockets.value(tty));
        else if (pass.paneIds.contains(paneTty))
            // A ptw without its socket: keys typed into the pane reach it.
            report.host = TerminalHost::tmuxPane(pass.paneIds.value(paneTty), paneTty,
                                                 pass.paneSockets.value(paneTty));
        else
            report.host = TerminalHost::ttyOnly(tty);
        if (!tty.isEmpty())
            placed.ttys.insert(tty);
        if (wrapsAgent(report.host) && report.cmuxSurfaceID)
            placed.wrappedSurfaces.insert(report.cmuxSurfaceID->toUpper());
    }
    return placed;
}

// An agent and the tab, shell or pane it runs in are one session: the
// agent's, which carries the pane's host. A cmux surface a wrapped agent was
// started in is that agent's as well.
void dropTerminalsOfAgents(PassReports& pass, const PlacedAgents& agents,
                           QSet<QString>& mergedKeys) {
    for (const PassReports::Source source :
         {PassReports::tmuxSource, PassReports::tabSource, PassReports::shellSource})
        pass.scans[source].reports.removeIf([&](const ProcessInfo& r) {
            const bool merged = isTerminalOn(r, agents.ttys);
            if (merged)
                mergedKeys.insert(r.stableKey);
            return merged;
        });
    pass.scans[PassReports::cmuxSource].reports.removeIf([&](const ProcessInfo& r) {
        return kindRoad(r.kind.kind()) == KindRoad::cmux &&
               agents.wrappedSurfaces.contains(r.kind.surfaceID().toUpper());
    });
}

} // namespace

// The pane each agent runs below, by its ancestors: an agent under ptw has a
// terminal of its own, so the pane's terminal does not name it. Over the
// pass's snapshot the agent scan has read every record it needs; otherwise it
// reads /proc: call off the main thread.
QHash<QString, PaneAgent> agentsInPanes(const QList<ProcessInfo>& panes,
                                        const QList<ProcessInfo>& agents,
                                        const ProcessTable& table) {
    QHash<qint32, const ProcessInfo*> paneByPid;
    for (const ProcessInfo& pane : panes)
        paneByPid.insert(pane.pid, &pane);
    QHash<QString, PaneAgent> found;
    if (paneByPid.isEmpty())
        return found;
    // Deep enough for a shell, a wrapper and the agent below a pane.
    constexpr int kMostAncestors = 16;
    for (const ProcessInfo& agent : agents) {
        qint32 pid = agent.pid;
        // The outermost ptw on the way up: a ptw inside a wrapped shell is not
        // on the pane's terminal.
        std::optional<ProcessRecord> wrapper;
        for (int depth = 0; depth < kMostAncestors && pid > 1; ++depth) {
            const std::optional<ProcessRecord> record = table.record(pid);
            if (const auto pane = paneByPid.constFind(pid); pane != paneByPid.cend()) {
                const bool inFront = frontsPane(wrapper, **pane) || frontsPane(record, **pane);
                if (!found.contains((*pane)->stableKey))
                    found.insert((*pane)->stableKey, {agent.stableKey, inFront});
                break;
            }
            if (!record)
                break;
            if (isAgentWrapper(record->commandName))
                wrapper = record;
            pid = record->parent;
        }
    }
    return found;
}

QSet<QString> joinTerminalsToAgents(PassReports& pass) {
    const QMap<QString, QString> appByTty = scriptableAppByTty(
        pass.scans[PassReports::tabSource].reports, pass.scans[PassReports::shellSource].reports);
    FrontedPanes fronted = takeFrontedPanes(pass);
    QSet<QString> mergedKeys = fronted.keys;
    const PlacedAgents placed = placeAgents(pass, fronted.ttyOfAgent, appByTty);
    dropTerminalsOfAgents(pass, placed, mergedKeys);
    return mergedKeys;
}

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
