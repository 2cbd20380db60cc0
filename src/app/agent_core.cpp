#include "app/agent_core.h"

#include "app/agent_core_options.h"
#include "app/core_chat_host.h"
#include "app/core_state_host.h"
#include "app/pairing_notices.h"
#include "appinfo/app_paths.h"
#include "appinfo/cloud_database.h"
#include "appinfo/device_info.h"
#include "appinfo/user_defaults.h"
#include "discovery/cmux_agent_scan.h"
#include "discovery/model_catalog_lists.h"
#include "discovery/process_scanner.h"
#include "link/identity_store.h"
#include "link/pairing_store.h"
#include "link/phone_name.h"
#include "link/relay_connection.h"
#include "phone/outbox.h"
#include "phone/phone_units.h"
#include "platform/host_info.h"
#include "platform/secret_store.h"
#include "runtime/detached_tasks.h"
#include "services/desktop_pairing_notifier.h"
#include "services/device_record_publisher.h"
#include "services/hook_event_watcher.h"
#include "services/host_system_monitor.h"
#include "services/keep_awake_controller.h"
#include "services/pairing_notifier.h"
#include "services/session_folder_watcher.h"
#include "services/terminal_control_switch.h"
#include "services/user_installers.h"
#include "state/agent_state_engine.h"
#include "state/session_engine_state.h"
#include "terminals/app_terminal/app_terminal_injector.h"
#include "terminals/app_terminal/terminal_programs.h"
#include "terminals/cmux/cmux_settings_store.h"
#include "terminals/cmux/cmux_socket.h"
#include "terminals/input_chain.h"
#include "terminals/input_delivery.h"
#include "terminals/native_sessions.h"
#include "terminals/output_forwarding.h"
#include "terminals/terminal_manager.h"
#include "terminals/terminal_screen_reader.h"
#include "terminals/terminal_tools.h"
#include "terminals/tmux/tmux.h"
#include "transcripts/chat_tailer_set.h"
#include "transcripts/engine_transcript_files.h"
#include "transcripts/local_other_transcripts.h"
#include "transcripts/local_transcript_readers.h"

