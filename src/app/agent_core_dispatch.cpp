#include "app/agent_core.h"

#include "protocol/wire_message_types.h"
#include "protocol/wire_pairing.h"
#include "protocol/wire_phone_requests.h"

#include <array>

namespace vantle {

void AgentCore::onLocalMessage(const QByteArray& bytes, const QUuid& clientID) {
    // Each message gets its own task, started in arrival order.
    QPointer<AgentCore> self(this);
    post([self, bytes, clientID] {
        if (self)
            self->handleMessage(bytes, clientID, true);
    });
}

QCoro::Task<void> AgentCore::handleMessage(QByteArray bytes, QUuid clientID, bool outer) {
    auto envelope = wireJSONDecoder.decode<WireEnvelope>(bytes);
    if (!envelope)
        co_return;

    if (envelope->type == WireType::enc) {
        const auto encrypted = wireJSONDecoder.decode<WireEncrypted>(envelope->payload);
        if (!encrypted)
            co_return;
        const auto key = sessionKeys().constFind(clientID);
        if (key == sessionKeys().cend())
            co_return;
        auto opened = IdentityStore::decrypt(encrypted->ct, keyBytes(*key));
        if (!opened)
            co_return;
        auto inner = handleMessage(std::move(*opened), clientID, false);
        co_await inner;
        co_return;
    }

    // Once a phone holds a session key, everything it sends must come sealed.
    if (outer && sessionKeys().contains(clientID))
        co_return;
    if (envelope->type == WireType::handshake) {
        auto handling = handleHandshake(std::move(envelope).value(), clientID);
        co_await handling;
        co_return;
    }
    if (!authenticatedClients().contains(clientID))
        co_return;
    auto routing = route(std::move(envelope).value(), clientID);
    co_await routing;
}

QCoro::Task<void> AgentCore::route(WireEnvelope envelope, QUuid clientID) {
    using Handler = QCoro::Task<void> (*)(AgentCore&, WireEnvelope, QUuid);
    struct Route {
        QLatin1StringView type;
        Handler handler;
    };
    static const std::array<Route, 21> routes{{
        {WireType::sessionListReq,
         [](AgentCore& c, WireEnvelope, QUuid id) { return c.handleSessionListRequest(id); }},
        {WireType::sendInput,
         [](AgentCore& c, WireEnvelope e, QUuid) { return c.handleSendInput(std::move(e)); }},
        {WireType::sendPrompt,
         [](AgentCore& c, WireEnvelope e, QUuid) { return c.handleSendPrompt(std::move(e)); }},
        {WireType::setMode,
         [](AgentCore& c, WireEnvelope e, QUuid) { return c.handleSetMode(std::move(e)); }},
        {WireType::setModel,
         [](AgentCore& c, WireEnvelope e, QUuid) { return c.handleSetModel(std::move(e)); }},
        {WireType::setTitle,
         [](AgentCore& c, WireEnvelope e, QUuid) { return c.handleSetTitle(std::move(e)); }},
        {WireType::terminalResize,
         [](AgentCore& c, WireEnvelope e, QUuid) { return c.handleTerminalResize(std::move(e)); }},
        {WireType::approveFileChange,
         [](AgentCore& c, WireEnvelope e, QUuid) -> QCoro::Task<void> {
             c.handleFileChangeAction(e, true);
             co_return;
         }},
        {WireType::rejectFileChange,
         [](AgentCore& c, WireEnvelope e, QUuid) -> QCoro::Task<void> {
             c.handleFileChangeAction(e, false);
             co_return;
         }},
        {WireType::metricsSubscribe,
         [](AgentCore& c, WireEnvelope, QUuid id) { return c.handleMetricsSubscribe(id); }},
        {WireType::historyRequest,
         [](AgentCore& c, WireEnvelope e, QUuid id) {
             return c.handleHistoryRequest(std::move(e), id);
         }},
        {WireType::chatRequest, [](AgentCore& c, WireEnvelope e,
                                   QUuid id) { return c.handleChatRequest(std::move(e), id); }},
        {WireType::searchRequest, [](AgentCore& c, WireEnvelope e,
                                     QUuid id) { return c.handleSearchRequest(std::move(e), id); }},
        {WireType::promptAnswer,
         [](AgentCore& c, WireEnvelope e, QUuid) { return c.handlePromptAnswer(std::move(e)); }},
        {WireType::killSession,
         [](AgentCore& c, WireEnvelope e, QUuid) { return c.handleKillSession(std::move(e)); }},
        {WireType::ardentaSet,
         [](AgentCore& c, WireEnvelope e, QUuid) { return c.handleArdentaCommand(std::move(e)); }},
        {WireType::pushToken, [](AgentCore& c, WireEnvelope e,
                                 QUuid id) { return c.handlePushToken(std::move(e), id); }},
        {WireType::activityToken,
         [](AgentCore& c, WireEnvelope e, QUuid) -> QCoro::Task<void> {
             c.handleActivityToken(e);
             co_return;
         }},
        {WireType::pushToStartToken,
         [](AgentCore& c, WireEnvelope e, QUuid) -> QCoro::Task<void> {
             c.handlePushToStartToken(e);
             co_return;
         }},
        // The transport stamped the connection as seen; nothing else to do.
        {WireType::heartbeat,
         [](AgentCore&, WireEnvelope, QUuid) -> QCoro::Task<void> { co_return; }},
        {WireType::slashCommandsReq,
         [](AgentCore& c, WireEnvelope e, QUuid id) {
             return c.handleSlashCommandsRequest(std::move(e), id);
         }},
    }};
    for (const Route& entry : routes) {
        if (envelope.type != entry.type)
            continue;
        auto handling = entry.handler(*this, std::move(envelope), clientID);
        co_await handling;
        co_return;
    }
}

QCoro::Task<void> AgentCore::handleSessionListRequest(QUuid clientID) {
    QPointer<AgentCore> self(this);
    auto rescan = sessionRegistry_->refresh();
    co_await rescan;
    if (!self)
        co_return;
    auto snapshot = sendSnapshot(clientID);
    co_await snapshot;
}

QCoro::Task<void> AgentCore::handleMetricsSubscribe(QUuid clientID) {
    return sendFreshMetrics(clientID);
}

QCoro::Task<void> AgentCore::sendFreshMetrics(QUuid clientID) {
    QPointer<AgentCore> self(this);
    auto sampling = systemMonitor_->sampleNow();
    const AgentSystemMetrics sample = co_await sampling;
    if (!self)
        co_return;
    auto sending = send(QString(WireType::systemMetrics), wireMetrics(sample), clientID);
    co_await sending;
}

void AgentCore::handleFileChangeAction(const WireEnvelope& envelope, bool approve) {
    const auto action = wireJSONDecoder.decode<WireFileChangeAction>(envelope.payload);
    if (!action)
        return;
    if (approve)
        fileSystemWatcher_->approve(action->changeID);
    else
        fileSystemWatcher_->reject(action->changeID);
}

QCoro::Task<void> AgentCore::handlePushToken(WireEnvelope envelope, QUuid clientID) {
    const auto token = wireJSONDecoder.decode<WirePushToken>(envelope.payload);
    if (!token)
        co_return;
    pushToken.set(token->token);
    pushEnv.set(token->environment);
    pushTopic.set(token->bundleID);
    defaults_->setString(QStringLiteral("push.token"), token->token);
    defaults_->setString(QStringLiteral("push.env"), token->environment);
    defaults_->setString(QStringLiteral("push.topic"), token->bundleID);

    QPointer<AgentCore> self(this);
    // The store outlives the core while it answers.
    const std::shared_ptr<SecretStore> secrets = secrets_;
    auto reading = IdentityStore::pushKey(*secrets);
    const std::optional<QByteArray> key = co_await reading;
    // No key can be had (the secret store failed): nothing to tell the phone.
    if (!self || !key)
        co_return;
    WirePushKey reply;
    reply.key = QString::fromLatin1(key->toBase64());
    auto sending = send(QString(WireType::pushKey), reply, clientID);
    co_await sending;
}

void AgentCore::handleActivityToken(const WireEnvelope& envelope) {
    const auto token = wireJSONDecoder.decode<WireActivityToken>(envelope.payload);
    if (!token)
        return;
    activityPushToken.set(token->token.isEmpty() ? std::nullopt
                                                 : std::optional<QString>(token->token));
    pushEnv.set(token->environment);
    activityTopic.set(token->bundleID);
    // The next Live Activity update sends its counts even when unchanged.
    lastActivityCounts.set(std::nullopt);
    if (activityPushToken())
        pushToStartSent.set(true);
}

void AgentCore::handlePushToStartToken(const WireEnvelope& envelope) {
    const auto token = wireJSONDecoder.decode<WirePushToStartToken>(envelope.payload);
    if (!token)
        return;
    pushToStartToken.set(token->token.isEmpty() ? std::nullopt
                                                : std::optional<QString>(token->token));
    pushEnv.set(token->environment);
    activityTopic.set(token->bundleID);
}

} // namespace vantle
