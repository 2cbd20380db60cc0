#pragma once

#include "app/observed.h"
#include "state/session_engine_state.h"
#include "discovery/cmux_agent_scan.h"
#include "discovery/model_catalog.h"
#include "discovery/session_registry.h"
#include "link/cloud_device_registry.h"
#include "link/identity_store.h"
#include "link/local_websocket_server.h"
#include "link/mac_notifier.h"
#include "link/pairing_throttle.h"
#include "link/pending_pairing.h"
#include "link/push_request.h"
#include "link/relay_connection.h"
#include "platform/clock.h"
#include "platform/process_signal.h"
#include "platform/user_defaults.h"
#include "protocol/wire_agent_state.h"
#include "protocol/wire_coders.h"
#include "protocol/wire_envelope.h"
#include "protocol/wire_file_changed.h"
#include "protocol/wire_message_types.h"
#include "protocol/wire_output_chunk.h"
#include "protocol/wire_session.h"
#include "protocol/wire_system_metrics.h"
#include "services/ardenta_controller.h"
#include "services/file_system_watcher.h"
#include "services/system_monitor.h"
#include "services/terminal_control_installers.h"
#include "state/classifier/agent_screen_state.h"
#include "state/hook_event_source.h"
#include "state/state_engine.h"
#include "terminals/app_terminal_injector.h"
#include "terminals/cmux_settings.h"
#include "terminals/input_chain.h"
#include "terminals/input_delivery.h"
#include "terminals/native_sessions_manager.h"
#include "terminals/output_forwarding.h"
#include "terminals/output_sink.h"
#include "terminals/prompt_option_selection.h"
#include "terminals/terminal_manager.h"
#include "terminals/terminal_screen_reader.h"
#include "transcripts/chat_tailers.h"
#include "transcripts/other_transcripts.h"
#include "transcripts/transcript_readers.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <tuple>

namespace vantle {

class CmuxClient;
class CoreChatHost;

class PairingStore;
class SecretStore;

// The one central object: owns every long-lived part and holds the state that
// the phone protocol, the state engine and the menu-bar views share. Main
// thread only; views observe it through `changed`.
class AgentCore : public QObject, private OutputSink {
    Q_OBJECT
public:
    // A pairing request awaiting the user's approval (nothing creates one).
    using PendingPairing = vantle::PendingPairing;

    enum class Field {
        isRunning,
        connectedDevices,
        lastError,
        ardentaActive,
        terminalControlEnabled,
        pendingPairings,
        authenticatedClients,
        sessionKeys,
        clientPubByClient,
        pushToken,
        pushEnv,
        pushTopic,
        activityPushToken,
        activityTopic,
        lastActivityCounts,
        pushToStartToken,
        pushToStartSent,
        inputChain
    };
    Q_ENUM(Field)

    using SessionKey = std::array<unsigned char, 32>;
    static QByteArray keyBytes(const SessionKey& key) {
        return QByteArray(reinterpret_cast<const char*>(key.data()), int(key.size()));
    }

    // What a test or the application may put in place of the standard parts.
    struct Options {
        std::shared_ptr<UserDefaults> defaults;           // null: the user's defaults
        quint16 localPort = LocalWebSocketServer::kPort;  // 0: any free port
        std::shared_ptr<SecretStore> secrets;             // null: the default store
        PairingStore* pairingStore = nullptr;             // null: PairingStore::shared()
        std::optional<DiscoverySources> discoverySources; // null: this machine's sources

        // The parts still to come; null: the part's null implementation.
        std::shared_ptr<FileSystemWatcher> fileSystemWatcher;
        std::shared_ptr<SystemMonitor> systemMonitor;
        std::shared_ptr<CmuxSettings> cmuxSettings;
        std::shared_ptr<NativeSessionsManager> nativeSessions;
        std::shared_ptr<ArdentaController> ardenta;
        std::shared_ptr<StateEngine> stateEngine;
        std::shared_ptr<HookEventSource> hookEvents;
        std::shared_ptr<ChatTailers> chatTailers;
        std::shared_ptr<TranscriptReaders> transcriptReaders;
        std::shared_ptr<TerminalControlInstallers> installers;
        std::shared_ptr<MacNotifier> notifier;
        std::shared_ptr<CloudDeviceRegistry> deviceRegistry;
        std::shared_ptr<CmuxAgentScan> cmuxAgentScan;
        std::shared_ptr<ModelCatalog> modelCatalog;
    };

