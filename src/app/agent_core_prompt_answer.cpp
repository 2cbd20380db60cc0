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

constexpr Duration kArrowStep{40};
constexpr Duration kResetStep{25};
constexpr int kResetPresses = 12;
constexpr Duration kSettle{60};
// How long a freshly attached terminal is given to draw its screen.
constexpr Duration kAttachSettle{350};
// The most options a numbered menu is taken to have when the screen shows none.
constexpr qint64 kMaxOptionsUnknown = 9;

const QString kCursorGlyphs = QStringLiteral("\u276F\u203A\u25B6\u25CF\u25C9\u2192");

bool typesOptionNumber(const QString& kindName) {
    return kindName == QLatin1String("claudeCode") || kindName == QLatin1String("cmux");
}

AgentScreenState classify(const QStringList& lines, const QString& kindName) {
    return AgentScreenState::parse(std::span<const QString>(lines.constData(), lines.size()),
                                   kindName);
}

} // namespace

bool AgentCore::isOptionIndexKind(const QString& kindName) {
    return kindName == QLatin1String("claudeCode") || kindName == QLatin1String("cmux") ||
           kindName == QLatin1String("codex") || kindName == QLatin1String("openCode");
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

QCoro::Task<bool> AgentCore::probeScreenState(AgentSession* session) {
    QPointer<AgentSession> weak(session);
    auto reading = readScreenLines(session, true);
    const QStringList lines = co_await reading;
    if (!weak || lines.join(QString()).trimmed().isEmpty())
        co_return false;
    co_return classify(lines, agentKindName(*weak)).kind == AgentScreenState::Kind::needsInput;
}

QCoro::Task<std::optional<qint64>> AgentCore::highlightedOptionNumber(AgentSession* session) {
    auto reading = readScreenLines(session, false);
    const QStringList lines = co_await reading;
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString& line = lines.at(i);
        const bool marked = std::any_of(kCursorGlyphs.cbegin(), kCursorGlyphs.cend(),
                                        [&](QChar glyph) { return line.contains(glyph); });
        if (!marked)
            continue;
        const auto match = digits.match(line);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const qint64 number = match.captured().toLongLong(&ok);
        if (ok)
            co_return number;
    }
    co_return std::nullopt;
}

QCoro::Task<void> AgentCore::selectPromptOption(AgentSession* session, qint64 index) {
    QPointer<AgentSession> weak(session);
    QPointer<AgentCore> self(this);
    auto press = [&](const QString& key, Duration after) -> QCoro::Task<void> {
        if (!weak || !self)
            co_return;
        auto sending = inputDelivery_->sendNavigationKey(key, weak.data());
        co_await sending;
        if (!self)
            co_return;
        auto waiting = Clock::current().sleep(after);
        co_await waiting;
    };

    auto finding = highlightedOptionNumber(session);
    const std::optional<qint64> current = co_await finding;
    if (!weak || !self)
        co_return;
    if (current && *current >= 1) {
        const qint64 delta = index - *current;
        const QString& key = delta > 0 ? KeyTexts::down : KeyTexts::up;
        for (qint64 i = 0; i < std::abs(delta); ++i) {
            auto pressing = press(key, kArrowStep);
            co_await pressing;
        }
    } else if (typesOptionNumber(agentKindName(*session))) {
        const QString text = QString::number(index) + QLatin1Char('\n');
        auto typing = enqueueInput(session, text, false);
        if (co_await typing)
            co_return;
        if (!weak || !self)
            co_return;
        auto fallback = sendThroughTerminal(weak.data(), text.toUtf8());
        co_await fallback;
        co_return;
    } else {
        for (int i = 0; i < kResetPresses; ++i) {
            auto pressing = press(KeyTexts::up, kResetStep);
            co_await pressing;
        }
        for (qint64 i = 0; i < index - 1; ++i) {
            auto pressing = press(KeyTexts::down, kArrowStep);
            co_await pressing;
        }
    }
    if (!weak || !self)
        co_return;
    auto settling = Clock::current().sleep(kSettle);
    co_await settling;
    if (!weak || !self)
        co_return;
    auto confirming = inputDelivery_->sendNavigationKey(KeyTexts::enter, weak.data());
    co_await confirming;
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
