// Start-up, the core's periodic loops and shutdown.
#include "app/agent_core.h"

#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>

namespace vantle {

QCoro::Task<void> AgentCore::start() {
    QPointer<AgentCore> self(this);
    isRunning.set(true);

    ardenta_->onChange = [self] {
        if (self)
            self->ardentaStateChanged();
    };
    auto restoring = ardenta_->restoreFromDefaults();
    co_await restoring;
    if (!self)
        co_return;

    // The key exchange signs with the identity, so it is there before any
    // phone can reach the core.
    // The store outlives the core while it answers.
    const std::shared_ptr<SecretStore> secrets = secrets_;
    auto loading = IdentityStore::load(*secrets);
    std::unique_ptr<IdentityStore> identity = co_await loading;
    if (!self)
        co_return;
    identityStore_ = std::move(identity);
    if (identityStore_)
        identityPublishLoop(deviceRegistry_, identityStore_->publicKeyBase64(), loops_);

    notifier_->setUp(MacNotifier::Agent{
        [self] { return self ? self->pendingPairings() : QList<PendingPairing>(); },
        [self](const PendingPairing& request) {
            if (self)
                self->approvePairing(request);
        },
        [self](const PendingPairing& request) {
            if (self)
                self->denyPairing(request);
        }});

    auto installingWrapper = installers_->installWrapper();
    co_await installingWrapper;
    if (!self)
        co_return;
    if (terminalControlEnabled()) {
        auto installingHooks = installers_->installHooks();
        co_await installingHooks;
        if (!self)
            co_return;
    }

    if (const auto error = localServer_->start())
        lastError.set(QStringLiteral("Server failed to start: ") + *error);
    installCallbacks();
    bringUpRelay();

    // cmux is first asked by the scan: its password is read before.
    const std::shared_ptr<CmuxSettings> cmuxSettings = cmuxSettings_;
    auto loadingCmux = cmuxSettings->load();
    co_await loadingCmux;
    if (!self)
        co_return;
    sessionRegistry_->startScanLoop();
    systemMonitor_->startSampling();
    startupRescans();

    fileSystemWatcher_->onChangeDetected = [self](const FileChangeRecord& record) {
        if (self)
            self->post([self, record] {
                if (self)
                    self->onFileChange(record);
            });
    };
    systemMonitor_->onMetrics = [self](const AgentSystemMetrics& sample) {
        if (self)
            self->post([self, sample] {
                if (self)
                    self->onMetricsSample(sample);
            });
    };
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
                self->spawnSessionTask(session, &AgentCore::onSessionEndedAbnormally);
        };
    sessionRegistry_->onSessionRemoved = [self](const SessionRegistry::SessionPtr& session) {
        if (self)
            self->spawnSessionTask(session, &AgentCore::onSessionRemoved);
    };

    sessionListHeartbeat();
    // Hook events are dropped here; a missing folder is created, errors ignored.
    QDir().mkpath(AppPaths::vantleEventsDirectory());
    stateTickLoop();
    screenPollLoop();
}

void AgentCore::installCallbacks() {
    QPointer<AgentCore> self(this);
    localServer_->onMessageReceived = [self](const QByteArray& bytes, const QUuid& id) {
        if (self)
            self->onLocalMessage(bytes, id);
    };
    localServer_->onClientConnected = [self](const QUuid& id) {
        if (self)
            self->onClientConnected(id);
    };
    localServer_->onClientDisconnected = [self](const QUuid& id) {
        if (self)
            self->onClientDisconnected(id);
    };
    sessionRegistry_->fastScan = [self] { return self && self->hasConnectedClients(); };
    nativeSessions_->broadcast = [self](WireAgentState state) -> QCoro::Task<void> {
        if (!self)
            return []() -> QCoro::Task<void> { co_return; }();
        return self->applyNativeState(std::move(state));
    };
    nativeSessions_->broadcastChat = [self](WireChatSync sync) -> QCoro::Task<void> {
        if (!self)
            return []() -> QCoro::Task<void> { co_return; }();
        return self->onNativeChatSync(std::move(sync));
    };
    chatTailers_->sendChat = [self](WireChatSync sync, QUuid clientID) -> QCoro::Task<void> {
        if (!self)
            return []() -> QCoro::Task<void> { co_return; }();
        return self->send(QString(WireType::chatSync), sync, clientID);
    };
    chatTailers_->broadcastChat = [self](WireChatSync sync) -> QCoro::Task<void> {
        if (!self)
            return []() -> QCoro::Task<void> { co_return; }();
        return self->broadcast(sync, QString(WireType::chatSync));
    };
    relayConnection_->onData = [self](const QByteArray& bytes) {
        if (self)
            self->onRelayMessage(bytes);
    };
    relayConnection_->onPeerJoined = [self] {
        if (self)
            self->onRelayPeerJoined();
    };
    relayConnection_->onPeerLeft = [self] {
        if (self)
            self->onRelayPeerLeft();
    };
    relayConnection_->onLost = [self] {
        if (self)
            self->onRelayLost();
    };
}

