// Start-up, the core's periodic loops and shutdown.
#include "app/agent_core.h"
#include "app/agent_core_options.h"
#include "app/storage_problem.h"

#include "discovery/session_registry.h"
#include "link/identity_store.h"
#include "link/local_websocket_server.h"
#include "services/cloud_device_registry.h"
#include "services/pairing_notifier.h"
#include "link/pairing_store.h"
#include "link/relay_connection.h"
#include "phone/outbox.h"
#include "phone/phone_units.h"
#include "appinfo/app_paths.h"
#include "platform/command_runner.h"
#include "runtime/detached_tasks.h"
#include "runtime/periodic_loop.h"
#include "platform/secret_store.h"
#include "runtime/work_under_way.h"
#include "protocol/wire_message_types.h"
#include "services/ardenta_controller.h"
#include "services/file_system_watcher.h"
#include "services/system_monitor.h"
#include "services/terminal_control_installers.h"
#include "services/terminal_control_switch.h"
#include "state/hook_event_source.h"
#include "state/state_engine.h"
#include "terminals/cmux/cmux_settings.h"
#include "terminals/native_sessions_manager.h"
#include "terminals/tmux/pipe_log.h"
#include "terminals/tmux/tmux.h"
#include "terminals/terminal_manager.h"
#include "transcripts/chat_tailers.h"

#include <QCoreApplication>

#include <cstdio>

