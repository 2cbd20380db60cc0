#pragma once

#include "link/local_admission.h"
#include "platform/service_advertiser.h"
#include "runtime/cancel_token.h"
#include "runtime/clock.h"
#include "runtime/wait_list.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpSocket>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QWebSocket;
class QWebSocketServer;

namespace vantle {

class TcpListener;

// The phone's direct route on the local network: a plain WebSocket server that
// gives every connection a fresh id, hands each message to the owner with that
// id, sends text frames on request and drops connections silent for too long.
// It knows nothing of the phone protocol beyond the owner's word that a
// connection has authenticated: until then a connection is a stranger, kept
// only briefly, with small messages, and few per address. Main thread.
class LocalWebSocketServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kPort = 7878;
    static constexpr qint64 kMaxMessageBytes = 16 * 1024 * 1024;
    static constexpr auto kSweepPeriod = std::chrono::seconds(10);
    static constexpr qint64 kSilenceLimitMs = 35'000;
    // How long a phone may take to answer our close before it is cut off.
    static constexpr auto kCloseGrace = std::chrono::seconds(5);
    // Strangers: connections whose phone has not authenticated yet. A handshake
    // is far smaller than their message limit and comes well within the deadline.
    static constexpr auto kAuthenticationDeadline = std::chrono::seconds(10);
    static constexpr qint64 kMaxStrangerMessageBytes = 64 * 1024;
    // Their counts and the accepts per address are LocalAdmission's.
    static constexpr int kMaxStrangersPerAddress = LocalAdmission::kMaxStrangersPerAddress;
    static constexpr int kMaxStrangers = LocalAdmission::kMaxStrangers;
    static constexpr auto kStrangerShelter = LocalAdmission::kStrangerShelter;
    static constexpr int kAcceptBurst = LocalAdmission::kAcceptBurst;
    static constexpr int kAcceptsPerSecond = LocalAdmission::kAcceptsPerSecond;
    // What may wait to be written to a stranger (our answers, its pongs)
    // before it counts as a peer that reads nothing and is closed.
    static constexpr qint64 kMaxStrangerPendingBytes = 64 * 1024;
    // The same for a connection admitted by its device id alone: its
    // snapshot fits.
    static constexpr qint64 kMaxAdmittedPendingBytes = 1024 * 1024;
    // The same for a phone that proved its key: past it the phone is closed
    // and catches up through history when it comes back. Live output never
    // takes it there: the outbox holds that back for a phone behind.
    static constexpr qint64 kMaxPendingBytes = 8 * 1024 * 1024;
    // Connections of one device that proved its key: its id travels in
    // clear, so whoever saw it may open more.
    static constexpr int kMaxConnectionsPerDevice = 4;
    // While no descriptor is free, accepting is tried again this often.
    static constexpr auto kAcceptRetry = std::chrono::seconds(1);
    static inline const QString kServiceType = QStringLiteral("_vantle._tcp.");
    static inline const QString kServiceDomain = QStringLiteral("local.");

    // `port` 0 picks a free port (tests); the advertisement may be replaced.
    explicit LocalWebSocketServer(quint16 port = kPort,
                                  std::unique_ptr<ServiceAdvertiser> advertiser = nullptr,
                                  QObject* parent = nullptr);
    ~LocalWebSocketServer() override;

    // Starts listening on all addresses, the sweep and (once listening) the
    // advertisement. Gives the listener's error text when it cannot listen.
    std::optional<QString> start();
    void stop();
    // Closes every phone's connection after what was already sent to it (a
    // close frame follows the last message); each end is reported from the
    // event loop.
    void dropAllConnections();

    // Sends `bytes` as one text message; an unknown id is ignored.
    void send(const QByteArray& bytes, const QUuid& id);
    // What was sent to the connection and waits for it to take it; 0 for an
    // unknown id.
    qint64 bytesToWrite(const QUuid& id) const;
    // Hands the connection's waiting bytes to the kernel now, as far as it
    // takes them without blocking, instead of on the next turn of the event
    // loop: what then still waits is what the phone truly has not taken.
    void flush(const QUuid& id);

    // Resumes once what waits to be written to the connection is down to half
    // its bound, so that a long replay keeps within it; false when the
    // connection is gone.
    QCoro::Task<bool> drained(QUuid id);

    // Closes the connection when its phone has not proved its key: one that
    // fell a whole bound of output behind reads too little, as one past its
    // backlog bound. A proven phone is never closed for output. True when closed.
    bool dropIfUnproven(const QUuid& id);

    // Drops every connection silent for more than the limit, and every one
    // that took nothing of what waits for it for as long (the sweep's pass).
    void sweepStale();

    // The owner's word that the connection's phone was admitted as `device`
    // (key exchanged): it leaves the authentication deadline. Until it proves
    // its key it stays counted with the strangers, with their message limit
    // and read buffer, and only a proven message keeps it alive.
    void markAuthenticated(const QUuid& id, const QString& device);
    // The owner's word that the connection's peer sealed a message with its
    // session key: it holds the key, not merely the device id. A sign of
    // life; from the first one on it may send messages up to the full limit.
    // Past the device's limit its oldest other proven connection is closed.
    void markKeyShown(const QUuid& id);

