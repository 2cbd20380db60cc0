// The phone's commands that type into a session's terminal, and its output.
#include "app/agent_core.h"

#include "discovery/agent_kind_names.h"
#include "protocol/wire_phone_requests.h"
#include "terminals/key_texts.h"
#include "terminals/terminal_manager.h"

#include <QStringDecoder>

namespace vantle {

namespace {

// Text the chain may type as is: valid UTF-8, not empty, no C0 control.
std::optional<QString> plainText(const QByteArray& data) {
    if (data.isEmpty())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;
    for (const QChar c : text)
        if (c.unicode() < 0x20)
            return std::nullopt;
    return text;
}

// The position of a mode in the back-tab cycle.
int modePosition(const std::optional<QString>& mode) {
    if (mode == QStringLiteral("Auto-accept"))
        return 1;
    if (mode == QStringLiteral("Plan"))
        return 2;
    return 0;
}

} // namespace

QCoro::Task<bool> AgentCore::enqueueInput(AgentSession* session, QString text, bool submit) {
    return inputDelivery_->enqueueInput(session, std::move(text), submit);
}

QCoro::Task<bool> AgentCore::submitLine(QString text, AgentSession* session) {
    return inputDelivery_->submitLine(std::move(text), session);
}

QCoro::Task<bool> AgentCore::sendRaw(QByteArray bytes, AgentSession* session) {
    return inputDelivery_->sendRaw(std::move(bytes), session);
}

QCoro::Task<bool> AgentCore::sendKey(QString key, AgentSession* session) {
    return inputDelivery_->sendKey(std::move(key), session);
}

QCoro::Task<bool> AgentCore::sendThroughTerminal(AgentSession* session, QByteArray bytes) {
    return inputDelivery_->sendThroughPTYSession(QPointer<AgentSession>(session), std::move(bytes));
}

QCoro::Task<void> AgentCore::handleSendInput(WireEnvelope envelope) {
    const auto input = wireJSONDecoder.decode<WireSendInput>(envelope.payload);
    if (!input)
        co_return;
    const auto session = findSession(input->sessionID);
    if (!session)
        co_return;
    bool delivered = false;
    if (const auto text = plainText(input->data)) {
        auto typing = enqueueInput(session.get(), *text, false);
        delivered = co_await typing;
    } else {
        auto writing = sendRaw(input->data, session.get());
        delivered = co_await writing;
    }
    if (delivered)
        co_return;
    auto fallback = sendThroughTerminal(session.get(), input->data);
    co_await fallback;
}

QCoro::Task<void> AgentCore::handleSendPrompt(WireEnvelope envelope) {
    const auto prompt = wireJSONDecoder.decode<WireSendPrompt>(envelope.payload);
    if (!prompt)
        co_return;
    const auto session = findSession(prompt->sessionID, prompt->stableKey);
    if (!session)
        co_return;
    if (session->isNativeAdapter()) {
        auto handing = nativeSessions_->sendInput(session->id(), prompt->text);
        co_await handing;
        co_return;
    }
    auto typing = enqueueInput(session.get(), prompt->text, true);
    if (co_await typing)
        co_return;
    auto fallback = sendThroughTerminal(session.get(), prompt->text.toUtf8() + '\r');
    co_await fallback;
}

QCoro::Task<void> AgentCore::handleSetModel(WireEnvelope envelope) {
    const auto request = wireJSONDecoder.decode<WireSetModel>(envelope.payload);
    if (!request)
        co_return;
    const auto session = findSession(request->sessionID);
    if (!session)
        co_return;
    // OpenCode picks models from its own list; a name would not be understood.
    const QString text = agentKindName(*session) == QLatin1String("openCode")
                             ? QStringLiteral("/models")
                             : QStringLiteral("/model ") + request->model;
    auto typing = submitLine(text, session.get());
    co_await typing;
}

QCoro::Task<void> AgentCore::handleSetTitle(WireEnvelope envelope) {
    const auto request = wireJSONDecoder.decode<WireSetTitle>(envelope.payload);
    if (!request)
        co_return;
    const auto session = findSession(request->sessionID);
    if (!session)
        co_return;
    const QString title = request->title.trimmed();
    if (title.isEmpty()) {
        // Discovery resolves a title again at its next chance.
        session->setResolvedTitle(std::nullopt);
        session->setTitleResolved(false);
        session->setLastTitleResolveAt(AgentSession::distantPast());
    } else {
        session->setResolvedTitle(title);
        session->setTitleResolved(true);
    }
    engineStates_.editExisting(session->id(), [](auto& state) { state.lastAgentStateKey.reset(); });
    auto listing = broadcastSessionList();
    co_await listing;
}

QCoro::Task<void> AgentCore::handleTerminalResize(WireEnvelope envelope) {
    const auto request = wireJSONDecoder.decode<WireTerminalResize>(envelope.payload);
    if (!request)
        co_return;
    // A window size holds 16-bit values; anything else is not a size.
    constexpr qint64 kMaxCells = 65535;
    if (request->cols < 1 || request->rows < 1 || request->cols > kMaxCells ||
        request->rows > kMaxCells)
        co_return;
    PTYSession* pty = terminalManager_->session(request->sessionID);
    if (!pty)
        co_return;
    auto resizing = pty->resize(int(request->cols), int(request->rows));
    co_await resizing;
}

QCoro::Task<void> AgentCore::handleSetMode(WireEnvelope envelope) {
    const auto request = wireJSONDecoder.decode<WireSetMode>(envelope.payload);
    if (!request)
        co_return;
    const auto session = findSession(request->sessionID);
    if (!session)
        co_return;
    QPointer<AgentCore> self(this);
    const QString kind = agentKindName(*session);
    if (kind == QLatin1String("claudeCode")) {
        const int presses =
            ((modePosition(request->target) - modePosition(session->currentMode())) % 3 + 3) % 3;
        for (int i = 0; i < presses; ++i) {
            auto pressing = sendKey(KeyTexts::shiftTab, session.get());
            co_await pressing;
            if (!self)
                co_return;
            // The agent redraws its mode line before it takes the next press.
            auto settling = Clock::current().sleep(kModePressGap);
            if (!co_await settling || !self)
                co_return;
        }
    } else if (kind == QLatin1String("openCode")) {
        if (session->currentMode() == request->target)
            co_return;
        auto pressing = sendKey(KeyTexts::tab, session.get());
        co_await pressing;
    } else if (kind == QLatin1String("codex")) {
        auto typing = submitLine(QStringLiteral("/approvals"), session.get());
        co_await typing;
    }
}

QCoro::Task<void> AgentCore::handleHistoryRequest(WireEnvelope envelope, QUuid clientID) {
    const auto request = wireJSONDecoder.decode<WireHistoryRequest>(envelope.payload);
    if (!request)
        co_return;
    auto replaying =
        outputForwarding_->handleHistoryRequest({request->sessionID, request->maxLines}, clientID);
    co_await replaying;
}

namespace {
WireOutputChunk wireChunk(const OutputChunk& chunk) {
    WireOutputChunk wire;
    wire.sessionID = chunk.sessionID;
    wire.sequence = chunk.sequence;
    wire.data = chunk.data;
    wire.stream = OutputChunk::rawValue(chunk.stream);
    wire.ts = chunk.timestamp.toMSecsSinceEpoch() / 1000.0;
    return wire;
}
} // namespace

QCoro::Task<void> AgentCore::sendChunk(QUuid toClient, OutputChunk chunk) {
    auto encoded = encodeEnvelope(QString(WireType::outputChunk), wireChunk(chunk));
    if (!encoded)
        co_return;
    auto sending = sendEnvelope(std::move(*encoded), toClient);
    co_await sending;
}

void AgentCore::broadcastChunk(OutputChunk chunk, bool skipRelay) {
    broadcast(wireChunk(chunk), QString(WireType::outputChunk), skipRelay);
}

} // namespace vantle
