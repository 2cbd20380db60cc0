#include "phone/session_commands.h"

#include "discovery/agent_kind.h"
#include "discovery/agent_kind_names.h"
#include "discovery/session_registry.h"
#include "phone/find_session.h"
#include "phone/payload.h"
#include "phone/phone_log.h"
#include "phone/phone_snapshot.h"
#include "protocol/wire_message_types.h"
#include "protocol/wire_phone_requests.h"
#include "state/session_engine_state.h"
#include "systemtext/strict_utf8.h"
#include "terminals/input_delivery.h"
#include "terminals/key_texts.h"
#include "terminals/native_sessions_manager.h"
#include "terminals/screen_limits.h"
#include "terminals/terminal_manager.h"


namespace vantle {

namespace {

constexpr QByteArrayView kByteOrderMark("\xEF\xBB\xBF");

// Text the chain may type as is: valid UTF-8, not empty, no C0 control. A
// byte order mark at the start is typed as sent (the decoder drops it).
std::optional<QString> plainText(const QByteArray& data) {
    QString text = SystemText::strictUtf8(data);
    const bool marked = data.startsWith(kByteOrderMark);
    if (text.isEmpty() && !(marked && data.size() == kByteOrderMark.size()))
        return std::nullopt; // empty, or not UTF-8
    if (marked)
        text.prepend(QChar(0xFEFF));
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

SessionCommands::SessionCommands(Parts parts, PhoneSnapshot& snapshot)
    : parts_(parts), snapshot_(snapshot) {}

SessionCommands::~SessionCommands() {
    ending_.cancel();
}

QList<PhoneRoute> SessionCommands::routes() {
    return {
        {QString(WireType::sendInput),
         [this](WireEnvelope e, QUuid) { return handleSendInput(std::move(e)); }},
        {QString(WireType::sendPrompt),
         [this](WireEnvelope e, QUuid) { return handleSendPrompt(std::move(e)); }},
        {QString(WireType::setMode),
         [this](WireEnvelope e, QUuid) { return handleSetMode(std::move(e)); }},
        {QString(WireType::setModel),
         [this](WireEnvelope e, QUuid) { return handleSetModel(std::move(e)); }},
        {QString(WireType::setTitle),
         [this](WireEnvelope e, QUuid) { return handleSetTitle(std::move(e)); }},
        {QString(WireType::terminalResize),
         [this](WireEnvelope e, QUuid) { return handleTerminalResize(std::move(e)); }},
        {QString(WireType::killSession),
         [this](WireEnvelope e, QUuid) { return handleKillSession(std::move(e)); }},
    };
}

QCoro::Task<void> SessionCommands::handleSendInput(WireEnvelope envelope) {
    const auto command = openSessionCommand<WireSendInput>(envelope, parts_.registry, this);
    if (!command)
        co_return;
    const QByteArray data = command->request.data;
    const std::optional<QString> text = plainText(data);
    using Typist = InputDelivery::Typist;
    auto typing = parts_.input.enqueueWithFallback(
        command->session.get(),
        [data, text](const Typist& typist, InputDelivery::Session s) {
            return text ? typist.sendText(s, *text, false) : typist.sendRaw(s, data);
        },
        // A session removed meanwhile gets no terminal of its own again.
        data, [command = *command] { return command.holds(); });
    co_await typing;
}

QCoro::Task<void> SessionCommands::handleSendPrompt(WireEnvelope envelope) {
    const auto command = openSessionCommand<WireSendPrompt>(envelope, parts_.registry, this);
    if (!command)
        co_return;
    const auto& prompt = command->request;
    const auto& session = command->session;
    if (session->isNativeAdapter()) {
        auto handing = parts_.nativeSessions.sendInput(session->id(), prompt.text);
        co_await handing;
        co_return;
    }
    auto typing = parts_.input.enqueueWithFallback(
        session.get(),
        [text = prompt.text](const InputDelivery::Typist& typist, InputDelivery::Session s) {
            return typist.sendText(s, text, true);
        },
        prompt.text.toUtf8() + '\r', [command = *command] { return command.holds(); });
    co_await typing;
}

QCoro::Task<void> SessionCommands::handleSetModel(WireEnvelope envelope) {
    const auto command = openSessionCommand<WireSetModel>(envelope, parts_.registry, this);
    if (!command)
        co_return;
    const auto& request = command->request;
    const auto& session = command->session;
    auto naming = currentAgentKindName(session, parts_.cmuxAgents);
    const QString kindName = co_await naming;
    if (!command->holds())
        co_return;
    const AgentKindRow* row = agentKindRow(agentKindFromRaw(kindName));
    QString text;
    switch (row ? row->modelCommand : ModelCommand::named) {
    case ModelCommand::named: text = QStringLiteral("/model ") + request.model; break;
    case ModelCommand::ownPicker: text = QStringLiteral("/models"); break;
    }
    auto typing = parts_.input.submitLine(text, session.get());
    co_await typing;
}

QCoro::Task<void> SessionCommands::handleSetTitle(WireEnvelope envelope) {
    const auto command = openSessionCommand<WireSetTitle>(envelope, parts_.registry, this);
    if (!command)
        co_return;
    const auto& request = command->request;
    const auto& session = command->session;
    const QString title = request.title.trimmed();
    if (title.isEmpty()) {
        // Discovery resolves a title again at its next chance.
        session->setResolvedTitle(std::nullopt);
        session->setTitleResolved(false);
        session->setLastTitleResolveAt(AgentSession::distantPast());
    } else {
        session->setResolvedTitle(title);
        session->setTitleResolved(true);
    }
    parts_.engineStates.editExisting(session->id(),
                                     [](auto& state) { state.lastAgentStateKey.reset(); });
    snapshot_.broadcastSessionList();
}

QCoro::Task<void> SessionCommands::handleTerminalResize(WireEnvelope envelope) {
    const auto request = decodePayload<WireTerminalResize>(envelope);
    if (!request)
        co_return;
    // A window size holds 16-bit values; anything else is not a size.
    constexpr qint64 kMaxCells = 65535;
    if (request->cols < 1 || request->rows < 1 || request->cols > kMaxCells ||
        request->rows > kMaxCells) {
        qCDebug(lcPhone) << "dropped a terminal size out of range";
        co_return;
    }
    PTYSession* pty = parts_.terminals.session(request->sessionID);
    if (!pty)
        co_return;
    // Past any display the size is the largest screen's.
    auto resizing = pty->resize(screen_limits::clampCols(request->cols),
                                screen_limits::clampRows(request->rows));
    co_await resizing;
}

QCoro::Task<void> SessionCommands::handleSetMode(WireEnvelope envelope) {
    const auto command = openSessionCommand<WireSetMode>(envelope, parts_.registry, this);
    if (!command)
        co_return;
    const auto& request = command->request;
    const auto& session = command->session;
    auto naming = currentAgentKindName(session, parts_.cmuxAgents);
    const AgentKind kind = agentKindFromRaw(co_await naming);
    if (!command->holds())
        co_return;
    const AgentKindRow* row = agentKindRow(kind);
    switch (row ? row->modeSwitch : ModeSwitch::none) {
    case ModeSwitch::shiftTabCycle: {
        const int presses =
            ((modePosition(request.target) - modePosition(session->currentMode())) % 3 + 3) % 3;
        if (presses == 0)
            co_return;
        // The presses and their pauses are one input: nothing typed meanwhile
        // lands between them.
        auto pressing = parts_.input.enqueue(
            session.get(),
            [presses, ending = ending_,
             command = *command](const InputDelivery::Typist& typist,
                                 InputDelivery::Session s) -> QCoro::Task<bool> {
                for (int i = 0; i < presses; ++i) {
                    auto press = typist.sendKey(s, KeyTexts::shiftTab);
                    co_await press;
                    if (!command.holds())
                        co_return false;
                    // The agent redraws its mode line before it takes the next press.
                    auto settling = Clock::current().sleep(kModePressGap, ending);
                    if (!co_await settling || !command.holds())
                        co_return false;
                }
                co_return true;
            });
        co_await pressing;
        co_return;
    }
    case ModeSwitch::tabToggle: {
        if (session->currentMode() == request.target)
            co_return;
        auto pressing = parts_.input.sendKey(KeyTexts::tab, session.get());
        co_await pressing;
        co_return;
    }
    case ModeSwitch::approvalsCommand: {
        auto typing = parts_.input.submitLine(QStringLiteral("/approvals"), session.get());
        co_await typing;
        co_return;
    }
    case ModeSwitch::none:
        qCDebug(lcPhone) << "no mode switch for a session of kind" << rawValue(kind);
        co_return;
    }
}

} // namespace vantle
