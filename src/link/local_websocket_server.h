#pragma once

#include "platform/cancel_token.h"
#include "platform/service_advertiser.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QHostAddress;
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
    static constexpr int kMaxStrangersPerAddress = 8;
    static constexpr int kMaxStrangers = 64;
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

    // Drops every connection silent for more than the limit (the sweep's pass).
    void sweepStale();

    // The owner's word that the connection's phone has authenticated: it is no
    // stranger any more, may send messages up to the full limit, and every
    // message it sends keeps it alive. Counts as a sign of life.
    void markAuthenticated(const QUuid& id);

    quint16 serverPort() const;
    int connectionCount() const { return static_cast<int>(connections_.size()); }
    bool isListening() const;
    // Accepting is paused because no descriptor was free.
    bool isAcceptPaused() const;
    // Connections not yet authenticated, upgraded or still upgrading.
    int strangerCount();
    std::optional<QDateTime> lastSeen(const QUuid& id) const;
    bool hasConnection(const QUuid& id) const { return connections_.contains(id); }
    // The peer's IP address as text; empty for an unknown id.
    QString peerAddress(const QUuid& id) const;
    // Why the local-network advertisement failed; absent while none failed.
    const std::optional<QString>& advertisementProblem() const { return advertisementProblem_; }

    std::function<void(const QByteArray&, const QUuid&)> onMessageReceived;
    std::function<void(const QUuid&)> onClientConnected;
    std::function<void(const QUuid&)> onClientDisconnected;

signals:
    // start() began listening; serverPort() is known from here on.
    void listening();
    // The advertisement failed; phones can still connect by address.
    void advertisementFailed(const QString& reason);

private:
    // Takes over an accepted connection, or refuses it (false) past the limits.
    bool acceptConnection(qintptr descriptor, const QHostAddress& peer);
    void acceptFailed();
    void resumeAccepting();
    // Whether one more stranger from `address` stays within the limits.
    bool admitsStranger(const QString& address);
    void handleNewConnection(QWebSocket* socket);
    void forgetStranger(const QUuid& id);
    void handleMessage(const QByteArray& bytes, const QUuid& id);
    void connectionEnded(const QUuid& id);
    // Closes a connection we gave up on and reports its end from the event loop.
    void dropConnection(const QUuid& id);
    // The same, letting what was sent go out first.
    void closeConnection(const QUuid& id);
    // Takes the connection out of the server; its end is reported later.
    QWebSocket* release(const QUuid& id);
    void publishBonjour();

    struct Stranger {
        QString address;
        CancelToken deadline;
    };
    struct Upgrading {
        QPointer<QTcpSocket> socket;
        QString address;
    };

    quint16 port_;
    std::unique_ptr<ServiceAdvertiser> advertiser_;
    TcpListener* listener_ = nullptr;
    // Performs the upgrade of each accepted socket; never listens itself.
    QWebSocketServer* upgrader_ = nullptr;
    QHash<QUuid, QWebSocket*> connections_;
    QHash<QUuid, QDateTime> lastSeen_;
    QHash<QUuid, Stranger> strangers_;
    QList<Upgrading> upgrading_;
    CancelToken sweepToken_;
    CancelToken acceptRetry_;
    bool advertised_ = false;
    std::optional<QString> advertisementProblem_;
};

} // namespace vantle