    // Builds the parts in their order, reads the user defaults and starts the
    // core from the event loop. `defaults` is the store to read and write.
    explicit AgentCore(std::shared_ptr<UserDefaults> defaults = nullptr, QObject* parent = nullptr);
    explicit AgentCore(Options options, QObject* parent = nullptr);
    ~AgentCore() override;

    // The refusal texts of pairing, as the phone shows them.
    static const QString kWrongCodeReason;
    static const QString kKeyExchangeFailedReason;
    static const QString kDeclinedReason;
    static const QString kResetReason;

    // The running core; null before construction and after destruction.
    static AgentCore* current();

    QCoro::Task<void> start();
    QCoro::Task<void> stop();

    // The terminal-control switch: installs (or removes) the shell blocks,
    // the hook script and the Claude Code hooks, then sets the flag and its
    // user default whatever the installers achieved; `installers().status()`
    // tells what they could not do.
    QCoro::Task<void> enableTerminalControl();
    QCoro::Task<void> disableTerminalControl();

    // Sessions whose state is not exited (idle, paused and failed count).
    qint64 activeSessionCount() const;

    // Owned parts, in construction order.
    SessionRegistry& sessionRegistry() { return *sessionRegistry_; }
    TerminalManager& terminalManager() { return *terminalManager_; }
    TerminalScreenReader& screenReader() { return *screenReader_; }
    FileSystemWatcher& fileSystemWatcher() { return *fileSystemWatcher_; }
    SystemMonitor& systemMonitor() { return *systemMonitor_; }
    // Loaded early in start(); null before, or when no key could be made.
    IdentityStore* identityStore() { return identityStore_.get(); }
    LocalWebSocketServer& localServer() { return *localServer_; }
    RelayConnection& relayConnection() { return *relayConnection_; }
    CmuxSettings& cmuxSettings() { return *cmuxSettings_; }
    NativeSessionsManager& nativeSessions() { return *nativeSessions_; }
    ArdentaController& ardenta() { return *ardenta_; }
    StateEngine& stateEngine() { return *stateEngine_; }
    HookEventSource& hookEvents() { return *hookEvents_; }
    ChatTailers& chatTailers() { return *chatTailers_; }
    TranscriptReaders& transcriptReaders() { return *transcriptReaders_; }
    TerminalControlInstallers& installers() { return *installers_; }
    CmuxAgentScan& cmuxAgentScan() { return *cmuxAgentScan_; }
    const ModelCatalog& modelCatalog() const { return *modelCatalog_; }

    UserDefaults& defaults() { return *defaults_; }
    PairingStore& pairingStore() { return *pairingStore_; }
    SecretStore& secrets() { return *secrets_; }
    const QUuid& relayClientID() const { return relayClientID_; }

    // The settings window's keep-awake switch: on is indefinite, without
    // keeping the display on; `ardentaActive` follows through the change callback.
    QCoro::Task<void> setArdenta(bool enabled);

    // The device count, readable from any thread (the scan loop asks it).
    qint64 connectedDevicesCount() const { return connectedDevicesAtomic_.load(); }
    void setConnectedDevices(qint64 count);

    // --- Sending to one phone ---------------------------------------------

    // An envelope of `type` around `payload`, encoded; nullopt when either
    // does not encode.
    template <WireRecord T>
    static std::optional<QByteArray> encodeEnvelope(const QString& type, const T& payload);
    // The bytes as this phone must receive them: sealed into "enc" when it has
    // a session key, unchanged when not; nullopt when sealing failed.
    std::optional<QByteArray> sealForClient(const QByteArray& envelope, const QUuid& clientID);
    // Seals for the phone and hands the frame to its route.
    QCoro::Task<void> sendEnvelope(QByteArray envelope, QUuid clientID);
    template <WireRecord T>
    QCoro::Task<void> send(const QString& type, const T& payload, const QUuid& to) {
        return sendEncoded(encodeEnvelope(type, payload), to);
    }

