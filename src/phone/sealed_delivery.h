#pragma once

#include "link/sealed_frames.h"
#include "phone/phone_host.h"
#include "runtime/clock.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace vantle {

class LocalWebSocketServer;
class RelayConnection;

// The last step of everything that leaves for a phone: sealed with the
// phone's session key and handed to its route (its local connection, or the
// relay). The outbox's messages and the output chunks both leave through it.
class SealedDelivery {
public:
    SealedDelivery(ClientFields clients, LocalWebSocketServer& local, RelayConnection& relay);

    // The bytes as this phone must receive them: sealed into "enc" with its
    // session key. Without a key they go unchanged only when `plainAllowed`,
    // and are dropped otherwise: a phone that left, or lost its key, while a
    // reply was being made never gets it in the clear. nullopt when dropped or
    // when sealing failed.
    std::optional<QByteArray> sealForClient(const QByteArray& envelope, const QUuid& clientID,
                                            bool plainAllowed = false);
    // Seals for the phone and hands the frame to its route. Sending never
    // waits: the route takes the frame before the call returns.
    void sendEnvelope(const QByteArray& envelope, const QUuid& clientID, bool plainAllowed = false);
    void sendEncoded(const std::optional<QByteArray>& envelope, const QUuid& to,
                     bool plainAllowed = false);

    // Hands finished bytes to the phone's route: the relay or its local connection.
    void deliver(const QByteArray& bytes, const QUuid& clientID);
    // Protocol frames, pushes and Live Activity requests share this one path.
    void sendToRelay(const QString& frame);
    bool relayHasSocket() const;

    // Every phone behind the relay shares one client id, and the relay hands
    // each frame to every phone in the room. Once a phone joins while another
    // holds the relay's key, the one that holds it may have left unheard:
    // what is sealed with that key waits here until a sealed message from it
    // opens (it is still there, and gets all of it in order). Its leave, a
    // lost socket or a handshake that replaced the key drops what waits: the
    // phone that joined could not open it.
    void relayPeerJoined();
    void relaySealedMessageOpened();
    void relayPhoneGone();
    qsizetype heldForRelayCount() const { return heldForRelay_.size(); }
    // Held beyond this, newer frames are dropped: a keyed phone that neither
    // speaks nor is said to have left holds no more than this.
    static constexpr qint64 kHeldForRelayBytes = 16 * 1024 * 1024;

    // The time an envelope made now carries.
    static double envelopeTime() { return Clock::current().now().toMSecsSinceEpoch() / 1000.0; }

private:
    std::optional<QByteArray> relayKey() const;
    void dropHeldForRelay();

    ClientFields clients_;
    LocalWebSocketServer& local_;
    RelayConnection& relay_;
    // The key of the relay's phone when another joined, while that is in doubt.
    std::optional<QByteArray> doubtedRelayKey_;
    QList<QString> heldForRelay_;
    qint64 heldForRelayBytes_ = 0;
    // Kept across messages: the buffers sealing reuses.
    SealedFrameBuffers sealing_;
};

} // namespace vantle
