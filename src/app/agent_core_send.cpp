#include "app/agent_core.h"

#include <QStringDecoder>

namespace vantle {

std::optional<QByteArray> AgentCore::sealForClient(const QByteArray& envelope,
                                                   const QUuid& clientID) {
    const auto key = sessionKeys().constFind(clientID);
    if (key == sessionKeys().cend())
        return envelope;
    auto box = IdentityStore::encrypt(envelope, keyBytes(*key));
    if (!box)
        return std::nullopt;
    WireEncrypted sealed;
    sealed.ct = std::move(*box);
    return encodeEnvelope(QString(WireType::enc), sealed);
}

void AgentCore::deliver(const QByteArray& bytes, const QUuid& clientID) {
    if (clientID != relayClientID_) {
        localServer_->send(bytes, clientID);
        return;
    }
    if (!relayConnection_->hasSocket())
        return;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return;
    sendToRelay(text);
}

void AgentCore::sendToRelay(const QString& frame) {
    // Protocol frames, pushes and Live Activity requests share this one path:
    // they reach the socket current at the call in the order they were made.
    relayConnection_->send(frame);
}

QCoro::Task<void> AgentCore::sendEnvelope(QByteArray envelope, QUuid clientID) {
    const auto sealed = sealForClient(envelope, clientID);
    if (sealed)
        deliver(*sealed, clientID);
    co_return;
}

QCoro::Task<void> AgentCore::sendEncoded(std::optional<QByteArray> envelope, QUuid to) {
    if (!envelope)
        co_return;
    auto sending = sendEnvelope(std::move(*envelope), to);
    co_await sending;
}

bool AgentCore::clientReachable(const QUuid& clientID) const {
    return clientID == relayClientID_ || localServer_->hasConnection(clientID);
}

QString AgentCore::remoteAddress(const QUuid& clientID) const {
    // Every phone behind the relay shares one address.
    if (clientID == relayClientID_)
        return QStringLiteral("relay");
    return localServer_->peerAddress(clientID);
}

} // namespace vantle
