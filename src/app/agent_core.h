#pragma once

#include "phone/phone_host.h"
#include "runtime/cancel_token.h"
#include "runtime/clock.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <atomic>
#include <memory>
#include <optional>

namespace vantle {

class AgentSession;
class AppTerminalInjector;
class ArdentaController;
class CloudDeviceRegistry;
class CmuxAgentScan;
class CmuxClient;
class CmuxSettings;
class CoreChatHost;
class CoreStateHost;
class EngineContext;
class IdentityStore;
class InputChain;
class InputDelivery;
class LocalWebSocketServer;
class NativeSessionsManager;
class OtherTranscripts;
class Outbox;
class OutputForwarding;
class PairingNotices;
class PairingStore;
class PhoneUnits;
class RelayConnection;
class ScreenCapture;
class SessionEngineStates;
class SessionRegistry;
class SystemMonitor;
class TerminalControlInstallers;
class TerminalControlSwitch;
class TerminalManager;
class TerminalScreenReader;
class TranscriptFiles;
class UserDefaults;
struct AgentCoreOptions;
struct AgentSystemMetrics;
struct FileChangeRecord;
struct WireAgentState;
struct WireChatSync;

// The one central object: owns every long-lived part, holds the state the
// phone-facing units and the views share, starts and stops the loops and
// wires the parts' callbacks. The phone's side is in src/phone. Main thread
// only; views observe it through `changed`.
class AgentCore : public QObject, private PhoneHost {
    Q_OBJECT
public:
    // clang-format off
    enum class Field {
        isRunning, connectedDevices, lastError, ardentaActive, terminalControlEnabled,
        pendingPairings, authenticatedClients, sessionKeys, clientPubByClient, pushToken, pushEnv,
        pushTopic, activityPushToken, activityTopic, lastActivityCounts, pushToStartToken,
        pushToStartSent, relayProblem, storageProblem
    };
    // clang-format on
    Q_ENUM(Field)

    using Options = AgentCoreOptions;

    // Builds the parts in their order, reads the user defaults and starts the
    // core from the event loop. `defaults` is the store to read and write.
    explicit AgentCore(std::shared_ptr<UserDefaults> defaults = nullptr, QObject* parent = nullptr);
    explicit AgentCore(Options options, QObject* parent = nullptr);
    ~AgentCore() override;

    QCoro::Task<void> stop();

signals:
    void changed(vantle::AgentCore::Field field);
    // A phone paired, connected or left: the console's line for it, without prefix.
    void phoneNews(const QString& line);
    // Two phones asked to pair through the relay at once; both were declined.
    void pairingRequestsCrossedNotice();
    // A request stopped waiting; sent while it is still listed.
    void pairingRequestEndedNotice(const vantle::PendingPairing& request,
                                   vantle::PairingRequestEnd why);
    // A right code was turned away: the held requests are full.
    void pairingRequestTurnedAwayNotice();

private:
    // The parts and the observed state are the core's own: src/app's units
    // reach them here, the windows through the view, tests through their
    // access class.
    friend class CoreAgentView;
    friend class CorePairingControl;
    friend class AgentCoreTestAccess;

    // Why the local server could not listen, and on which port: what the
    // console and the windows say. Absent unless its start failed; set with
    // lastError. The port is tried again every kListenRetryPeriod meanwhile.
    struct ListenFailure {
        quint16 port = 0;
        QString reason;
    };
    const std::optional<ListenFailure>& listenFailure() const { return listenFailure_; }

    bool hasConnectedClients() const { return connectedDevicesCount() > 0; }
    // The "[scan] + " line logged when a session is found.
    static QString sessionFoundLine(const AgentSession& session);

    static constexpr Duration kStartupRescanWaits[] = {Duration(400), Duration(1000),
                                                       Duration(2000), Duration(3500)};
    static constexpr Duration kHeartbeatPeriod{5000};
    static constexpr Duration kStateTickPeriod{250};
    static constexpr Duration kScreenPollPeriod{500};
    // A port another program holds is tried again this often.
    static constexpr Duration kListenRetryPeriod{5000};
    static constexpr Duration kIdentityPublishPeriod{120000};

    // Posted by the constructor: runs once the event loop takes it.
    QCoro::Task<void> start();

    // The phone units' host.
    // The device count, readable from any thread (the scan loop asks it).
    qint64 connectedDevicesCount() const override { return connectedDevicesAtomic_.load(); }
    void setConnectedDevices(qint64 count) override;
    // Loaded early in start(); null before, or when no key could be made.
    IdentityStore* identityStore() override { return identityStore_.get(); }
    void pairingRequested(const PendingPairing& request) override;
    void phoneAdmitted(const QUuid& clientID, const QString& name, bool newlyPaired) override;
    void phoneGone(const QUuid& clientID) override;
    void pairingRequestsCrossed() override;
    void pairingRequestEnded(const PendingPairing& request, PairingRequestEnd why) override;
    void pairingRequestTurnedAway() override { emit pairingRequestTurnedAwayNotice(); }

