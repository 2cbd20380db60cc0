#pragma once

#include "runtime/cancel_token.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QWebSocket;

namespace vantle {

class UserDefaults;

// The outbound WebSocket link to the relay, where the machine and its phones
// meet in a room derived from the pairing code. It announces the room, hands
// every protocol frame to the owner, reports phones joining and leaving,
// checks the link with a ping every 20 s and reconnects with a capped,
// jittered back-off. Main thread. There is no stop: once running, it runs.
class RelayConnection : public QObject {
    Q_OBJECT
public:
    static constexpr auto kHeartbeatInterval = std::chrono::seconds(20);
    static constexpr auto kHeartbeatTimeout = std::chrono::seconds(10);
    static constexpr auto kRequestTimeout = std::chrono::seconds(15);
    static constexpr qint64 kMaxMessageBytes = 16 * 1024 * 1024;

    explicit RelayConnection(QObject* parent = nullptr);
    ~RelayConnection() override;

    // Off only when "relayEnabled" holds the Boolean false.
    static bool isEnabled(const UserDefaults& defaults);
    // "relayWSURL" when it holds text, else the built-in default of the build.
    static QString configuredURL(const UserDefaults& defaults);
    static QString room(const QString& pairingCode);
    // Why the relay cannot be used at `url`, in the words the console and the
    // settings show; empty when it can. Plain ws:// is taken for this machine
    // only: elsewhere anyone on the path would read the room, and with it
    // the pairing code.
    static QString addressProblem(const QString& url);
    // The reconnect wait for `attempt` (already raised) and a jitter in [0, 1].
    static std::chrono::milliseconds reconnectDelay(int attempt, double jitter);

    // What one frame from the relay is: protocol data for the owner, a phone
    // joining or leaving, or another relay notice (ignored).
    enum class Frame { data, peerJoined, peerLeft, ignored };
    static Frame classify(const QByteArray& frame);

    void connect();
    // Starts again in another room: what was sent on the current socket goes
    // out before it closes, and a new socket says hello for `room`. Nothing
    // while not running.
    void moveToRoom(const QString& room);
    // Sends one text frame on the current socket (kept in order until it is
    // open); nothing when there is no socket.
    void send(const QString& text);
    bool hasSocket() const { return !socket_.isNull(); }

    bool running = false;
    QString urlString;
    QString roomName;
    int attempt() const { return attempt_; }

    std::function<void(const QByteArray&)> onData;
    std::function<void()> onPeerJoined;
    std::function<void()> onPeerLeft;
    // The current socket is gone (lost, or replaced by a reconnect): every
    // peer reported on it is gone with it.
    std::function<void()> onLost;
    // Uniform in [0, 1]; replaceable so tests know the jitter.
    std::function<double()> randomUnit;

private:
    void handleIncoming(const QByteArray& frame);
    void handleDisconnect(QWebSocket* failed);
    void scheduleReconnect();
    void flushPending();
    void startLoops(QWebSocket* socket);

    friend struct RelayLoops;

    QPointer<QWebSocket> socket_;
    QStringList pending_; // frames for the current socket until it opens
    CancelToken loopsToken_;
    // Ends the waits before reconnecting when the connection goes.
    CancelToken reconnects_;
    int attempt_ = 0;
};

} // namespace vantle