namespace vantle {

QCoro::Task<void> AgentCore::start() {
    QPointer<AgentCore> self(this);
    // A core stopped while it starts (a quit in its first second) brings up
    // nothing more: each step below checks.
    if (loops_.isCancelled())
        co_return;
    isRunning.set(true);

    parts_->ardenta->onChange = [self] {
        if (self)
            self->ardentaStateChanged();
    };
    // Each part awaited here is held by this task: it outlives the core while it answers.
    const std::shared_ptr<ArdentaController> ardenta = parts_->ardenta;
    auto restoring = ardenta->restoreFromDefaults();
    co_await restoring;
    if (!self || self->loops_.isCancelled())
        co_return;

    // The key exchange signs with the identity, so it is there before any
    // phone can reach the core.
    const std::shared_ptr<SecretStore> secrets = parts_->secrets;
    auto loading = IdentityStore::load(*secrets);
    std::unique_ptr<IdentityStore> identity = co_await loading;
    if (!self || self->loops_.isCancelled())
        co_return;
    identityStore_ = std::move(identity);
    // Said at the one start that replaced it: later starts find the new key.
    if (identityStore_ && !identityStore_->unreadableLegacyFile().isEmpty())
        std::fprintf(stderr,
                     "vantle-agent: the identity key of an older install at %s cannot be read; "
                     "it is left there and this machine has a new identity (phones paired "
                     "before pair again)\n",
                     qPrintable(identityStore_->unreadableLegacyFile()));
    // Where the cloud database is unavailable (Linux) no loop is started.
    if (identityStore_ && parts_->deviceRegistry->canPublish())
        identityPublishLoop(parts_->deviceRegistry, identityStore_->publicKeyBase64(), loops_);
    const auto sayWhatIsNotKept = [self] {
        if (self)
            self->storageProblem.set(
                storageProblemLine(self->parts_->pairingStore->saveFailure(),
                                   !self->identityStore_ || self->identityStore_->kept()));
    };
    parts_->pairingStore->onSaveFailureChange = sayWhatIsNotKept;
    sayWhatIsNotKept();

    parts_->notifier->setUp(PairingNotifier::Agent{
        [self] { return self ? self->pendingPairings() : QList<PendingPairing>(); },
        [self](const PendingPairing& request) {
            if (self)
                self->phone_->pairing.answer(PairingRequestChoice::withID(request.id),
                                             PairingVerdict::approve);
        },
        [self](const PendingPairing& request) {
            if (self)
                self->phone_->pairing.answer(PairingRequestChoice::withID(request.id),
                                             PairingVerdict::deny);
        }});

    const std::shared_ptr<TerminalControlInstallers> installers = parts_->installers;
    auto installingWrapper = installers->installWrapper();
    co_await installingWrapper;
    if (!self || self->loops_.isCancelled())
        co_return;
    // Not awaited: finding a python3 may ask the user's login shell, whose
    // start-up files can take seconds, and the server does not wait for that.
    DetachedTasks::start(refreshTerminalControl());

    // cmux is first asked by a scan: its password is read before. Read here,
    // ahead of the server: from the server's start to the session callbacks
    // nothing waits, so no phone can make a scan before they are in place.
    const std::shared_ptr<CmuxSettings> cmuxSettings = parts_->cmuxSettings;
    auto loadingCmux = cmuxSettings->load();
    co_await loadingCmux;
    if (!self || self->loops_.isCancelled())
        co_return;

    // Pipes that a killed agent left on panes go before any session looks
    // at a pane: else one would be taken for the user's.
    auto sweeping = PipeLog::sweepStale(Tmux::of(terminalManager_->tools().clients));
    co_await sweeping;
    if (!self || self->loops_.isCancelled())
        co_return;

    if (const auto error = localServer_->start()) {
        listenFailure_ = ListenFailure{parts_->localPort, *error};
        lastError.set(QStringLiteral("Server failed to start: ") + *error);
        listenRetryLoop();
    }
    installCallbacks();
    bringUpRelay();
    sessionRegistry_->startScanLoop();
    parts_->systemMonitor->startSampling();
    startupRescans();

    parts_->fileSystemWatcher->onChangeDetected = [self](const FileChangeRecord& record) {
        if (self)
            self->post([self, record] {
                if (self)
                    self->onFileChange(record);
            });
    };
    parts_->systemMonitor->onMetrics = [self](const AgentSystemMetrics& sample) {
        if (self)
            self->post([self, sample] {
                if (self)
                    self->onMetricsSample(sample);
            });
    };
    installSessionCallbacks();

    sessionListHeartbeat();
    // Hook events are dropped here; a missing folder is created, errors ignored.
    // The folders are private, also those an older version made.
    AppPaths::ensurePrivateFolders();
    stateTickLoop();
    screenPollLoop();
}

void AgentCore::installSessionCallbacks() {
    QPointer<AgentCore> self(this);
    sessionRegistry_->onSessionDiscovered = [self](const SessionRegistry::SessionPtr& session) {
        // The line is logged even when the core is gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, session] {
                std::fputs(qPrintable(sessionFoundLine(*session) + "\n"), stdout);
                if (self)
                    self->onSessionAdded(session);
            },
            Qt::QueuedConnection);
    };
    sessionRegistry_->onSessionEndedAbnormally =
        [self](const SessionRegistry::SessionPtr& session) {
            if (self)
                self->postSessionEvent(session, &AgentCore::onSessionEndedAbnormally);
        };
    sessionRegistry_->onSessionRemoved = [self](const SessionRegistry::SessionPtr& session) {
        if (self)
            self->postSessionEvent(session, &AgentCore::onSessionRemoved);
    };
    // A session gone mid-run is judged once its agent's last hook events are in.
    const std::weak_ptr<StateEngine> engine = parts_->stateEngine;
    sessionRegistry_->hookEvents =
        SessionRegistry::HookEventsReader{[engine] {
                                              const auto strong = engine.lock();
                                              return strong && strong->eventsPending();
                                          },
                                          [engine] {
                                              const auto strong = engine.lock();
                                              return strong ? strong->eventsMark() : quint64(0);
                                          },
                                          [engine](quint64 mark) {
                                              const auto strong = engine.lock();
                                              return !strong || strong->eventsReadSince(mark);
                                          }};
    // A session kept as ended lets go of its terminal, tailer and records as a
    // removed one does, or every agent that ever ended mid-turn would hold them.
    sessionRegistry_->onSessionRetired = sessionRegistry_->onSessionRemoved;
}