    // --- Sending to every authenticated phone -----------------------------

    template <WireRecord T>
    QCoro::Task<void> broadcast(const T& payload, const QString& type, bool skipRelay = false) {
        return broadcastEncoded(encodeEnvelope(type, payload), skipRelay);
    }
    // Records an answered prompt and, when it set the agent working, says so.
    QCoro::Task<void> markAnsweredRunning(AgentSession* session, QString signature,
                                          bool setsRunning);

    // --- Incoming messages ------------------------------------------------

    // One message from a phone: opens "enc", applies the gates, routes by type.
    QCoro::Task<void> handleMessage(QByteArray bytes, QUuid clientID, bool outer);
    void onLocalMessage(const QByteArray& bytes, const QUuid& clientID);

    // --- Connections --------------------------------------------------------

    void onClientConnected(const QUuid& clientID);
    void onClientDisconnected(const QUuid& clientID);
    void onRelayMessage(const QByteArray& bytes);
    void onRelayPeerJoined();
    void onRelayPeerLeft();
    void onRelayLost();
    // Phones that can really receive right now: authenticated local phones
    // still connected, and the relay's client while a peer is joined. Pushes
    // and Live Activity updates wait only for these.
    qint64 receivingPhones() const;
    bool hasConnectedClients() const { return connectedDevicesCount() > 0; }
    QCoro::Task<void> applyNativeState(WireAgentState state);
    QCoro::Task<void> onNativeChatSync(WireChatSync sync);

    // --- Pairing ----------------------------------------------------------

    QCoro::Task<void> handleHandshake(WireEnvelope envelope, QUuid clientID);
    QCoro::Task<bool> performKeyExchange(QUuid clientID);
    QCoro::Task<void> rejectEncryptionSetup(QUuid clientID);
    void approvePairing(const PendingPairing& request);
    void denyPairing(const PendingPairing& request);
    void resetPairing();
    // The phone's code in the form it is compared in: spaces and tabs trimmed
    // from both ends (line breaks kept), upper case.
    static QString comparableCode(const QString& code);

    // --- Snapshot and records for the phone ---------------------------------

    QCoro::Task<void> sendSnapshot(QUuid clientID);
    // One fresh metrics sample, as "system_metrics" to this phone alone.
    QCoro::Task<void> sendFreshMetrics(QUuid clientID);
    static WireSystemMetrics wireMetrics(const AgentSystemMetrics& sample);
    // The session as the phone sees it; with no catalogue or scan given, the
    // null ones answer.
    static WireSession wireSession(const AgentSession& session,
                                   const ModelCatalog* catalog = nullptr,
                                   CmuxAgentScan* cmuxScan = nullptr);

    // --- Relay requests -------------------------------------------------------

    // Asks the relay for an alert push about `session` while no phone is
    // connected; logs every request considered. `prompt` (else the session's
    // pending one) is sealed with the push key for "waitingForInput".
    void sendStatePush(const AgentSession& session, const QString& state,
                       std::optional<PushPromptPayload> prompt = std::nullopt);
    // Starts or updates the phone's Live Activity from a broadcast session list.
    void updateLiveActivity(const QList<WireSession>& sessions);

    // --- Sessions ---------------------------------------------------------

    // "session_list" of every session that has not exited, then the Live Activity.
    QCoro::Task<void> broadcastSessionList();
    // The registry's callbacks; each handler runs in a task of its own.
    QCoro::Task<void> onSessionAdded(std::shared_ptr<AgentSession> session);
    QCoro::Task<void> onSessionEndedAbnormally(std::shared_ptr<AgentSession> session);
    QCoro::Task<void> onSessionRemoved(std::shared_ptr<AgentSession> session);
    QCoro::Task<void> onFileChange(FileChangeRecord record);
    QCoro::Task<void> onMetricsSample(AgentSystemMetrics sample);
    // The "[scan] + " line logged when a session is found.
    static QString sessionFoundLine(const AgentSession& session);

