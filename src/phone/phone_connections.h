#pragma once

#include "phone/phone_host.h"

#include <QByteArray>
#include <QObject>
#include <QUuid>

namespace vantle {

class LocalWebSocketServer;
class Outbox;
class PhoneDispatcher;
class SessionRegistry;

// What the transports report: local phones that connect, send and leave, and
// the relay's data, peers and lost socket. Each report is worked on as a
// main-thread task of its own, after the transport's current work, in the
// order the reports came.
class PhoneConnections : public QObject {
public:
    PhoneConnections(PhoneHost& host, ClientFields clients, LocalWebSocketServer& local,
                     SessionRegistry& registry, PhoneDispatcher& dispatcher, Outbox& outbox);

    void onLocalMessage(const QByteArray& bytes, const QUuid& clientID);
    void onClientConnected(const QUuid& clientID);
    void onClientDisconnected(const QUuid& clientID);
    void onRelayMessage(const QByteArray& bytes);
    void onRelayPeerJoined();
    void onRelayPeerLeft();
    void onRelayLost();

    // Phones that can really receive right now: authenticated local phones
    // still connected, and the relay's client while a peer is joined.
    qint64 receivingPhones() const;
    // Every trace of the phone: admission, key, offered key, pending requests.
    void forgetClient(const QUuid& clientID);
    // Leaves and losses of the relay's phones so far, counted as soon as the
    // link reports them: the relay's phone at one count is not the one at
    // any later count, though all share one client id.
    quint64 relayLeaves() const { return relayLeaves_; }

private:
    void post(std::function<void()> work);
    void addDevices(qint64 delta);
    // The relay's phones lose their key and their place among the authenticated.
    void sealNoMoreForRelay();

    PhoneHost& host_;
    ClientFields clients_;
    LocalWebSocketServer& local_;
    SessionRegistry& registry_;
    PhoneDispatcher& dispatcher_;
    Outbox& outbox_;
    qint64 relayPeers_ = 0; // peers the current relay socket reported as joined
    // Leaves and losses of the relay's phones so far: a relay message read
    // before one is not acted on after it.
    quint64 relayLeaves_ = 0;
};

} // namespace vantle
