#pragma once

#include "app/observed.h"
#include "app/pending_parts.h"
#include "platform/user_defaults.h"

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

// The one central object: owns every long-lived part and holds the state that
// the phone protocol, the state engine and the menu-bar views share. Main
// thread only; views observe it through `changed`.
class AgentCore : public QObject {
    Q_OBJECT
public:
    // A pairing request awaiting the user's approval (nothing creates one).
    struct PendingPairing {
        QUuid id;
        QUuid clientID;
        QUuid deviceID;
        QString name;
        bool operator==(const PendingPairing&) const = default;
    };

    enum class Field {
        isRunning, connectedDevices, lastError, ardentaActive, terminalControlEnabled,
        pendingPairings, chatTailers, lastAgentStateKey, authenticatedClients, sessionKeys,
        clientPubByClient, pushToken, pushEnv, pushTopic, activityPushToken, activityTopic,
        lastActivityCounts, pushToStartToken, pushToStartSent, lastPushPrompt, hookOverrideExpiry,
        activeTurns, interruptCheck, liveTerminalSessions, idleReadStreak, lastRunningAt,
        lastScreenSig, lastScreenChangeAt, lastGoodScreen, cmuxPromptCache, cmuxPromptDropStreak,
        justAnswered, transcriptURLCache, codexTurnState, promptRaisedMtime, strongPromptSeen,
        promptGoneStreak, inputChain
    };
    Q_ENUM(Field)

    using SessionKey = std::array<unsigned char, 32>;

    // Builds the parts in their order, reads the user defaults and starts the
    // core from the event loop. `defaults` is the store to read and write.
    // `discoverySources` replaces where sessions are found (tests).
    explicit AgentCore(std::shared_ptr<UserDefaults> defaults = nullptr,
                       std::optional<DiscoverySources> discoverySources = std::nullopt,
                       QObject* parent = nullptr);
    ~AgentCore() override;

    // The running core; null before construction and after destruction.
    static AgentCore* current();

    QCoro::Task<void> start();
    QCoro::Task<void> stop();

    // Sessions whose state is not exited (idle, paused and failed count).
    qint64 activeSessionCount() const;

    // Owned parts, in construction order.
    SessionRegistry& sessionRegistry() { return *sessionRegistry_; }
    TerminalManager& terminalManager() { return *terminalManager_; }
    FileSystemWatcher& fileSystemWatcher() { return *fileSystemWatcher_; }
    SystemMonitor& systemMonitor() { return *systemMonitor_; }
    IdentityStore& identityStore() { return *identityStore_; }
    LocalWebSocketServer& localServer() { return *localServer_; }
    RelayConnection& relayConnection() { return *relayConnection_; }
    CmuxSettings& cmuxSettings() { return *cmuxSettings_; }
    NativeSessionsManager& nativeSessions() { return *nativeSessions_; }
    ArdentaController& ardenta() { return *ardenta_; }

    UserDefaults& defaults() { return *defaults_; }
    const QUuid& relayClientID() const { return relayClientID_; }

    // The device count, readable from any thread (the scan loop asks it).
    qint64 connectedDevicesCount() const { return connectedDevicesAtomic_.load(); }
    void setConnectedDevices(qint64 count);

signals:
    void changed(vantle::AgentCore::Field field);

private:
    std::function<void()> notifier(Field field) {
        return [this, field] { emit changed(field); };
    }

    std::shared_ptr<UserDefaults> defaults_;

    // Parts (rows 1 to 10).
    std::unique_ptr<SessionRegistry> sessionRegistry_;
    std::unique_ptr<TerminalManager> terminalManager_;
    std::unique_ptr<FileSystemWatcher> fileSystemWatcher_;
    std::unique_ptr<SystemMonitor> systemMonitor_;
    std::unique_ptr<IdentityStore> identityStore_;
    std::unique_ptr<LocalWebSocketServer> localServer_;
    std::unique_ptr<RelayConnection> relayConnection_;
    std::unique_ptr<CmuxSettings> cmuxSettings_;
    std::unique_ptr<NativeSessionsManager> nativeSessions_;
    std::unique_ptr<ArdentaController> ardenta_;

    std::atomic<qint64> connectedDevicesAtomic_{0};

public:
    // Shared state (rows 11 onwards), in declaration order.
    Observed<bool> isRunning{notifier(Field::isRunning), false};
    Observed<qint64> connectedDevices{notifier(Field::connectedDevices), 0};
    Observed<std::optional<QString>> lastError{notifier(Field::lastError)};
    Observed<bool> ardentaActive{notifier(Field::ardentaActive), false};
    Observed<bool> terminalControlEnabled{notifier(Field::terminalControlEnabled), false};
    Observed<QList<PendingPairing>> pendingPairings{notifier(Field::pendingPairings)};
    Observed<QHash<QUuid, QString>> lastAgentStateKey{notifier(Field::lastAgentStateKey)};
    Observed<QSet<QUuid>> authenticatedClients{notifier(Field::authenticatedClients)};

private:
    QUuid relayClientID_;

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

    // The state engine's per-session maps; only the engine gives them meaning.
    struct InterruptCheck {
        QDateTime mtime;
        bool interrupted = false;
        bool operator==(const InterruptCheck&) const = default;
    };
    struct JustAnswered {
        QDateTime at;
        QString sig;
        bool operator==(const JustAnswered&) const = default;
    };
    struct TranscriptURL {
        std::optional<QString> url;
        QDateTime at;
        bool operator==(const TranscriptURL&) const = default;
    };
    struct CodexTurn {
        quint64 offset = 0;
        bool active = false;
        bool operator==(const CodexTurn&) const = default;
    };
    Observed<QHash<QUuid, QDateTime>> hookOverrideExpiry{notifier(Field::hookOverrideExpiry)};
    Observed<QSet<QUuid>> activeTurns{notifier(Field::activeTurns)};
    Observed<QHash<QUuid, InterruptCheck>> interruptCheck{notifier(Field::interruptCheck)};
    Observed<QSet<QUuid>> liveTerminalSessions{notifier(Field::liveTerminalSessions)};
    Observed<QHash<QUuid, int>> idleReadStreak{notifier(Field::idleReadStreak)};
    Observed<QHash<QUuid, QDateTime>> lastRunningAt{notifier(Field::lastRunningAt)};
    Observed<QHash<QUuid, int>> lastScreenSig{notifier(Field::lastScreenSig)};
    Observed<QHash<QUuid, QDateTime>> lastScreenChangeAt{notifier(Field::lastScreenChangeAt)};
    Observed<QHash<QUuid, int>> cmuxPromptDropStreak{notifier(Field::cmuxPromptDropStreak)};
    Observed<QHash<QUuid, JustAnswered>> justAnswered{notifier(Field::justAnswered)};
    Observed<QHash<QUuid, TranscriptURL>> transcriptURLCache{notifier(Field::transcriptURLCache)};
    Observed<QHash<QUuid, CodexTurn>> codexTurnState{notifier(Field::codexTurnState)};
    Observed<QHash<QUuid, QDateTime>> promptRaisedMtime{notifier(Field::promptRaisedMtime)};
    Observed<QHash<QUuid, bool>> strongPromptSeen{notifier(Field::strongPromptSeen)};
    Observed<QHash<QUuid, int>> promptGoneStreak{notifier(Field::promptGoneStreak)};
};

} // namespace vantle
