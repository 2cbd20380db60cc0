#include "app/agent_core.h"

#include "app/core_chat_host.h"
#include "discovery/cmux_agent_scan.h"
#include "discovery/model_catalog_lists.h"
#include "discovery/process_scanner.h"
#include "link/desktop_mac_notifier.h"
#include "link/device_info.h"
#include "link/device_record_publisher.h"
#include "link/identity_store.h"
#include "link/pairing_store.h"
#include "phone/outbox.h"
#include "phone/phone_units.h"
#include "platform/cloud_database.h"
#include "platform/host_info.h"
#include "platform/secret_store.h"
#include "platform/user_defaults.h"
#include "services/hook_event_watcher.h"
#include "services/host_system_monitor.h"
#include "services/keep_awake_controller.h"
#include "services/session_folder_watcher.h"
#include "services/user_installers.h"
#include "state/state_engine.h"
#include "terminals/app_terminal_injector.h"
#include "terminals/cmux_settings_store.h"
#include "terminals/cmux_socket.h"
#include "terminals/input_delivery.h"
#include "terminals/native_sessions.h"
#include "terminals/output_forwarding.h"
#include "terminals/terminal_manager.h"
#include "terminals/terminal_screen_reader.h"
#include "transcripts/chat_tailer_set.h"
#include "transcripts/local_other_transcripts.h"
#include "transcripts/local_transcript_readers.h"

