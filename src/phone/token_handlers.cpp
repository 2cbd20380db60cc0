#include "phone/token_handlers.h"

#include "link/identity_store.h"
#include "phone/outbox.h"
#include "phone/payload.h"
#include "appinfo/user_defaults.h"
#include "protocol/wire_message_types.h"
#include "protocol/wire_pairing.h"
#include "protocol/wire_phone_requests.h"
#include "services/file_system_watcher.h"

#include <QPointer>

namespace vantle {

TokenHandlers::TokenHandlers(PushFields push, UserDefaults& defaults,
                             std::shared_ptr<SecretStore> secrets, FileSystemWatcher& watcher,
                             Outbox& outbox)
    : push_(push), defaults_(defaults), secrets_(std::move(secrets)), watcher_(watcher),
      outbox_(outbox) {}

QList<PhoneRoute> TokenHandlers::routes() {
    return {
        {QString(WireType::pushToken),
         [this](WireEnvelope e, QUuid id) { return handlePushToken(std::move(e), id); }},
        {QString(WireType::activityToken),
         [this](WireEnvelope e, QUuid) { return handleActivityToken(std::move(e)); }},
        {QString(WireType::pushToStartToken),
         [this](WireEnvelope e, QUuid) { return handlePushToStartToken(std::move(e)); }},
        {QString(WireType::approveFileChange),
         [this](WireEnvelope e, QUuid) { return handleFileChangeAction(std::move(e), true); }},
        {QString(WireType::rejectFileChange),
         [this](WireEnvelope e, QUuid) { return handleFileChangeAction(std::move(e), false); }},
    };
}

QCoro::Task<void> TokenHandlers::handleFileChangeAction(WireEnvelope envelope, bool approve) {
    const auto action = decodePayload<WireFileChangeAction>(envelope);
    if (!action)
        co_return;
    if (approve)
        watcher_.approve(action->changeID);
    else
        watcher_.reject(action->changeID);
}

QCoro::Task<void> TokenHandlers::handlePushToken(WireEnvelope envelope, QUuid clientID) {
    const auto token = decodePayload<WirePushToken>(envelope);
    if (!token)
        co_return;
    push_.pushToken.set(token->token);
    push_.pushEnv.set(token->environment);
    push_.pushTopic.set(token->bundleID);
    defaults_.setString(QStringLiteral("push.token"), token->token);
    defaults_.setString(QStringLiteral("push.env"), token->environment);
    defaults_.setString(QStringLiteral("push.topic"), token->bundleID);

    QPointer<TokenHandlers> self(this);
    // The store outlives this unit while it answers.
    const std::shared_ptr<SecretStore> secrets = secrets_;
    auto reading = IdentityStore::pushKey(*secrets);
    const std::optional<QByteArray> key = co_await reading;
    // No key can be had (the secret store failed): nothing to tell the phone.
    if (!self || !key)
        co_return;
    WirePushKey reply;
    reply.key = QString::fromLatin1(key->toBase64());
    outbox_.send(QString(WireType::pushKey), reply, clientID);
}

QCoro::Task<void> TokenHandlers::handleActivityToken(WireEnvelope envelope) {
    const auto token = decodePayload<WireActivityToken>(envelope);
    if (!token)
        co_return;
    push_.activityPushToken.set(token->token.isEmpty() ? std::nullopt
                                                       : std::optional<QString>(token->token));
    push_.pushEnv.set(token->environment);
    push_.activityTopic.set(token->bundleID);
    // The next Live Activity update sends its counts even when unchanged.
    push_.lastActivityCounts.set(std::nullopt);
    if (push_.activityPushToken())
        push_.pushToStartSent.set(true);
}

QCoro::Task<void> TokenHandlers::handlePushToStartToken(WireEnvelope envelope) {
    const auto token = decodePayload<WirePushToStartToken>(envelope);
    if (!token)
        co_return;
    push_.pushToStartToken.set(token->token.isEmpty() ? std::nullopt
                                                      : std::optional<QString>(token->token));
    push_.pushEnv.set(token->environment);
    push_.activityTopic.set(token->bundleID);
}

} // namespace vantle
