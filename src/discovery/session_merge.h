#pragma once

#include "discovery/discovery_source.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

namespace vantle {

class ProcessTable;

// The agent a pass found below a tmux pane.
struct PaneAgent {
    QString agentKey;
    // The pane's foreground program is the ptw the agent runs under: the pane
    // shows that agent and nothing else.
    bool wrapperInFront = false;
};

// What one refresh pass gathered, merged into the registry's list by
// SessionRegistry::merge, whose first step, on the reports alone, is below.
struct PassReports {
    // The sources in the order a pass asks them.
    enum Source { cmuxSource, tmuxSource, tabSource, shellSource, agentSource, sourceCount };
    SourceScan scans[sourceCount];
    QMap<QString, QString> paneIds;
    QMap<QString, QString> paneSockets; // of panes on other tmux servers
    QMap<QString, QString> ptwSockets;
    QMap<QString, QString> windowNames;
    // The agent running in each tmux pane that runs one below its own
    // terminal (under ptw), by pane key.
    QHash<QString, PaneAgent> agentOfPane;
    // The agent found among each tmux pane's descendants, by pane key: what
    // the phone is told runs there, found off the main thread.
    QHash<QString, QString> paneAgentHints;
};

// The pane each agent runs below, by its ancestors: an agent under ptw has a
// terminal of its own, so the pane's terminal does not name it. Over the
// pass's snapshot the agent scan has read every record it needs; otherwise it
// reads /proc: call off the main thread.
QHash<QString, PaneAgent> agentsInPanes(const QList<ProcessInfo>& panes,
                                        const QList<ProcessInfo>& agents,
                                        const ProcessTable& table);

// The first step of a merge, on the reports alone: each agent gets its
// window's name and its terminal's host, and the tabs, shells, panes and cmux
// surfaces an agent runs on leave the reports (the agent's session stands for
// them). The keys of the terminals that left.
QSet<QString> joinTerminalsToAgents(PassReports& pass);

} // namespace vantle
