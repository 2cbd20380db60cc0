#include "phone/prompt_answers.h"

#include "discovery/agent_kind_names.h"
#include "discovery/session_registry.h"
#include "phone/find_session.h"
#include "phone/outbox.h"
#include "phone/payload.h"
#include "phone/phone_log.h"
#include "phone/prompt_answer_decision.h"
#include "protocol/wire_message_types.h"
#include "protocol/wire_phone_requests.h"
#include "state/prompt_signature.h"
#include "state/session_engine_state.h"
#include "terminals/input_delivery.h"
#include "terminals/key_texts.h"
#include "terminals/native_sessions_manager.h"

#include <QPointer>

namespace vantle {

namespace {
// The most options a numbered menu is taken to have when the screen shows none.
constexpr qint64 kMaxOptionsUnknown = 9;
} // namespace

PromptAnswers::PromptAnswers(Parts parts, Outbox& outbox)
    : parts_(parts), outbox_(outbox),
      optionSelection_([screen = &parts.screen](
                           AgentSession* session) { return screen->screenLinesForPrompt(session); },
                       // The selection runs as one input of the session's queue: its
                       // presses go straight to the routes.
                       [typist = &parts.input.typist()](
                           QString key, AgentSession* session) -> QCoro::Task<void> {
                           auto pressing = typist->sendNavigationKey(session, std::move(key));
                           co_await pressing;
                       },
                       [typist = &parts.input.typist()](AgentSession* session, QString text) {
                           return typist->sendText(session, std::move(text), false);
                       },
                       [typist = &parts.input.typist()](AgentSession* session,
                                                        QByteArray bytes) -> QCoro::Task<void> {
                           auto writing = typist->sendThroughPTYSession(session, std::move(bytes));
                           co_await writing;
                       },
                       [screen = &parts.screen](const AgentSession& session) {
                           return screen->agentKindName(session);
                       }) {}

QList<PhoneRoute> PromptAnswers::routes() {
    return {{QString(WireType::promptAnswer),
             [this](WireEnvelope e, QUuid) { return handlePromptAnswer(std::move(e)); }}};
}

bool PromptAnswers::isOptionIndexKind(const QString& kindName) {
    return PromptOptionSelection::optionAnswerOf(kindName) != OptionAnswer::byLabel;
}

bool PromptAnswers::stillRegistered(const AgentSession& session) const {
    return isRegistered(parts_.registry, session);
}

QString PromptAnswers::recordPromptAnswer(const AgentSession& session) const {
    const auto* state = parts_.engineStates.find(session.id());
    if (!state)
        return QString();
    // Signed with the actions the phone was sent, as the screen passes sign
    // the prompt they read, so the just-answered rule recognises it.
    if (const auto& cached = state->cmuxPromptCache)
        return promptSignature(promptActions(cached->options));
    if (const auto& pending = state->lastPushPrompt) {
        QStringList actions;
        for (const auto& option : pending->options)
            actions.append(option.action);
        return promptSignature(actions);
    }
    return QString();
}

qint64 PromptAnswers::recordedOptionCount(const AgentSession& session) const {
    const auto* state = parts_.engineStates.find(session.id());
    if (!state)
        return 0;
    if (state->cmuxPromptCache)
        return state->cmuxPromptCache->options.size();
    if (state->lastPushPrompt)
        return state->lastPushPrompt->options.size();
    return 0;
}

qint64 PromptAnswers::clampedOption(const AgentSession& session, qint64 option,
                                    qint64 recordedOptions) const {
    // Never more presses than the prompt has options: the screen's count
    // first, then the prompt last recorded for the session.
    qint64 count = parts_.screen.visibleOptionCount(session);
    if (count == 0)
        count = recordedOptions;
    if (count == 0)
        count = kMaxOptionsUnknown;
    return std::clamp<qint64>(option, 1, count);
}

void PromptAnswers::markAnsweredRunning(const std::shared_ptr<AgentSession>& session,
                                        const QString& signature, bool setsRunning) {
    // A record made now for a removed session would never be erased.
    if (!stillRegistered(*session))
        return;
    const QUuid id = session->id();
    parts_.engineStates.edit(id).justAnswered =
        SessionEngineState::JustAnswered{Clock::current().now(), signature};
    if (!setsRunning)
        return;
    session->setState(SessionState::running);
    parts_.engineStates.edit(id).lastAgentStateKey = QStringLiteral("answered:running");

    WireAgentState state;
    state.sessionID = id;
    state.state = rawValue(SessionState::running);
    state.status = QStringLiteral("Working\u2026");
    state.model = session->resolvedModel();
    state.mode = session->currentMode();
    outbox_.broadcast(state, QString(WireType::agentState));
}

void PromptAnswers::broadcastIdleState(const AgentSession& session) {
    WireAgentState state;
    state.sessionID = session.id();
    state.state = rawValue(SessionState::idle);
    state.model = session.resolvedModel();
    state.mode = session.currentMode();
    outbox_.broadcast(state, QString(WireType::agentState));
}

QCoro::Task<void> PromptAnswers::handlePromptAnswer(WireEnvelope envelope) {
    const auto command = openSessionCommand<WirePromptAnswer>(envelope, parts_.registry, this);
    if (!command)
        co_return;
    const auto& answer = command->request;
    const auto& session = command->session;
    const QUuid id = session->id();

    const QString signature = recordPromptAnswer(*session);
    const qint64 recordedOptions = recordedOptionCount(*session);
    const bool positive =
        answer.action != QLatin1String("deny") && answer.action != QLatin1String("dismiss");
    // The session may be removed while the answer is awaited: edit only a record
    // that still exists.
    const auto drop = [this, id](auto field) {
        parts_.engineStates.editExisting(id, [&](auto& state) { (state.*field).reset(); });
    };
    drop(&SessionEngineState::cmuxPromptCache);
    drop(&SessionEngineState::cmuxPromptDropStreak);
    auto naming = currentAgentKindName(session, parts_.cmuxAgents);
    const QString kindName = co_await naming;
    if (!command->holds())
        co_return;
    const PromptAnswerDecision decision =
        PromptAnswerDecision::parse(answer.action, answer.replyText, isOptionIndexKind(kindName));
    using Kind = PromptAnswerDecision::Kind;

    if (session->isNativeAdapter()) {
        if (decision.kind == Kind::reply) {
            auto handing = parts_.nativeSessions.sendInput(id, decision.text);
            co_await handing;
            co_return;
        }
        QString word = answer.action;
        if (decision.kind == Kind::approve)
            word = QStringLiteral("approved");
        if (decision.kind == Kind::approveForSession)
            word = QStringLiteral("approved_for_session");
        if (decision.kind == Kind::deny)
            word = QStringLiteral("denied");
        auto handing = parts_.nativeSessions.answer(id, word);
        co_await handing;
        co_return;
    }

    drop(&SessionEngineState::hookOverrideExpiry);
    drop(&SessionEngineState::promptRaisedMtime);
    drop(&SessionEngineState::lastAgentStateKey);
    if (decision.kind == Kind::none)
        co_return;

    if (decision.kind == Kind::reply) {
        markAnsweredRunning(session, signature, true);
        auto typing =
            typeWithFallback(*command, decision.text, true, decision.text.toUtf8() + '\r');
        co_await typing;
        co_return;
    }

    auto probing = parts_.screen.probeScreenState(session.get());
    const bool showing = co_await probing;
    if (!command->holds())
        co_return;
    if (!showing) {
        drop(&SessionEngineState::lastAgentStateKey);
        broadcastIdleState(*session);
        co_return;
    }
    markAnsweredRunning(session, signature, positive);

    if (decision.kind == Kind::option) {
        // Its presses and pauses are one input of the session's queue.
        auto selecting = parts_.input.enqueue(
            session.get(),
            [self = QPointer<PromptAnswers>(this),
             index = clampedOption(*session, decision.option, recordedOptions)](
                const InputDelivery::Typist&, InputDelivery::Session s) -> QCoro::Task<bool> {
                if (!self)
                    co_return false;
                auto choosing = self->optionSelection_.selectPromptOption(s.data(), index);
                co_await choosing;
                co_return true;
            });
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
    auto typing = typeWithFallback(*command, keys, false, keys.toUtf8());
    co_await typing;
}

QCoro::Task<bool> PromptAnswers::typeWithFallback(const SessionCommand<WirePromptAnswer>& command,
                                                  QString text, bool submit, QByteArray fallback) {
    return parts_.input.enqueueWithFallback(
        command.session.get(),
        [text, submit](const InputDelivery::Typist& typist, InputDelivery::Session s) {
            return typist.sendText(s, text, submit);
        },
        std::move(fallback), [command] { return command.holds(); });
}

} // namespace vantle