    // Owned parts.
    // The terminal-control switch: installs (or removes) the shell blocks,
    // the hook script and the Claude Code hooks, then sets the flag and its
    // user default whatever the installers achieved.
    TerminalControlSwitch& terminalControlSwitch() { return *terminalControlSwitch_; }
    SessionRegistry& sessionRegistry() { return *sessionRegistry_; }
    TerminalManager& terminalManager() { return *terminalManager_; }
    TerminalScreenReader& screenReader() { return *screenReader_; }
    SystemMonitor& systemMonitor();
    LocalWebSocketServer& localServer() { return *localServer_; }
    RelayConnection& relayConnection() { return *relayConnection_; }
    CmuxSettings& cmuxSettings();
    NativeSessionsManager& nativeSessions();
    std::shared_ptr<ArdentaController> ardenta();
    TerminalControlInstallers& installers();
    CmuxAgentScan& cmuxAgentScan();
    UserDefaults& defaults();
    PairingStore& pairingStore();
    const QUuid& relayClientID() const { return relayClientID_; }
    InputChain& inputChain() { return *inputChain_; }
    // Each session's engine state; a session's record goes when it is removed.
    SessionEngineStates& engineStates() { return *engineStates_; }
    const SessionEngineStates& engineStates() const { return *engineStates_; }
    // What leaves for the phones, and the units that handle what they send.
    Outbox& outbox() { return *outbox_; }
    PhoneUnits& phone() { return *phone_; }

    std::function<void()> notifier(Field field) {
        return [this, field] { emit changed(field); };
    }
    // Configures the relay from the defaults and the pairing code and connects
    // it when enabled.
    void bringUpRelay();
    // Runs `work` as a new task from the event loop, after the current work.
    void post(std::function<void()> work);
    void installCallbacks();
    void installSessionCallbacks();
    // The registry's callbacks run their handler from the event loop, after the current work.
    void postSessionEvent(std::shared_ptr<AgentSession> session,
                          void (AgentCore::*handler)(std::shared_ptr<AgentSession>));
    void onSessionAdded(std::shared_ptr<AgentSession> session);
    void onSessionEndedAbnormally(std::shared_ptr<AgentSession> session);
    void onSessionRemoved(std::shared_ptr<AgentSession> session);
    void onFileChange(const FileChangeRecord& record);
    void onMetricsSample(const AgentSystemMetrics& sample);
    void applyNativeState(WireAgentState state);
    void ardentaStateChanged();
    // The flag and its user default, once the switch has carried out the user's request.
    void settleTerminalControl(bool enabled);
    // At start: refreshes what terminal control installed while it is on;
    // while it is saved as off, removes what it left behind.
    QCoro::Task<void> refreshTerminalControl();
    // Holds no core: the registry and the token are its own.
    static QCoro::Task<void> identityPublishLoop(std::shared_ptr<CloudDeviceRegistry> registry,
                                                 QString publicKey, CancelToken stopped);
    QCoro::Task<void> startupRescans();
    QCoro::Task<void> sessionListHeartbeat();
    QCoro::Task<void> stateTickLoop();
    QCoro::Task<void> screenPollLoop();
    QCoro::Task<void> listenRetryLoop();

    // The one client of cmux's control socket, shared by discovery and settings.
    std::shared_ptr<CmuxClient> cmuxClient_;
    // What the chat tailers and the state engine read of the core; before
    // them, as they use it.
    std::shared_ptr<const OtherTranscripts> otherTranscripts_;
    // Every road to a transcript finds it through these.
    std::shared_ptr<const TranscriptFiles> transcriptFiles_;
    std::shared_ptr<CoreChatHost> chatHost_;
    std::unique_ptr<CoreStateHost> stateHost_;
    // The parts as given, the others made; the chat tailers once built.
    std::unique_ptr<Options> parts_;
    std::unique_ptr<SessionRegistry> sessionRegistry_;
    std::unique_ptr<TerminalManager> terminalManager_;
    std::unique_ptr<IdentityStore> identityStore_;
    std::unique_ptr<LocalWebSocketServer> localServer_;
    std::unique_ptr<RelayConnection> relayConnection_;
    // Cancelled by stop(): every loop of the core ends at its next wait.
    CancelToken loops_;
    std::atomic<qint64> connectedDevicesAtomic_{0};
    QUuid relayClientID_;
    std::unique_ptr<PairingNotices> pairingNotices_;
    std::unique_ptr<InputChain> inputChain_;
    std::unique_ptr<SessionEngineStates> engineStates_;
    std::unique_ptr<AppTerminalInjector> appTerminalInjector_;
    std::unique_ptr<InputDelivery> inputDelivery_;
    std::unique_ptr<TerminalScreenReader> screenReader_;
    std::unique_ptr<TerminalControlSwitch> terminalControlSwitch_;
    std::unique_ptr<EngineContext> screenContext_;
    std::unique_ptr<ScreenCapture> screenCapture_;
    std::unique_ptr<Outbox> outbox_;
    std::unique_ptr<OutputForwarding> outputForwarding_;
    std::unique_ptr<PhoneUnits> phone_;
    std::optional<ListenFailure> listenFailure_;
    // The names of the admitted phones, by connection, for their leaving line.
    QHash<QUuid, QString> admittedPhones_;

    // Observed state, in declaration order.
    Observed<bool> isRunning{notifier(Field::isRunning), false};
    Observed<qint64> connectedDevices{notifier(Field::connectedDevices), 0};
    Observed<std::optional<QString>> lastError{notifier(Field::lastError)};
    Observed<bool> ardentaActive{notifier(Field::ardentaActive), false};
    Observed<bool> terminalControlEnabled{notifier(Field::terminalControlEnabled), false};
    Observed<QList<PendingPairing>> pendingPairings{notifier(Field::pendingPairings)};
    // Why the relay is off although it is switched on; empty when it is not.
    Observed<QString> relayProblem{notifier(Field::relayProblem)};
    Observed<QSet<QUuid>> authenticatedClients{notifier(Field::authenticatedClients)};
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
    // What cannot be kept across a restart and why, in one line; empty when
    // everything is saved.
    Observed<QString> storageProblem{notifier(Field::storageProblem)};
};

} // namespace vantle
