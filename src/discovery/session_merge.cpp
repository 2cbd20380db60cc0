#include "discovery/session_merge.h"

#include "discovery/agent_kind.h"
#include "discovery/discovery_log.h"
#include "discovery/host_traits.h"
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
            // Only a terminal's kind carries a tty.
            if (!report.kind.tty().isEmpty() &&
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
        return isCmuxSurfaceKind(r.kind.kind()) &&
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

} // namespace vantle
