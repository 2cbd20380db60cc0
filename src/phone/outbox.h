#pragma once

#include "phone/phone_host.h"
#include "platform/clock.h"
#include "protocol/wire_coders.h"
#include "protocol/wire_envelope.h"
#include "terminals/output_sink.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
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

    // An envelope of `type` around `payload`, encoded; nullopt when either
    // does not encode.
    template <WireRecord T>
    static std::optional<QByteArray> encodeEnvelope(const QString& type, const T& payload);

    // The bytes as this phone must receive them: sealed into "enc" when it has
    // a session key, unchanged when not; nullopt when sealing failed.
    std::optional<QByteArray> sealForClient(const QByteArray& envelope, const QUuid& clientID);
    // Seals for the phone and hands the frame to its route.
    QCoro::Task<void> sendEnvelope(QByteArray envelope, QUuid clientID);
    QCoro::Task<void> sendEncoded(std::optional<QByteArray> envelope, QUuid to);
    template <WireRecord T>
    QCoro::Task<void> send(const QString& type, const T& payload, const QUuid& to) {
        return sendEncoded(encodeEnvelope(type, payload), to);
    }

    // To every phone authenticated at the call.
    QCoro::Task<void> broadcastEncoded(std::optional<QByteArray> envelope, bool skipRelay);
    template <WireRecord T>
    QCoro::Task<void> broadcast(const T& payload, const QString& type, bool skipRelay = false) {
        return broadcastEncoded(encodeEnvelope(type, payload), skipRelay);
    }

    // Hands finished bytes to the phone's route: the relay or its local connection.
    void deliver(const QByteArray& bytes, const QUuid& clientID);
    // Protocol frames, pushes and Live Activity requests share this one path.
    void sendToRelay(const QString& frame);
    bool relayHasSocket() const;

    // The phone's connection still exists (the relay's client always does).
    bool clientReachable(const QUuid& clientID) const;
    QString remoteAddress(const QUuid& clientID) const;

    QCoro::Task<void> sendChunk(QUuid toClient, OutputChunk chunk) override;
    void broadcastChunk(OutputChunk chunk, bool skipRelay) override;

private:
    ClientFields clients_;
    LocalWebSocketServer& local_;
    RelayConnection& relay_;
};

template <WireRecord T>
std::optional<QByteArray> Outbox::encodeEnvelope(const QString& type, const T& payload) {
    auto encodedPayload = wireJSONEncoder.encode(payload);
    if (!encodedPayload)
        return std::nullopt;
    WireEnvelope envelope;
    envelope.type = type;
    envelope.id = QUuid::createUuid();
    envelope.ts = Clock::current().now().toMSecsSinceEpoch() / 1000.0;
    envelope.payload = std::move(encodedPayload).value();
    auto encoded = wireJSONEncoder.encode(envelope);
    if (!encoded)
        return std::nullopt;
    return std::move(encoded).value();
}

} // namespace vantle
