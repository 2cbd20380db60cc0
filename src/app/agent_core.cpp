#include "app/agent_core.h"

#include "platform/app_paths.h"

#include <QDir>

namespace vantle {

namespace {
QPointer<AgentCore> currentCore;
} // namespace

AgentCore::AgentCore(std::shared_ptr<UserDefaults> defaults,
                     std::optional<DiscoverySources> discoverySources, QObject* parent)
    : QObject(parent),
      defaults_(defaults ? std::move(defaults) : std::make_shared<UserDefaults>()),
      sessionRegistry_(std::make_unique<SessionRegistry>(
          discoverySources.value_or(DiscoverySources::standard()))),
      terminalManager_(std::make_unique<TerminalManager>()),
      fileSystemWatcher_(std::make_unique<FileSystemWatcher>()),
      systemMonitor_(std::make_unique<SystemMonitor>()),
      identityStore_(std::make_unique<IdentityStore>()),
      localServer_(std::make_unique<LocalWebSocketServer>()),
      relayConnection_(std::make_unique<RelayConnection>()),
      cmuxSettings_(std::make_unique<CmuxSettings>()),
      nativeSessions_(std::make_unique<NativeSessionsManager>()),
      ardenta_(std::make_unique<ArdentaController>()),
      relayClientID_(QUuid::createUuid()) {
    terminalControlEnabled.set(defaults_->boolValue("vantle.terminalControlEnabled").value_or(false));
    pushToken.set(defaults_->string("push.token"));
    pushEnv.set(defaults_->string("push.env").value_or("production"));
    pushTopic.set(defaults_->string("push.topic").value_or(QString()));

    currentCore = this;

    // Start once the current main-thread work (building the application) is done.
    QMetaObject::invokeMethod(
        this, [this] { start(); }, Qt::QueuedConnection);
}

AgentCore::~AgentCore() = default;

AgentCore* AgentCore::current() { return currentCore.data(); }

void AgentCore::setConnectedDevices(qint64 count) {
    const qint64 clamped = std::max<qint64>(0, count);
    connectedDevicesAtomic_.store(clamped);
    connectedDevices.set(clamped);
}

qint64 AgentCore::activeSessionCount() const {
    qint64 count = 0;
    for (const auto& session : sessionRegistry_->sessions())
        if (session->state() != SessionState::exited)
            ++count;
    return count;
}

QCoro::Task<void> AgentCore::start() {
    isRunning.set(true);
    // Hook events are dropped here; a missing folder is created, errors ignored.
    QDir().mkpath(AppPaths::vantleEventsDirectory());
    co_return;
}

QCoro::Task<void> AgentCore::stop() {
    isRunning.set(false);
    co_return;
}

} // namespace vantle