    // The command's session: the first with `id`, else (when a key is given)
    // the first not exited with `stableKey`; null when none.
    std::shared_ptr<AgentSession>
    findSession(const QUuid& id, const std::optional<QString>& stableKey = std::nullopt) const;

    // --- Terminal input -----------------------------------------------------

    QCoro::Task<bool> enqueueInput(AgentSession* session, QString text, bool submit);
    QCoro::Task<bool> submitLine(QString text, AgentSession* session);
    QCoro::Task<bool> sendRaw(QByteArray bytes, AgentSession* session);
    QCoro::Task<bool> sendKey(QString key, AgentSession* session);
    // Attaches the session's terminal and writes `bytes` through it.
    QCoro::Task<bool> sendThroughTerminal(AgentSession* session, QByteArray bytes);
    InputChain& inputChain() { return inputChain_; }
    // Each session's engine state; a session's record goes when it is removed.
    SessionEngineStates& engineStates() { return engineStates_; }
    const SessionEngineStates& engineStates() const { return engineStates_; }
    OutputForwarding& outputForwarding() { return *outputForwarding_; }

    // --- Prompts -------------------------------------------------------------

    // Whether the session's screen shows a prompt that needs input.
    QCoro::Task<bool> probeScreenState(AgentSession* session);
    // The number on the bottom-most highlighted option line of the screen.
    QCoro::Task<std::optional<qint64>> highlightedOptionNumber(AgentSession* session);
    // Moves the prompt's highlight to option `index` and confirms it.
    QCoro::Task<void> selectPromptOption(AgentSession* session, qint64 index);
    // The signature of the prompt the session is answering.
    QString recordPromptAnswer(const AgentSession& session) const;
    // The option number bounded by the options the prompt offers.
    qint64 clampedOption(const AgentSession& session, qint64 option, qint64 recordedOptions) const;
    qint64 recordedOptionCount(const AgentSession& session) const;
    // The agent kinds whose prompts are numbered menus.
    static bool isOptionIndexKind(const QString& kindName);

    // --- Loops ---------------------------------------------------------------

    static constexpr Duration kStartupRescanWaits[] = {Duration(400), Duration(1000),
                                                       Duration(2000), Duration(3500)};
    static constexpr Duration kHeartbeatPeriod{5000};
    static constexpr Duration kStateTickPeriod{250};
    static constexpr Duration kScreenPollPeriod{500};
    static constexpr Duration kIdentityPublishPeriod{120000};
    static constexpr Duration kModePressGap{140};
    static constexpr Duration kKillFollowUp{800};

signals:
    void changed(vantle::AgentCore::Field field);

private:
    std::function<void()> notifier(Field field) {
        return [this, field] { emit changed(field); };
    }

    // Configures the relay from the defaults and the pairing code and connects
    // it when enabled.
    void bringUpRelay();
    QCoro::Task<void> sendSealedPush(PushRequestInput input, QString state,
                                     std::optional<PushPromptPayload> prompt);

    QCoro::Task<void> sendEncoded(std::optional<QByteArray> envelope, QUuid to);
    QCoro::Task<void> broadcastEncoded(std::optional<QByteArray> envelope, bool skipRelay);
    // Hands finished bytes to the phone's route: the relay or its local connection.
    void deliver(const QByteArray& bytes, const QUuid& clientID);
    void sendToRelay(const QString& frame);
    // Runs `work` as a new task from the event loop, after the current work.
    void post(std::function<void()> work);
    void forgetClient(const QUuid& clientID);
    QCoro::Task<void> finishPairing(QUuid clientID);
    void dropPendingRequest(const QUuid& requestID);
    QString remoteAddress(const QUuid& clientID) const;
    // The phone's connection still exists (the relay's client always does).
    bool clientReachable(const QUuid& clientID) const;

