#pragma once

#include "discovery/agent_session.h"
#include "discovery/discovery_sources.h"
#include "discovery/session_merge.h"
#include "runtime/cancel_token.h"
#include "runtime/clock.h"
#include "runtime/wait_list.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

// The one list of agent sessions. Each refresh pass asks the five discovery
// sources, one after another, and merges what they report: new keys make
// sessions, reported keys refresh them, vanished keys mark them exited and
// remove them one pass later. Main thread only.
class SessionRegistry : public QObject {
    Q_OBJECT
public:
    using SessionPtr = std::shared_ptr<AgentSession>;
    using SessionCallback = std::function<void(const SessionPtr&)>;

    static constexpr Duration fastPeriod{2000};
    static constexpr Duration slowPeriod{10000};
    // Sessions that ended mid-turn stay listed as ended, the latest this many:
    // an agent host that runs for weeks would otherwise list every one.
    static constexpr int keptEndedSessions = 20;
    // How long the end of a session gone mid-run waits for its agent's last
    // hook events, at most.
    static constexpr Duration endEventsWait{30000};

    explicit SessionRegistry(DiscoverySources sources = DiscoverySources::standard(),
                             QObject* parent = nullptr);
    ~SessionRegistry() override;

    // In the order their keys were first reported.
    const QList<SessionPtr>& sessions() const { return sessions_; }
    SessionPtr session(const QUuid& id) const;
    SessionPtr sessionWithStableKey(const QString& stableKey) const;

    bool hasScanned() const { return hasScanned_; }
    // A pass is under way (its sources or its merge have not finished).
    bool isRefreshing() const { return passRunning_; }
    const QSet<QString>& knownKeys() const { return knownKeys_; }
    bool cmuxAccessDenied() const { return cmuxAccessDenied_; }

    // Told synchronously, in the middle of a merge (discovered) or at its end.
    SessionCallback onSessionDiscovered;
    SessionCallback onSessionRemoved;
    SessionCallback onSessionEndedAbnormally;
    // Told once for a session that ended abnormally and stays listed as ended,
    // in the pass that would have removed it had it ended normally: what it
    // held for its terminal can go, as for a removed one.
    SessionCallback onSessionRetired;
    // Asked after each pass of the loop: true (or unset) scans every 2 s,
    // false every 10 s. Must be cheap and safe to call from any thread.
    std::function<bool()> fastScan;
    // The hook events' reader, asked before a session gone mid-run is judged,
    // so that a Stop its agent wrote on its way out is applied first.
    struct HookEventsReader {
        std::function<bool()> pending;          // events may wait to be read or applied
        std::function<quint64()> mark;          // a mark of this moment
        std::function<bool(quint64)> readSince; // what was written before a mark is in
    };
    // Unset: a session is judged at once.
    std::optional<HookEventsReader> hookEvents;

    // One full pass. Passes never overlap: a call made while one runs waits for
    // it and for one more pass that starts after it (shared by every such call).
    QCoro::Task<void> refresh();

    // Ends once no pass runs: the one under way and any follow-up asked for.
    // Awaited at shutdown, so that no pass is left waiting on a program.
    QCoro::Task<void> passesSettled();

    // Runs passes until the token is cancelled, waiting the scan period after each.
    QCoro::Task<void> runScanLoop(CancelToken token);
    // Starts the loop as a task of its own; stopping cancels it.
    void startScanLoop();
    void stopScanLoop();
    bool isScanLoopRunning() const { return scanToken_.has_value(); }

signals:
    void sessionsChanged();
    void hasScannedChanged();
    void cmuxAccessDeniedChanged();

private:
    using enum PassReports::Source;

    QCoro::Task<void> runPass();
    // The merge and its steps, in the order it takes them.
    void merge(PassReports& pass);
    // The keys each source reports now, or kept from its last scan when it failed.
    QSet<QString> noteSourceKeys(const PassReports& pass);
    // Reported keys refresh their sessions (one that had ended runs again);
    // new keys make sessions.
    void applyReports(const PassReports& pass);
    // The agent found in each listed pane.
    void notePaneAgents(const PassReports& pass);
    // What became of the sessions no source reported this pass.
    struct PassEnds {
        QList<SessionPtr> endedAbnormally; // told of once the pass is merged
        qsizetype endedWithTheirAgent = 0; // mid-run, told of through their agent
        QSet<QString> ending;              // still waiting to be judged
    };
    PassEnds judgeUnreported(const QSet<QString>& liveKeys, const QSet<QString>& mergedKeys);
    // Removes the sessions past the pass that ended them; those that ended
    // mid-turn stay listed, the latest few, and are told retired.
    void removeGone(const QSet<QString>& liveKeys);
    // Tells of sessions that ended mid-run, unless all ended at once.
    void tellEndedAbnormally(const PassEnds& ends);
    void setCmuxAccessDenied(bool denied);
    // Whether the end of a session gone mid-run waits for its agent's hook events.
    bool waitsForLastEvents(const AgentSession& session, const QDateTime& now);
    // How a pane gone with the agent it ran ends: nothing while the agent
    // has not ended (it waits), else as its agent did.
    enum class PaneEnd { waits, asItsAgent, byItself };
    PaneEnd paneEnd(AgentSession& pane, const QSet<QString>& liveKeys, const QSet<QString>& ending,
                    const QDateTime& now);
    // Links of panes gone from the list, or that outlived their agent's entry.
    void forgetEndedRuns();

    DiscoverySources sources_;
    QList<SessionPtr> sessions_;
    bool hasScanned_ = false;
    QSet<QString> knownKeys_;
    QSet<QUuid> retired_; // ended abnormally, listed, told onSessionRetired
    // Gone mid-run, waiting for the hook events written before the end.
    QHash<QUuid, quint64> endMarks_;
    // The agent last found running in a pane, by the pane's key: one run
    // listed twice, which ends once, the agent's way.
    QHash<QString, SessionPtr> agentOfPane_;
    bool cmuxAccessDenied_ = false;
    std::optional<CancelToken> scanToken_;

    // The keys each source contributed at its last successful scan.
    QSet<QString> sourceKeys_[sourceCount];

    bool passRunning_ = false;
    bool followUpQueued_ = false;
    quint64 passesStarted_ = 0;
    quint64 passesCompleted_ = 0;
    // Refreshes waiting for a pass to complete; shared, so that they can be
    // ended after the registry is gone.
    std::shared_ptr<WaitList> passDone_ = std::make_shared<WaitList>();
};

} // namespace vantle