void AgentCore::installCallbacks() {
    QPointer<AgentCore> self(this);
    // The transports report to the phone's connections; a transport that
    // reports while the core is taken down reaches nobody.
    QPointer<PhoneConnections> connections(&phone_->connections);
    localServer_->onMessageReceived = [connections](const QByteArray& bytes, const QUuid& id) {
        if (connections)
            connections->onLocalMessage(bytes, id);
    };
    localServer_->onClientConnected = [connections](const QUuid& id) {
        if (connections)
            connections->onClientConnected(id);
    };
    localServer_->onClientDisconnected = [self, connections](const QUuid& id) {
        if (self)
            self->outbox_->forgetClient(id);
        if (connections)
            connections->onClientDisconnected(id);
    };
    localServer_->onBytesWritten = [self](const QUuid& id, qint64 bytes) {
        if (self)
            self->outbox_->bytesWritten(id, bytes);
    };
    relayConnection_->onData = [connections](const QByteArray& bytes) {
        if (connections)
            connections->onRelayMessage(bytes);
    };
    relayConnection_->onPeerJoined = [connections] {
        if (connections)
            connections->onRelayPeerJoined();
    };
    relayConnection_->onPeerLeft = [connections] {
        if (connections)
            connections->onRelayPeerLeft();
    };
    relayConnection_->onLost = [connections] {
        if (connections)
            connections->onRelayLost();
    };
    sessionRegistry_->fastScan = [self] { return self && self->hasConnectedClients(); };
    parts_->nativeSessions->broadcast = [self](const WireAgentState& state) {
        if (self)
            self->applyNativeState(state);
    };
    parts_->nativeSessions->broadcastChat = [self](const WireChatSync& sync) {
        if (self)
            self->outbox_->broadcastChat(sync);
    };
    parts_->chatTailers->sendChat = [self](const WireChatSync& sync, const QUuid& clientID) {
        if (self)
            self->outbox_->sendChat(sync, clientID);
    };
    parts_->chatTailers->broadcastChat = [self](const WireChatSync& sync) {
        if (self)
            self->outbox_->broadcastChat(sync);
    };
}

void AgentCore::bringUpRelay() {
    RelayConnection& relay = *relayConnection_;
    // The room comes from the code of this moment and is never derived again.
    const QString url = RelayConnection::configuredURL(*parts_->defaults);
    const QString room = RelayConnection::room(parts_->pairingStore->code());
    if (!RelayConnection::isEnabled(*parts_->defaults))
        return;
    // No address at all is no relay, not a problem to report.
    const QString problem = url.isEmpty() ? QString() : RelayConnection::addressProblem(url);
    if (!problem.isEmpty()) {
        relayProblem.set(problem);
        return;
    }
    relay.urlString = url;
    relay.roomName = room;
    relay.running = true;
    relay.connect();
}

QCoro::Task<void> AgentCore::stop() {
    QPointer<AgentCore> self(this);
    isRunning.set(false);
    // The core's own loops end here, so nothing of theirs outlives the run.
    loops_.cancel();
    // The programs that reads and scans wait on (tmux, git, a login shell
    // asked for the user's search path) would hold the stop up until their
    // time limits: they end now, and so do the waits on them.
    endRunningChildren();
    localServer_->stop();
    sessionRegistry_->stopScanLoop();
    // A pass under way waits on tmux and other programs: it ends before the
    // event loop does, or its frames would never resume.
    auto settling = sessionRegistry_->passesSettled();
    co_await settling;
    if (!self)
        co_return;
    const std::shared_ptr<SystemMonitor> monitor = parts_->systemMonitor;
    const std::shared_ptr<NativeSessionsManager> native = parts_->nativeSessions;
    const std::shared_ptr<ArdentaController> ardenta = parts_->ardenta;
    auto stopping = monitor->stop();
    co_await stopping;
    if (!self)
        co_return;
    auto shutting = native->shutdown();
    co_await shutting;
    if (!self)
        co_return;
    auto releasing = ardenta->releaseAssertions();
    co_await releasing;
    if (!self)
        co_return;
    // Everything else under way (a screen read, a hook pass, a phone's reply
    // waiting on tmux, git, a transcript or a pool thread) ends while the
    // core is still there to take it; what it started since the stop began
    // is ended too. The cleanups of taking the parts down come later.
    endRunningChildren();
    auto finishing = WorkUnderWay::settled(std::chrono::seconds(10));
    co_await finishing;
}

