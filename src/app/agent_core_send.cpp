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
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return;
    // Each frame goes out from a task of its own, started in call order, so
    // the relay sees the frames in the order they were sent.
    QPointer<AgentCore> self(this);
    post([self, text = std::move(text)] {
        if (self)
            self->relayConnection_->send(text);
    });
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