namespace vantle {

namespace {
QPointer<AgentCore> currentCore;

Tmux tmuxTool() {
    return Tmux([] { return ProcessScanner::tmuxPath(); });
}

// cmux surfaces are followed through the core's own client.
TerminalTools terminalTools(CmuxClient* cmux) {
    TerminalTools tools{tmuxTool()};
    tools.cmux = cmux;
    return tools;
}

// The part given, else the default one: the real part where it is built,
// else its null implementation.
template <typename Default, typename Part>
std::shared_ptr<Part> orDefault(std::shared_ptr<Part> part) {
    return part ? std::move(part) : std::make_shared<Default>();
}

// The part given, else the one `make` builds.
template <typename Part, typename Make>
std::shared_ptr<Part> orMake(std::shared_ptr<Part> part, Make make) {
    return part ? std::move(part) : std::shared_ptr<Part>(make());
}

AgentCore::Options optionsWithDefaults(std::shared_ptr<UserDefaults> defaults) {
    AgentCore::Options options;
    options.defaults = std::move(defaults);
    return options;
}
} // namespace

AgentCore::AgentCore(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : AgentCore(optionsWithDefaults(std::move(defaults)), parent) {}

AgentCore::AgentCore(Options options, QObject* parent)
    : QObject(parent),
      defaults_(options.defaults ? std::move(options.defaults) : std::make_shared<UserDefaults>()),
      secrets_(options.secrets ? std::move(options.secrets)
                               : std::shared_ptr<SecretStore>(SecretStore::createDefault())),
      pairingStore_(options.pairingStore ? options.pairingStore : &PairingStore::shared()),
      cmuxClient_(std::make_shared<CmuxClient>()),
      cmuxAgentScan_(orDefault<ProcessCmuxAgentScan>(std::move(options.cmuxAgentScan))),
      sessionRegistry_(std::make_unique<SessionRegistry>(options.discoverySources.value_or(
          DiscoverySources::standard(cmuxClient_, cmuxAgentScan_)))),
      terminalManager_(std::make_unique<TerminalManager>(terminalTools(cmuxClient_.get()))),
      fileSystemWatcher_(orMake(std::move(options.fileSystemWatcher),
                                [] { return std::make_shared<SessionFolderWatcher>(); })),
      systemMonitor_(orMake(std::move(options.systemMonitor),
                            [] { return std::make_shared<HostSystemMonitor>(); })),
      // The identity store reads the secret store, which answers later: it is
      // loaded first thing in start().
      localServer_(std::make_unique<LocalWebSocketServer>(options.localPort)),
      relayConnection_(std::make_unique<RelayConnection>()),
      cmuxSettings_(
          orMake(std::move(options.cmuxSettings),
                 [this] { return std::make_shared<StoredCmuxSettings>(*secrets_, *cmuxClient_); })),
      nativeSessions_(orDefault<NativeSessions>(std::move(options.nativeSessions))),
      ardenta_(orMake(std::move(options.ardenta),
                      [this] { return std::make_shared<KeepAwakeController>(defaults_); })),
      stateEngine_(orDefault<NullStateEngine>(std::move(options.stateEngine))),
      hookEvents_(orDefault<HookEventWatcher>(std::move(options.hookEvents))),
      otherTranscripts_(std::make_shared<LocalOtherTranscripts>()),
      chatHost_(std::make_shared<CoreChatHost>(*this, otherTranscripts_)),
      chatTailers_(
          orMake(std::move(options.chatTailers),
                 [this] { return std::make_shared<ChatTailerSet>(chatHost_, otherTranscripts_); })),
      transcriptReaders_(orMake(std::move(options.transcriptReaders),
                                [this] {
                                    return std::make_shared<LocalTranscriptReaders>(
                                        chatHost_, otherTranscripts_);
                                })),
      installers_(orDefault<UserInstallers>(std::move(options.installers))),
      notifier_(orMake(std::move(options.notifier),
                       [] { return std::make_shared<DesktopMacNotifier>(); })),
      deviceRegistry_(orMake(
          std::move(options.deviceRegistry),
          [this] {
              PairingStore* store = pairingStore_;
              return std::make_shared<DeviceRecordPublisher>(
                  CloudDatabase::createDefault(DeviceRecordPublisher::kContainer), defaults_,
                  DeviceRecordPublisher::Sources{[store] { return store->code(); },
                                                 &HostInfo::localizedName, &DeviceInfo::modelName});
          })),
      modelCatalog_(orDefault<HomeModelCatalog>(std::move(options.modelCatalog))),
      relayClientID_(QUuid::createUuid()),
      appTerminalInjector_(std::make_unique<AppTerminalInjector>()) {
    terminalControlEnabled.set(
        defaults_->boolValue("vantle.terminalControlEnabled").value_or(false));
    pushToken.set(defaults_->string("push.token"));
    pushEnv.set(defaults_->string("push.env").value_or("production"));
    pushTopic.set(defaults_->string("push.topic").value_or(QString()));

    const ClientFields clients{authenticatedClients, sessionKeys, clientPubByClient,
                               pendingPairings, relayClientID_};
    outbox_ = std::make_unique<Outbox>(clients, *localServer_, *relayConnection_);
    outputForwarding_ = std::make_unique<OutputForwarding>(
        *terminalManager_, *outbox_,
        [this](const QUuid& id) { return sessionRegistry_->session(id).get(); },
        OutputForwarding::LiveSessions{
            [this](const QUuid& id) {
                const auto* state = engineStates_.find(id);
                return state && state->liveTerminal;
            },
            [this](const QUuid& id) { engineStates_.edit(id).liveTerminal = true; }});
    inputDelivery_ = std::make_unique<InputDelivery>(
        *terminalManager_, inputChain_,
        [forwarding = QPointer<OutputForwarding>(outputForwarding_.get())] {
            return forwarding ? forwarding->outputForwarder() : PTYSession::OutputCallback{};
        },
        tmuxTool(), InputRoutes{&cmuxClient_->input(), appTerminalInjector_.get()});
    screenReader_ = std::make_unique<TerminalScreenReader>(tmuxTool(), &cmuxClient_->input());
    phone_ = std::make_unique<PhoneUnits>(
        static_cast<PhoneHost&>(*this),
        PhoneUnits::Parts{*sessionRegistry_, *terminalManager_, *screenReader_, *inputDelivery_,
                          *outputForwarding_, engineStates_, *nativeSessions_, *fileSystemWatcher_,
                          *systemMonitor_, *chatTailers_, *modelCatalog_, *cmuxAgentScan_,
                          *localServer_, *relayConnection_, *pairingStore_, *defaults_, secrets_,
                          ardenta_, transcriptReaders_},
        clients,
        PushFields{pushToken, pushEnv, pushTopic, activityPushToken, activityTopic,
                   lastActivityCounts, pushToStartToken, pushToStartSent},
        *outbox_);

    currentCore = this;

    // Start once the current main-thread work (building the application) is done.
    QMetaObject::invokeMethod(
        this, [this] { start(); }, Qt::QueuedConnection);
}

AgentCore::~AgentCore() {
    loops_.cancel();
}

AgentCore* AgentCore::current() {
    return currentCore.data();
}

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

void AgentCore::approvePairing(const PendingPairing& request) {
    phone_->pairing.approvePairing(request);
}

void AgentCore::denyPairing(const PendingPairing& request) {
    phone_->pairing.denyPairing(request);
}

void AgentCore::resetPairing() {
    phone_->pairing.resetPairing();
}

void AgentCore::post(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

} // namespace vantle