namespace vantle {

namespace {
// The one tmux client of every road, where discovery found tmux; cmux
// surfaces are followed and typed into through the core's own client.
TerminalTools terminalTools(CmuxClient& cmux) {
    TerminalTools tools;
    tools.clients.add(std::make_shared<const Tmux>([] { return ProcessScanner::tmuxPath(); }));
    tools.clients.borrow(cmux);
    tools.clients.borrow<CmuxInput>(cmux.input());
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
// Every part not given, made: the real part where it is built, else its null
// implementation. cmux is reached through the core's one client.
AgentCore::Options withDefaults(AgentCore::Options o, const std::shared_ptr<CmuxClient>& cmux) {
    if (!o.defaults)
        o.defaults = std::make_shared<UserDefaults>();
    if (!o.secrets)
        o.secrets =
            std::shared_ptr<SecretStore>(SecretStore::createDefault(AppPaths::secretsDirectory()));
    if (!o.pairingStore)
        o.pairingStore = &PairingStore::shared();
    o.cmuxAgentScan = orDefault<ProcessCmuxAgentScan>(std::move(o.cmuxAgentScan));
    if (!o.discoverySources)
        o.discoverySources =
            DiscoverySources::standard(cmux, o.cmuxAgentScan, &TerminalPrograms::kitty);
    o.fileSystemWatcher = orDefault<SessionFolderWatcher>(std::move(o.fileSystemWatcher));
    o.systemMonitor = orDefault<HostSystemMonitor>(std::move(o.systemMonitor));
    o.cmuxSettings = orMake(std::move(o.cmuxSettings), [&] {
        return std::make_shared<StoredCmuxSettings>(*o.secrets, *cmux);
    });
    o.nativeSessions = orDefault<NativeSessions>(std::move(o.nativeSessions));
    o.ardenta = orMake(std::move(o.ardenta),
                       [&] { return std::make_shared<KeepAwakeController>(o.defaults); });
    o.hookEvents = orDefault<HookEventWatcher>(std::move(o.hookEvents));
    o.installers = orDefault<UserInstallers>(std::move(o.installers));
    o.notifier = orDefault<DesktopPairingNotifier>(std::move(o.notifier));
    o.deviceRegistry = orMake(std::move(o.deviceRegistry), [&] {
        PairingStore* store = o.pairingStore;
        return std::make_shared<DeviceRecordPublisher>(
            CloudDatabase::createDefault(DeviceRecordPublisher::kContainer), o.defaults,
            DeviceRecordPublisher::Sources{[store] { return store->code(); },
                                           &HostInfo::localizedName, &DeviceInfo::modelName});
    });
    o.modelCatalog = orDefault<HomeModelCatalog>(std::move(o.modelCatalog));
    return o;
}
} // namespace

AgentCore::AgentCore(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : AgentCore(optionsWithDefaults(std::move(defaults)), parent) {}

AgentCore::AgentCore(Options options, QObject* parent)
    : QObject(parent), cmuxClient_(std::make_shared<CmuxClient>()),
      parts_(std::make_unique<Options>(withDefaults(std::move(options), cmuxClient_))),
      sessionRegistry_(std::make_unique<SessionRegistry>(std::move(*parts_->discoverySources))),
      terminalManager_(std::make_unique<TerminalManager>(terminalTools(*cmuxClient_))),
      // The identity store reads the secret store, which answers later: it is
      // loaded first thing in start().
      localServer_(std::make_unique<LocalWebSocketServer>(
          parts_->localPort, parts_->advertiser ? parts_->advertiser() : nullptr)),
      relayConnection_(std::make_unique<RelayConnection>()), relayClientID_(QUuid::createUuid()),
      inputChain_(std::make_unique<InputChain>()),
      engineStates_(std::make_unique<SessionEngineStates>()),
      appTerminalInjector_(std::make_unique<AppTerminalInjector>()) {
    otherTranscripts_ = std::make_shared<LocalOtherTranscripts>();
    transcriptFiles_ = std::make_shared<LocalEngineTranscriptFiles>(otherTranscripts_);
    chatHost_ = std::make_shared<CoreChatHost>(CoreChatParts{this, sessionRegistry_.get(),
                                                             parts_->cmuxAgentScan.get(),
                                                             engineStates_.get()},
                                               transcriptFiles_, parts_->nativeSessions);
    parts_->chatTailers = orMake(std::move(parts_->chatTailers), [this] {
        return std::make_shared<ChatTailerSet>(chatHost_, otherTranscripts_);
    });
    parts_->transcriptReaders = orMake(std::move(parts_->transcriptReaders), [this] {
        return std::make_shared<LocalTranscriptReaders>(chatHost_, otherTranscripts_);
    });
    terminalControlEnabled.set(
        parts_->defaults->boolValue("vantle.terminalControlEnabled").value_or(false));
    terminalControlSwitch_ = std::make_unique<TerminalControlSwitch>(parts_->installers);
    terminalControlSwitch_->onSettled = [this](bool enabled) { settleTerminalControl(enabled); };
    pushToken.set(parts_->defaults->string("push.token"));
    pushEnv.set(parts_->defaults->string("push.env").value_or("production"));
    pushTopic.set(parts_->defaults->string("push.topic").value_or(QString()));

    const ClientFields clients{authenticatedClients, sessionKeys, clientPubByClient,
                               pendingPairings, relayClientID_};
    outbox_ = std::make_unique<Outbox>(clients, *localServer_, *relayConnection_);
    outputForwarding_ = std::make_unique<OutputForwarding>(
        *terminalManager_, *outbox_,
        [this](const QUuid& id) { return sessionRegistry_->session(id).get(); },
        OutputForwarding::LiveSessions{
            [this](const QUuid& id) {
                const auto* state = engineStates_->find(id);
                return state && state->liveTerminal;
            },
            [this](const QUuid& id) { engineStates_->edit(id).liveTerminal = true; }});
    inputDelivery_ = std::make_unique<InputDelivery>(
        *terminalManager_, *inputChain_,
        [forwarding = QPointer<OutputForwarding>(outputForwarding_.get())] {
            return forwarding ? forwarding->outputForwarder() : PTYSession::OutputCallback{};
        },
        HostClients(terminalManager_->tools().clients).borrow<TextInjector>(*appTerminalInjector_));
    screenReader_ = std::make_unique<TerminalScreenReader>(
        terminalManager_->tools().clients,
        [terminals = terminalManager_.get()](const QUuid& id) -> std::optional<quint64> {
            // A count that may miss output would keep a stale read.
            const PTYSession* pty = terminals->session(id);
            return pty && pty->countsEveryByte() ? std::optional(pty->sequence()) : std::nullopt;
        });
    stateHost_ = std::make_unique<CoreStateHost>(*this, *inputChain_, *chatHost_);
    StateEngineParts engineParts;
    engineParts.owner = this;
    engineParts.registry = sessionRegistry_.get();
    engineParts.terminals = terminalManager_.get();
    engineParts.screenReader = screenReader_.get();
    engineParts.outputForwarder = outputForwarding_->outputForwarder();
    engineParts.cmuxAgents = parts_->cmuxAgentScan.get();
    engineParts.hookEvents = parts_->hookEvents.get();
    engineParts.states = engineStates_.get();
    engineParts.host = stateHost_.get();
    engineParts.nativeSessions = parts_->nativeSessions.get();
    engineParts.transcriptFiles = transcriptFiles_;
    // The prompt answers read headless screens the engine's way.
    screenContext_ = std::make_unique<EngineContext>(engineParts);
    screenCapture_ = std::make_unique<ScreenCapture>(*screenContext_);

    // clang-format off
    phone_ = std::make_unique<PhoneUnits>(
        static_cast<PhoneHost&>(*this),
        PhoneUnits::Parts{*sessionRegistry_, *terminalManager_, *screenReader_, *screenCapture_,
                          *inputDelivery_, *outputForwarding_, *engineStates_,
                          *parts_->nativeSessions, *parts_->fileSystemWatcher,
                          *parts_->systemMonitor, *parts_->chatTailers, *parts_->modelCatalog,
                          *parts_->cmuxAgentScan, *localServer_, *relayConnection_,
                          *parts_->pairingStore, *parts_->defaults, parts_->secrets, parts_->ardenta,
                          parts_->transcriptReaders},
        clients,
        PushFields{pushToken, pushEnv, pushTopic, activityPushToken, activityTopic,
                   lastActivityCounts, pushToStartToken, pushToStartSent},
        *outbox_);
    // clang-format on

    // The engine's states go straight to the phones' side.
    engineParts.phones = &phone_->states;
    // The engine works on the parts made above.
    if (!parts_->stateEngine) {
        parts_->stateEngine = std::make_shared<AgentStateEngine>(std::move(engineParts));
    }

    // However a request ends (answered, expired, its phone gone, a reset), its
    // notification goes with it.
    pairingNotices_ = std::make_unique<PairingNotices>(parts_->notifier);
    connect(this, &AgentCore::changed, this, [this](Field field) {
        if (field == Field::pendingPairings)
            pairingNotices_->withdrawEnded(pendingPairings());
    });

    // Start once the current main-thread work (building the application) is done.
    // Counted as detached: a core destroyed mid-start leaves the task waiting on
    // its installers and secret store, which must still get to end.
    QMetaObject::invokeMethod(
        this, [this] { DetachedTasks::start(start()); }, Qt::QueuedConnection);
}

AgentCore::~AgentCore() {
    loops_.cancel();
}

SystemMonitor& AgentCore::systemMonitor() {
    return *parts_->systemMonitor;
}
CmuxSettings& AgentCore::cmuxSettings() {
    return *parts_->cmuxSettings;
}
NativeSessionsManager& AgentCore::nativeSessions() {
    return *parts_->nativeSessions;
}
std::shared_ptr<ArdentaController> AgentCore::ardenta() {
    return parts_->ardenta;
}
TerminalControlInstallers& AgentCore::installers() {
    return *parts_->installers;
}
CmuxAgentScan& AgentCore::cmuxAgentScan() {
    return *parts_->cmuxAgentScan;
}
UserDefaults& AgentCore::defaults() {
    return *parts_->defaults;
}
PairingStore& AgentCore::pairingStore() {
    return *parts_->pairingStore;
}

void AgentCore::setConnectedDevices(qint64 count) {
    const qint64 clamped = std::max<qint64>(0, count);
    connectedDevicesAtomic_.store(clamped);
    connectedDevices.set(clamped);
}

void AgentCore::pairingRequested(const PendingPairing& request) {
    pairingNotices_->announce(request);
}

void AgentCore::phoneAdmitted(const QUuid& clientID, const QString& name, bool newlyPaired) {
    const auto known = admittedPhones_.constFind(clientID);
    const bool news = newlyPaired || known == admittedPhones_.cend() || *known != name;
    admittedPhones_.insert(clientID, name);
    if (!news)
        return;
    emit phoneNews(newlyPaired
                       ? QStringLiteral("phone %1 paired and connected").arg(quotedPhoneName(name))
                       : QStringLiteral("phone %1 connected").arg(quotedPhoneName(name)));
}

void AgentCore::phoneGone(const QUuid& clientID) {
    const auto known = admittedPhones_.constFind(clientID);
    if (known == admittedPhones_.cend())
        return;
    const QString name = *known;
    admittedPhones_.erase(known);
    emit phoneNews(QStringLiteral("phone %1 left").arg(quotedPhoneName(name)));
}

void AgentCore::pairingRequestsCrossed() {
    // Said on the desktop too: the popover's note is missed while it is closed.
    if (parts_->notifier)
        parts_->notifier->announceCrossedRequests();
    emit pairingRequestsCrossedNotice();
}

void AgentCore::pairingRequestEnded(const PendingPairing& request, PairingRequestEnd why) {
    emit pairingRequestEndedNotice(request, why);
}

void AgentCore::post(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

} // namespace vantle
