// The phone's answers to an agent's prompts.
#include "app/agent_core.h"

#include "app/prompt_answer_decision.h"
#include "discovery/agent_kind_names.h"
#include "protocol/wire_phone_requests.h"
#include "state/prompt_signature.h"
#include "terminals/key_texts.h"
#include "terminals/terminal_manager.h"

#include <QRegularExpression>

#include <span>

namespace vantle {

namespace {

// How long a freshly attached terminal is given to draw its screen.
constexpr Duration kAttachSettle{350};
// The most options a numbered menu is taken to have when the screen shows none.
constexpr qint64 kMaxOptionsUnknown = 9;

AgentScreenState classify(const QStringList& lines, const QString& kindName) {
    return AgentScreenState::parse(std::span<const QString>(lines.constData(), lines.size()),
                                   kindName);
}

} // namespace

bool AgentCore::isOptionIndexKind(const QString& kindName) {
    return PromptOptionSelection::optionIndexAgentKinds().contains(kindName);
}

QString AgentCore::recordPromptAnswer(const AgentSession& session) const {
    QStringList actions;
    const auto* state = engineStates_.find(session.id());
    if (!state)
        return QString();
    if (const auto& cached = state->cmuxPromptCache) {
        for (const auto& option : cached->options)
            actions.append(option.send);
        return promptSignature(actions);
    }
    if (const auto& pending = state->lastPushPrompt) {
        for (const auto& option : pending->options)
            actions.append(option.action);
        return promptSignature(actions);
    }
    return QString();
}

QCoro::Task<QStringList> AgentCore::readScreenLines(AgentSession* session, bool settle) {
    QPointer<AgentCore> self(this);
    const QUuid id = session->id();
    if (PTYSession* pty = terminalManager_->session(id)) {
        QStringList lines = pty->screen().rowTexts();
        if (!lines.join(QString()).trimmed().isEmpty())
            co_return lines;
    }
    auto attaching =
        terminalManager_->ensureSession(*session, outputForwarding_->outputForwarder());
    co_await attaching;
    if (!self)
        co_return {};
    if (settle) {
        auto settling = Clock::current().sleep(kAttachSettle);
        co_await settling;
        if (!self)
            co_return {};
    }
    PTYSession* pty = terminalManager_->session(id);
    if (!pty)
        co_return {};
    co_return pty->screen().rowTexts();
}

QCoro::Task<std::optional<QStringList>> AgentCore::screenLinesForPrompt(AgentSession* session) {
    QPointer<AgentSession> weak(session);
    QPointer<AgentCore> self(this);
    auto reading = screenReader_->readScreen(*session);
    std::optional<QStringList> lines = co_await reading;
    if (lines && !lines->isEmpty())
        co_return lines;
    if (!weak || !self)
        co_return std::nullopt;
    auto headless = readScreenLines(weak.data(), false);
    const QStringList rows = co_await headless;
    if (rows.join(QString()).trimmed().isEmpty())
        co_return std::nullopt;
    co_return rows;
}

QCoro::Task<bool> AgentCore::probeScreenState(AgentSession* session) {
    QPointer<AgentSession> weak(session);
    QPointer<AgentCore> self(this);
    auto asking = screenReader_->readScreen(*session);
    std::optional<QStringList> read = co_await asking;
    QStringList lines = read.value_or(QStringList());
    if (lines.isEmpty() && weak && self) {
        auto reading = readScreenLines(weak.data(), true);
        lines = co_await reading;
    }
    if (!weak || lines.join(QString()).trimmed().isEmpty())
        co_return false;
    co_return classify(lines, agentKindName(*weak)).kind == AgentScreenState::Kind::needsInput;
}

QCoro::Task<std::optional<qint64>> AgentCore::highlightedOptionNumber(AgentSession* session) {
    return optionSelection_->highlightedOptionNumber(session);
}

QCoro::Task<void> AgentCore::selectPromptOption(AgentSession* session, qint64 index) {
    return optionSelection_->selectPromptOption(session, index);
}

QCoro::Task<void> AgentCore::broadcastIdleState(AgentSession* session) {
    WireAgentState state;
    state.sessionID = session->id();
    state.state = rawValue(SessionState::idle);
    state.model = session->resolvedModel();
    state.mode = session->currentMode();
    auto sending = broadcast(state, QString(WireType::agentState));
    co_await sending;
}

QCoro::Task<void> AgentCore::handlePromptAnswer(WireEnvelope envelope) {
    const auto answer = wireJSONDecoder.decode<WirePromptAnswer>(envelope.payload);
    if (!answer)
        co_return;
    const auto session = findSession(answer->sessionID, answer->stableKey);
    if (!session)
        co_return;
    QPointer<AgentCore> self(this);
    const QUuid id = session->id();

    const QString signature = recordPromptAnswer(*session);
    const qint64 recordedOptions = recordedOptionCount(*session);
    const bool positive =
        answer->action != QLatin1String("deny") && answer->action != QLatin1String("dismiss");
    // The session may be removed while the answer is awaited: edit only a record
    // that still exists.
    const auto drop = [&](auto field) {
        engineStates_.editExisting(id, [&](auto& state) { (state.*field).reset(); });
    };
    drop(&SessionEngineState::cmuxPromptCache);
    drop(&SessionEngineState::cmuxPromptDropStreak);
    const QString kindName = agentKindName(*session);
    const PromptAnswerDecision decision =
        PromptAnswerDecision::parse(answer->action, answer->replyText, isOptionIndexKind(kindName));
    using Kind = PromptAnswerDecision::Kind;

    if (session->isNativeAdapter()) {
        if (decision.kind == Kind::reply) {
            auto handing = nativeSessions_->sendInput(id, decision.text);
            co_await handing;
            co_return;
        }
        QString word = answer->action;
        if (decision.kind == Kind::approve)
            word = QStringLiteral("approved");
        if (decision.kind == Kind::approveForSession)
            word = QStringLiteral("approved_for_session");
        if (decision.kind == Kind::deny)
            word = QStringLiteral("denied");
        auto handing = nativeSessions_->answer(id, word);
        co_await handing;
        co_return;
    }

    drop(&SessionEngineState::hookOverrideExpiry);
    drop(&SessionEngineState::promptRaisedMtime);
    drop(&SessionEngineState::lastAgentStateKey);
    if (decision.kind == Kind::none)
        co_return;

    if (decision.kind == Kind::reply) {
        auto marking = markAnsweredRunning(session.get(), signature, true);
        co_await marking;
        if (!self)
            co_return;
        auto typing = enqueueInput(session.get(), decision.text, true);
        if (co_await typing || !self)
            co_return;
        auto fallback = sendThroughTerminal(session.get(), decision.text.toUtf8() + '\r');
        co_await fallback;
        co_return;
    }

    auto probing = probeScreenState(session.get());
    const bool showing = co_await probing;
    if (!self)
        co_return;
    if (!showing) {
        drop(&SessionEngineState::lastAgentStateKey);
        auto idling = broadcastIdleState(session.get());
        co_await idling;
        co_return;
    }
    auto marking = markAnsweredRunning(session.get(), signature, positive);
    co_await marking;
    if (!self)
        co_return;

    if (decision.kind == Kind::option) {
        auto selecting = selectPromptOption(
            session.get(), clampedOption(*session, decision.option, recordedOptions));
        co_await selecting;
        co_return;
    }
    QString keys;
    switch (decision.kind) {
    case Kind::other: keys = decision.text + QLatin1Char('\n'); break;
    case Kind::approve:
    case Kind::approveForSession: keys = QStringLiteral("1\n"); break;
    case Kind::deny: keys = KeyTexts::escape; break;
    default: co_return;
    }
    auto typing = enqueueInput(session.get(), keys, false);
    if (co_await typing || !self)
        co_return;
    auto fallback = sendThroughTerminal(session.get(), keys.toUtf8());
    co_await fallback;
}

qint64 AgentCore::recordedOptionCount(const AgentSession& session) const {
    const auto* state = engineStates_.find(session.id());
    if (!state)
        return 0;
    if (state->cmuxPromptCache)
        return state->cmuxPromptCache->options.size();
    if (state->lastPushPrompt)
        return state->lastPushPrompt->options.size();
    return 0;
}

qint64 AgentCore::clampedOption(const AgentSession& session, qint64 option,
                                qint64 recordedOptions) const {
    // Never more presses than the prompt has options: the screen's count
    // first, then the prompt last recorded for the session.
    qint64 count = 0;
    if (PTYSession* pty = terminalManager_->session(session.id())) {
        const QStringList lines = pty->screen().rowTexts();
        count = classify(lines, agentKindName(session)).options.size();
    }
    if (count == 0)
        count = recordedOptions;
    if (count == 0)
        count = kMaxOptionsUnknown;
    return std::clamp<qint64>(option, 1, count);
}

} // namespace vantle