    // The handlers of the routing table.
    QCoro::Task<void> handleSessionListRequest(QUuid clientID);
    QCoro::Task<void> handleMetricsSubscribe(QUuid clientID);
    void handleFileChangeAction(const WireEnvelope& envelope, bool approve);
    QCoro::Task<void> handlePushToken(WireEnvelope envelope, QUuid clientID);
    void handleActivityToken(const WireEnvelope& envelope);
    void handlePushToStartToken(const WireEnvelope& envelope);
    // Commands on sessions (none answers the phone, not even on failure) and
    // the history request, answered to the asking phone alone.
    QCoro::Task<void> handleSendInput(WireEnvelope envelope);
    QCoro::Task<void> handleSendPrompt(WireEnvelope envelope);
    QCoro::Task<void> handleSetMode(WireEnvelope envelope);
    QCoro::Task<void> handleSetModel(WireEnvelope envelope);
    QCoro::Task<void> handleSetTitle(WireEnvelope envelope);
    QCoro::Task<void> handleTerminalResize(WireEnvelope envelope);
    QCoro::Task<void> handleHistoryRequest(WireEnvelope envelope, QUuid clientID);
    QCoro::Task<void> handlePromptAnswer(WireEnvelope envelope);
    QCoro::Task<void> handleKillSession(WireEnvelope envelope);
    // Handlers whose subsystems come later; each ignores its message for now.
    QCoro::Task<void> handleChatRequest(WireEnvelope envelope, QUuid clientID);
    QCoro::Task<void> handleSearchRequest(WireEnvelope envelope, QUuid clientID);
    QCoro::Task<void> handleArdentaCommand(WireEnvelope envelope);
    QCoro::Task<void> handleSlashCommandsRequest(WireEnvelope envelope, QUuid clientID);
    QCoro::Task<void> route(WireEnvelope envelope, QUuid clientID);

    // Output chunks leave as "output_chunk" envelopes.
    QCoro::Task<void> sendChunk(QUuid toClient, OutputChunk chunk) override;
    void broadcastChunk(OutputChunk chunk, bool skipRelay) override;

    // The registry's callbacks start their handler as a main-thread task.
    void spawnSessionTask(std::shared_ptr<AgentSession> session,
                          QCoro::Task<void> (AgentCore::*handler)(std::shared_ptr<AgentSession>));
    void installCallbacks();
    void ardentaStateChanged();
    // Holds no core: the registry and the token are its own.
    static QCoro::Task<void> identityPublishLoop(std::shared_ptr<CloudDeviceRegistry> registry,
                                                 QString publicKey, CancelToken stopped);
    QCoro::Task<void> startupRescans();
    QCoro::Task<void> sessionListHeartbeat();
    QCoro::Task<void> stateTickLoop();
    QCoro::Task<void> screenPollLoop();
    // The screen lines of the session's own terminal, attached if needed.
    QCoro::Task<QStringList> readScreenLines(AgentSession* session, bool settle);
    // The screen reader's lines of the session, else its PTY session's screen.
    QCoro::Task<std::optional<QStringList>> screenLinesForPrompt(AgentSession* session);
    QCoro::Task<void> broadcastIdleState(AgentSession* session);
    // Sends SIGKILL to a process that outlived its SIGTERM.
    static QCoro::Task<void> killFollowUp(std::shared_ptr<ProcessHandle> process);

    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<SecretStore> secrets_;
    PairingStore* pairingStore_;
    PairingThrottle pairingThrottle_;

    // The one client of cmux's control socket, shared by discovery and settings.
    std::shared_ptr<CmuxClient> cmuxClient_;
    std::shared_ptr<CmuxAgentScan> cmuxAgentScan_;