QCoro::Task<void> AgentCore::stop() {
    QPointer<AgentCore> self(this);
    isRunning.set(false);
    // The core's own loops end here, so nothing of theirs outlives the run.
    loops_.cancel();
    localServer_->stop();
    sessionRegistry_->stopScanLoop();
    auto stopping = systemMonitor_->stop();
    co_await stopping;
    if (!self)
        co_return;
    auto shutting = nativeSessions_->shutdown();
    co_await shutting;
    if (!self)
        co_return;
    auto releasing = ardenta_->releaseAssertions();
    co_await releasing;
}

void AgentCore::ardentaStateChanged() {
    QPointer<AgentCore> self(this);
    post([self] {
        if (!self)
            return;
        [](QPointer<AgentCore> core) -> QCoro::Task<void> {
            auto asking = core->ardenta_->snapshot();
            const WireArdentaState state = co_await asking;
            if (!core)
                co_return;
            core->ardentaActive.set(state.active);
            auto sending = core->broadcast(state, QString(WireType::ardentaState));
            co_await sending;
        }(self);
    });
}

QCoro::Task<void> AgentCore::setArdenta(bool enabled) {
    const std::shared_ptr<ArdentaController> ardenta = ardenta_;
    if (!enabled) {
        auto disabling = ardenta->disable();
        co_await disabling;
        co_return;
    }
    auto enabling = ardenta->enable(ArdentaController::Mode::indefinite, std::nullopt, false);
    co_await enabling;
}

QCoro::Task<void> AgentCore::identityPublishLoop(std::shared_ptr<CloudDeviceRegistry> registry,
                                                 QString publicKey, CancelToken stopped) {
    while (!stopped.isCancelled()) {
        auto publishing = registry->publish(publicKey);
        co_await publishing;
        auto sleeping = Clock::current().sleep(kIdentityPublishPeriod, stopped);
        co_await sleeping;
    }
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
        if (!self)
            co_return;
        auto listing = broadcastSessionList();
        co_await listing;
        if (!self)
            co_return;
    }
}

QCoro::Task<void> AgentCore::sessionListHeartbeat() {
    QPointer<AgentCore> self(this);
    for (;;) {
        auto sleeping = Clock::current().sleep(kHeartbeatPeriod, loops_);
        co_await sleeping;
        if (!self || loops_.isCancelled())
            co_return;
        if (connectedDevicesCount() < 1)
            continue;
        auto listing = broadcastSessionList();
        co_await listing;
        if (!self)
            co_return;
    }
}

QCoro::Task<void> AgentCore::stateTickLoop() {
    QPointer<AgentCore> self(this);
    for (;;) {
        auto sleeping = Clock::current().sleep(kStateTickPeriod, loops_);
        co_await sleeping;
        if (!self || loops_.isCancelled())
            co_return;
        auto pass = stateEngine_->processHookEvents();
        co_await pass;
        if (!self)
            co_return;
    }
}

QCoro::Task<void> AgentCore::screenPollLoop() {
    QPointer<AgentCore> self(this);
    for (;;) {
        auto sleeping = Clock::current().sleep(kScreenPollPeriod, loops_);
        co_await sleeping;
        if (!self || loops_.isCancelled())
            co_return;
        if (connectedDevicesCount() < 1)
            continue;
        auto pass = stateEngine_->screenPass();
        co_await pass;
        if (!self)
            co_return;
    }
}

} // namespace vantle
