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

} // namespace vantle