    // Parts (rows 1 to 10).
    std::unique_ptr<SessionRegistry> sessionRegistry_;
    std::unique_ptr<TerminalManager> terminalManager_;
    std::shared_ptr<FileSystemWatcher> fileSystemWatcher_;
    std::shared_ptr<SystemMonitor> systemMonitor_;
    std::unique_ptr<IdentityStore> identityStore_;
    std::unique_ptr<LocalWebSocketServer> localServer_;
    std::unique_ptr<RelayConnection> relayConnection_;
    std::shared_ptr<CmuxSettings> cmuxSettings_;
    std::shared_ptr<NativeSessionsManager> nativeSessions_;
    std::shared_ptr<ArdentaController> ardenta_;
    std::shared_ptr<StateEngine> stateEngine_;
    std::shared_ptr<HookEventSource> hookEvents_;
    // What the built-in chat tailers read of the core; before them, as they use it.
    std::unique_ptr<CoreChatHost> chatHost_;
    NullOtherTranscripts otherTranscripts_;
    std::shared_ptr<ChatTailers> chatTailers_;
    std::shared_ptr<TranscriptReaders> transcriptReaders_;
    std::shared_ptr<TerminalControlInstallers> installers_;
    std::shared_ptr<MacNotifier> notifier_;
    std::shared_ptr<CloudDeviceRegistry> deviceRegistry_;
    std::shared_ptr<ModelCatalog> modelCatalog_;

    // Cancelled by stop(): every loop of the core ends at its next wait.
    CancelToken loops_;
    std::atomic<qint64> connectedDevicesAtomic_{0};
    InputChain inputChain_;
    SessionEngineStates engineStates_;
    std::unique_ptr<AppTerminalInjector> appTerminalInjector_ =
        std::make_unique<AppTerminalInjector>();
    std::unique_ptr<InputDelivery> inputDelivery_;
    std::unique_ptr<TerminalScreenReader> screenReader_;
    std::unique_ptr<PromptOptionSelection> optionSelection_;
    std::unique_ptr<OutputForwarding> outputForwarding_;

public:
    // Shared state (rows 11 onwards), in declaration order.
    Observed<bool> isRunning{notifier(Field::isRunning), false};
    Observed<qint64> connectedDevices{notifier(Field::connectedDevices), 0};
    Observed<std::optional<QString>> lastError{notifier(Field::lastError)};
    Observed<bool> ardentaActive{notifier(Field::ardentaActive), false};
    Observed<bool> terminalControlEnabled{notifier(Field::terminalControlEnabled), false};
    Observed<QList<PendingPairing>> pendingPairings{notifier(Field::pendingPairings)};
    Observed<QSet<QUuid>> authenticatedClients{notifier(Field::authenticatedClients)};

private:
    QUuid relayClientID_;
    qint64 relayPeers_ = 0; // peers the current relay socket reported as joined

public:
    Observed<QHash<QUuid, SessionKey>> sessionKeys{notifier(Field::sessionKeys)};
    Observed<QHash<QUuid, QByteArray>> clientPubByClient{notifier(Field::clientPubByClient)};
    Observed<std::optional<QString>> pushToken{notifier(Field::pushToken)};
    Observed<QString> pushEnv{notifier(Field::pushEnv)};
    Observed<QString> pushTopic{notifier(Field::pushTopic)};
    Observed<std::optional<QString>> activityPushToken{notifier(Field::activityPushToken)};
    Observed<QString> activityTopic{notifier(Field::activityTopic)};
    Observed<std::optional<std::tuple<qint64, qint64, qint64>>> lastActivityCounts{
        notifier(Field::lastActivityCounts)};
    Observed<std::optional<QString>> pushToStartToken{notifier(Field::pushToStartToken)};
    Observed<bool> pushToStartSent{notifier(Field::pushToStartSent), false};
};

template <WireRecord T>
std::optional<QByteArray> AgentCore::encodeEnvelope(const QString& type, const T& payload) {
    auto encodedPayload = wireJSONEncoder.encode(payload);
    if (!encodedPayload)
        return std::nullopt;
    WireEnvelope envelope;
    envelope.type = type;
    envelope.id = QUuid::createUuid();
    envelope.ts = Clock::current().now().toMSecsSinceEpoch() / 1000.0;
    envelope.payload = std::move(encodedPayload).value();
    auto encoded = wireJSONEncoder.encode(envelope);
    if (!encoded)
        return std::nullopt;
    return std::move(encoded).value();
}

} // namespace vantle
