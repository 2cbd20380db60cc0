#pragma once

// A relay server for tests, on 127.0.0.1: rooms from each socket's hello,
// protocol frames forwarded unchanged both ways, "relay.peer" notices to the
// room's Mac when phones join and leave, WebSocket pings answered, and
// "relay.push" / "relay.activity" requests recorded instead of forwarded.
// Right behind each "left" notice the Mac is pinged: frames that reach the
// relay before its answer may have left the Mac before it read the notice.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <memory>

class QWebSocket;
class QWebSocketServer;

namespace vantle::test {

class TestRelay : public QObject {
    Q_OBJECT
public:
    TestRelay();
    ~TestRelay() override;

    QUrl url() const;

    // The Mac socket's frames other than its hello, in order (protocol frames
    // and requests alike).
    QList<QByteArray> framesFromMac;
    // Hellos seen from Macs, in order.
    QList<QJsonObject> macHellos;
    QList<QByteArray> macHelloFrames; // exactly as sent
    // Requests the relay would hand to the push service.
    QList<QJsonObject> pushes;
    QList<QJsonObject> activities;
    int macConnections = 0;
    // Frames forwarded from the Mac to phones after a "left" notice and
    // before the Mac answered the ping sent behind it: sent, perhaps, before
    // the Mac knew the phone had left.
    QSet<QByteArray> framesBeforeLeftWasRead;

    bool macConnected() const;
    int phoneCount() const;
    // Drops the Mac's socket without a close frame (a lost link).
    void dropMac();
    // Sends a frame to the room's Mac, as a phone's frame or a notice.
    void sendToMac(const QByteArray& frame);

private:
    struct Peer;
    void accept();
    void onFrame(Peer* peer, const QByteArray& frame);
    void remove(QWebSocket* socket);
    bool leftUnread() const { return leftPings_ > leftPingsAnswered_; }

    quint64 leftPings_ = 0;         // pings sent behind "left" notices
    quint64 leftPingsAnswered_ = 0; // the last of them the Mac answered

    std::unique_ptr<QWebSocketServer> server_;
    QList<Peer*> peers_;
};

} // namespace vantle::test
