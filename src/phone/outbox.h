#pragma once

#include "phone/output_routing.h"
#include "phone/phone_host.h"
#include "phone/sealed_delivery.h"
#include "protocol/wire_chat.h"
#include "protocol/wire_coders.h"
#include "protocol/wire_envelope.h"
#include "protocol/wire_frames.h"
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

    // Sealing and the phone's route are SealedDelivery's.
    std::optional<QByteArray> sealForClient(const QByteArray& envelope, const QUuid& clientID,
                                            bool plainAllowed = false) {
        return delivery_.sealForClient(envelope, clientID, plainAllowed);
    }
    void sendEnvelope(const QByteArray& envelope, const QUuid& clientID,
                      bool plainAllowed = false) {
        delivery_.sendEnvelope(envelope, clientID, plainAllowed);
    }
    void sendEncoded(const std::optional<QByteArray>& envelope, const QUuid& to,
                     bool plainAllowed = false) {
        delivery_.sendEncoded(envelope, to, plainAllowed);
    }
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

    void deliver(const QByteArray& bytes, const QUuid& clientID) {
        delivery_.deliver(bytes, clientID);
    }
    void sendToRelay(const QString& frame) { delivery_.sendToRelay(frame); }
    bool relayHasSocket() const { return delivery_.relayHasSocket(); }
    void relayPeerJoined() { delivery_.relayPeerJoined(); }
    void relaySealedMessageOpened() { delivery_.relaySealedMessageOpened(); }
    void relayPhoneGone() { delivery_.relayPhoneGone(); }
    qsizetype heldForRelayCount() const { return delivery_.heldForRelayCount(); }
    static constexpr qint64 kHeldForRelayBytes = SealedDelivery::kHeldForRelayBytes;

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

    static double envelopeTime() { return SealedDelivery::envelopeTime(); }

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

    ClientFields clients_;
    QHash<QUuid, ChatRoute> chatRoutes_;
    LocalWebSocketServer& local_;
    // Kept across messages: a session list of many sessions is tens of KiB.
    WireEnvelopeBuffers frame_;
    // Before the output: its chunks leave through it.
    SealedDelivery delivery_;
    OutputRouting output_;
};

template <WireRecord T>
std::optional<QByteArray> Outbox::encodeEnvelope(const QString& type, const T& payload) {
    if (encodeEnvelopeInto(type, QUuid::createUuid(), envelopeTime(), payload, frame_))
        return std::nullopt;
    return frame_.json;
}

} // namespace vantle