    // An IPv6 network: address and prefix length.
    using Network = LocalAdmission::Network;
    // The key under which strangers are counted (LocalAdmission::addressKey).
    static QString addressKey(const QHostAddress& address, const QList<Network>& onLink = {}) {
        return LocalAdmission::addressKey(address, onLink);
    }
    // The networks of this machine's interfaces, read at start and at every
    // sweep; the system's unless replaced before start().
    std::function<QList<Network>()> onLinkNetworks;

    quint16 serverPort() const;
    // Upgraded connections, authenticated or not.
    int connectionCount() const;
    bool isListening() const;
    // Accepting is paused because no descriptor was free.
    bool isAcceptPaused() const;
    // Connections that have not proved a key, upgraded or still upgrading.
    int strangerCount();
    // Strangers counted under the address key of `address`.
    int strangerCount(const QHostAddress& address);
    std::optional<QDateTime> lastSeen(const QUuid& id) const;
    bool hasConnection(const QUuid& id) const;
    // The peer's IP address as text; empty for an unknown id.
    QString peerAddress(const QUuid& id) const;
    // Why the local-network advertisement failed; absent while none failed.
    const std::optional<QString>& advertisementProblem() const { return advertisementProblem_; }

    std::function<void(const QByteArray&, const QUuid&)> onMessageReceived;
    std::function<void(const QUuid&)> onClientConnected;
    std::function<void(const QUuid&)> onClientDisconnected;
    // The connection took this many more bytes of what was sent to it.
    std::function<void(const QUuid&, qint64)> onBytesWritten;

signals:
    // start() began listening; serverPort() is known from here on.
    void listening();
    // The advertisement failed; phones can still connect by address.
    void advertisementFailed(const QString& reason);

private:
    // What the server knows of a connection: a stranger from its accept, then
    // admitted by a device id, then proven by a message sealed with its key.
    enum class State { stranger, admitted, proven };
    struct Connection {
        State state = State::stranger;
        QString address; // addressKey() of the peer
        QString device;
        quint64 order = 0; // accept order, then order of proof
        MonotonicTime acceptedAt;
        CancelToken deadline;
        // The accepted socket; the WebSocket takes it over once upgraded.
        QPointer<QTcpSocket> accepted;
        QWebSocket* socket = nullptr; // once upgraded
        bool spoke = false;           // sent a message
        std::optional<QDateTime> lastSeen;
        // When a sweep first found bytes waiting that the phone has not
        // taken since; absent while it takes what it is sent.
        std::optional<QDateTime> untakenSince;
    };
    // The way in (local_accepts.cpp).
    // Takes over an accepted connection, or refuses it (false) past the limits.
    bool acceptConnection(qintptr descriptor, const QHostAddress& peer);
    void acceptFailed();
    void resumeAccepting();
    // Whether one more stranger from `address` stays within the limits,
    // making room by closing another stranger when only the overall one is hit.
    bool admitsStranger(const QString& address);
    // Connections that have not proved a key, after forgetting upgrades that
    // never completed.
    void forgetFailedUpgrades();
    void strangerOverdue(const QUuid& id);
    void handleNewConnection(QWebSocket* socket);
    // The write flow (local_write_flow.cpp).
    qint64 pendingLimit(const Connection& connection) const;
    // Closes a connection whose unwritten backlog, beyond `justQueued`, is
    // past its state's limit.
    void checkBacklog(const QUuid& id, qint64 justQueued = 0);
    void limitDeviceConnections(const QUuid& newcomer, const QString& device);
    void handleMessage(const QByteArray& bytes, const QUuid& id);
    void connectionEnded(const QUuid& id);
    // Closes a connection we gave up on and reports its end from the event
    // loop (when it was upgraded).
    void dropConnection(const QUuid& id);
    // The same, letting what was sent go out first.
    void closeConnection(const QUuid& id);
    // Takes the connection out of the server; the upgraded socket, whose end
    // is reported later, or nullptr (a socket still upgrading is deleted).
    QWebSocket* release(const QUuid& id);
    void publishBonjour();
    // Wakes drained() from the event loop, never inside a socket's signal.
    void wakeWriters();

    quint16 port_;
    std::unique_ptr<ServiceAdvertiser> advertiser_;
    TcpListener* listener_ = nullptr;
    // Performs the upgrade of each accepted socket; never listens itself.
    QWebSocketServer* upgrader_ = nullptr;
    QHash<QUuid, Connection> connections_;
    LocalAdmission admission_;
    // Coroutines in drained(), woken as connections write or end.
    WaitList writable_;
    bool wakeQueued_ = false;
    quint64 sequence_ = 0; // orders accepts and proofs
    CancelToken sweepToken_;
    CancelToken acceptRetry_;
    bool advertised_ = false;
    std::optional<QString> advertisementProblem_;
    QList<Network> onLink_;
};

} // namespace vantle