void AgentCore::ardentaStateChanged() {
    QPointer<AgentCore> self(this);
    post([self] {
        if (!self)
            return;
        [](QPointer<AgentCore> core) -> QCoro::Task<void> {
            const std::shared_ptr<ArdentaController> ardenta = core->parts_->ardenta;
            auto asking = ardenta->snapshot();
            const WireArdentaState state = co_await asking;
            if (!core)
                co_return;
            core->ardentaActive.set(state.active);
            core->outbox_->broadcast(state, QString(WireType::ardentaState));
        }(self);
    });
}

QCoro::Task<void> AgentCore::identityPublishLoop(std::shared_ptr<CloudDeviceRegistry> registry,
                                                 QString publicKey, CancelToken stopped) {
    auto publishing = periodicLoop(
        kIdentityPublishPeriod, stopped,
        [registry, publicKey]() -> QCoro::Task<bool> {
            auto publishing = registry->publish(publicKey);
            co_await publishing;
            co_return true;
        },
        LoopStart::atOnce);
    co_await publishing;
}

QCoro::Task<void> AgentCore::startupRescans() {
    QPointer<AgentCore> self(this);
    for (const Duration wait : kStartupRescanWaits) {
        auto sleeping = Clock::current().sleep(wait, loops_);
        co_await sleeping;
        if (!self || loops_.isCancelled())
            co_return;
        auto rescan = sessionRegistry_->refresh();
        co_await rescan;
        if (!self || loops_.isCancelled())
            co_return;
        phone_->snapshot.broadcastSessionList();
    }
}

QCoro::Task<void> AgentCore::sessionListHeartbeat() {
    const QPointer<AgentCore> self(this);
    auto beating = periodicLoop(kHeartbeatPeriod, loops_, [self]() -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        if (self->connectedDevicesCount() < 1)
            co_return true;
        self->phone_->snapshot.broadcastSessionList();
        co_return true;
    });
    co_await beating;
}

QCoro::Task<void> AgentCore::stateTickLoop() {
    const QPointer<AgentCore> self(this);
    const std::shared_ptr<StateEngine> engine = parts_->stateEngine;
    const std::shared_ptr<HookEventSource> events = parts_->hookEvents;
    // A new event file ends the wait: its pass starts now, not at the tick.
    LoopNudge arrivals;
    events->setOnArrival([arrivals, noted = std::weak_ptr<StateEngine>(engine)]() mutable {
        arrivals.nudge();
        if (const auto strong = noted.lock())
            strong->noteEventArrival();
    });
    auto ticking = periodicLoop(
        kStateTickPeriod, loops_,
        [self, engine]() -> QCoro::Task<bool> {
            if (!self)
                co_return false;
            auto pass = engine->processHookEvents();
            co_await pass;
            co_return bool(self);
        },
        LoopStart::afterPeriod, arrivals);
    co_await ticking;
    events->setOnArrival({});
}

QCoro::Task<void> AgentCore::listenRetryLoop() {
    const QPointer<AgentCore> self(this);
    auto retrying = periodicLoop(kListenRetryPeriod, loops_, [self]() -> QCoro::Task<bool> {
        if (!self || self->localServer_->isListening())
            co_return false;
        const auto error = self->localServer_->start();
        if (!error) {
            self->listenFailure_.reset();
            self->lastError.set(std::nullopt);
            co_return false;
        }
        if (self->listenFailure_ && self->listenFailure_->reason != *error) {
            self->listenFailure_->reason = *error;
            self->lastError.set(QStringLiteral("Server failed to start: ") + *error);
        }
        co_return true;
    });
    co_await retrying;
}

QCoro::Task<void> AgentCore::screenPollLoop() {
    const QPointer<AgentCore> self(this);
    const std::shared_ptr<StateEngine> engine = parts_->stateEngine;
    auto polling = periodicLoop(kScreenPollPeriod, loops_, [self, engine]() -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        if (self->connectedDevicesCount() < 1)
            co_return true;
        auto pass = engine->screenPass();
        co_await pass;
        co_return bool(self);
    });
    co_await polling;
}

} // namespace vantle
