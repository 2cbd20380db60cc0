#pragma once

#include "link/sealed_frames.h"
#include "phone/output_routing.h"
#include "phone/phone_host.h"
#include "protocol/wire_chat.h"
#include "protocol/wire_coders.h"
#include "protocol/wire_envelope.h"
#include "protocol/wire_frames.h"
#include "runtime/clock.h"
#include "terminals/output_sink.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <optional>

namespace vantle {

class LocalWebSocketServer;
class RelayConnection;

// Everything that leaves for a phone passes here: made into an envelope,
// sealed with the phone's session key and handed to its route (its local
// connection, or the relay). Output chunks leave the same way.
class Outbox final : public OutputSink {
public:
    Outbox(ClientFields clients, LocalWebSocketServer& local, RelayConnection& relay);

    // An envelope of `type` around `payload`, encoded into the buffers kept
    // for envelopes; nullopt when either does not encode.
    template <WireRecord T>
    std::optional<QByteArray> encodeEnvelope(const QString& type, const T& payload);

    // Only the handshake's answers may reach a phone that holds no session
    // key: the key exchange itself and a refusal.
    static bool mayGoPlain(const QString& type);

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
    template <WireRecord T> void send(const QString& type, const T& payload, const QUuid& to) {
        sendEncoded(encodeEnvelope(type, payload), to, mayGoPlain(type));
    }

    // To every phone authenticated at the call.
    void broadcastEncoded(const std::optional<QByteArray>& envelope, bool skipRelay);
    template <WireRecord T>
    void broadcast(const T& payload, const QString& type, bool skipRelay = false) {
        broadcastEncoded(encodeEnvelope(type, payload), skipRelay);
    }

    // Chat updates are latest-wins: while a phone on the local network has not
    // taken the previous one, a newer one for the same session replaces the
    // one waiting, and the newest goes out as soon as it took it.
    void sendChat(const WireChatSync& sync, const QUuid& clientID);
    void broadcastChat(const WireChatSync& sync);
    // The phone's local connection took `bytes` more of what it was sent.
    void bytesWritten(const QUuid& clientID, qint64 bytes);
    // The phone's local connection ended: its waiting chats and output go.
    void forgetClient(const QUuid& clientID);
    // The session left the registry's list: what each phone got of its
    // output is forgotten.
    void forgetSession(const QUuid& sessionID);

    // Hands finished bytes to the phone's route: the relay or its local connection.
    void deliver(const QByteArray& bytes, const QUuid& clientID);
    // Protocol frames, pushes and Live Activity requests share this one path.
    void sendToRelay(const QString& frame);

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
    bool relayHasSocket() const;

    // The phone's connection still exists (the relay's client always does).
    bool clientReachable(const QUuid& clientID) const;
    QString remoteAddress(const QUuid& clientID) const;

    // Output chunks: which phone gets what, and when, is OutputRouting's.
    QCoro::Task<void> sendChunk(QUuid toClient, OutputChunk chunk) override;
    static constexpr qint64 kBehindBytes = OutputRouting::kBehindBytes;
    void broadcastChunk(OutputChunk chunk, bool skipRelay) override;
    quint64 replayStarts(QUuid toClient, QUuid sessionID, quint64 liveFrom) override;
    void replayEnds(QUuid toClient, QUuid sessionID) override;
    qsizetype waitingOutputBytes(const QUuid& clientID) const {
        return output_.waitingOutputBytes(clientID);
    }
    qsizetype liveRouteCount() const { return output_.liveRouteCount(); }

    // The time an envelope made now carries.
    static double envelopeTime() { return Clock::current().now().toMSecsSinceEpoch() / 1000.0; }

private:
    // Each local connection's bytes taken so far, the count at which it has
    // taken the last chat update sent, and the newest update of each session
    // held back until then.
    struct ChatRoute {
        qint64 written = 0;
        qint64 lastChatTaken = 0;
        QHash<QUuid, WireChatSync> waiting;
    };
    void deliverChat(const WireChatSync& sync, const QUuid& clientID);
    void sendChatsTaken(const QUuid& clientID, qint64 bytes);
    void sendChatNow(const WireChatSync& sync, const QUuid& clientID, ChatRoute& route);
    std::optional<QByteArray> relayKey() const;
    void dropHeldForRelay();

    ClientFields clients_;
    // The key of the relay's phone when another joined, while that is in doubt.
    std::optional<QByteArray> doubtedRelayKey_;
    QList<QString> heldForRelay_;
    qint64 heldForRelayBytes_ = 0;
    QHash<QUuid, ChatRoute> chatRoutes_;
    LocalWebSocketServer& local_;
    RelayConnection& relay_;
    // Kept across messages: a session list of many sessions is tens of KiB.
    WireEnvelopeBuffers frame_;
    SealedFrameBuffers sealing_;
    OutputRouting output_;
};

template <WireRecord T>
std::optional<QByteArray> Outbox::encodeEnvelope(const QString& type, const T& payload) {
    if (encodeEnvelopeInto(type, QUuid::createUuid(), envelopeTime(), payload, frame_))
        return std::nullopt;
    return frame_.json;
}

} // namespace vantle
