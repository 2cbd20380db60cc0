#include "state/hooks/hook_prompts.h"

#include "discovery/agent_kind.h"
#include "discovery/agent_session.h"
#include "state/hooks/hook_bookkeeping.h"
#include "state/prompt_signature.h"

namespace vantle {

namespace {

const QString kPermissionKey = QStringLiteral("hook:permission");
const QString kWaitingKey = QStringLiteral("hook:waiting");

bool showsPrompt(const std::optional<AgentScreenState>& screen) {
    return screen && screen->kind == AgentScreenState::Kind::needsInput;
}

bool isPromptKey(const std::optional<QString>& key) {
    return key && (*key == kPermissionKey || *key == kWaitingKey);
}

bool toolIs(const HookEvent& event, QLatin1String name) {
    return event.toolName && *event.toolName == name;
}

std::optional<QString> screenQuestion(const std::optional<AgentScreenState>& screen) {
    return screen ? screen->question : std::nullopt;
}

} // namespace

const QList<WirePromptOption>& HookPrompts::permissionDefaultOptions() {
    static const QList<WirePromptOption> options{
        {QStringLiteral("Yes"), QStringLiteral("approve")},
        {QStringLiteral("Yes, and don't ask again"), QStringLiteral("2")},
        {QStringLiteral("No"), QStringLiteral("dismiss")}};
    return options;
}

const QList<WirePromptOption>& HookPrompts::waitingDefaultOptions() {
    static const QList<WirePromptOption> options{{QStringLiteral("Yes"), QStringLiteral("approve")},
                                                 {QStringLiteral("No"), QStringLiteral("deny")}};
    return options;
}

QList<WirePromptOption> HookPrompts::wireOptions(const QList<HookEvent::Option>& options) {
    QList<WirePromptOption> wire;
    wire.reserve(options.size());
    for (const auto& option : options)
        wire.append({option.label, option.action});
    return wire;
}

QCoro::Task<void> HookPrompts::permission(HookEvent event, SessionPtr session) {
    const QString kind = context_.agentKindName(*session);
    auto reading = capture_.screenState(session, kind);
    std::optional<AgentScreenState> screen = co_await reading;
    if (!context_.registered(session))
        co_return;

    const bool askUser = toolIs(event, QLatin1String("AskUserQuestion"));
    const bool raiseAnyway = askUser || toolIs(event, QLatin1String("ExitPlanMode"));
    if (screen && !showsPrompt(screen) && !raiseAnyway) {
        const MonotonicTime giveUpAt = Clock::current().monotonicNow() + kRecheckLimit;
        for (;;) {
            auto pausing = Clock::current().sleep(kRecheckPeriod);
            co_await pausing;
            if (!context_.registered(session))
                co_return;
            auto rereading = capture_.screenState(session, kind);
            screen = co_await rereading;
            if (!context_.registered(session))
                co_return;
            if (!screen || showsPrompt(screen))
                break;
            if (Clock::current().monotonicNow() >= giveUpAt) {
                // The screen never showed a prompt: nothing is asked.
                context_.states().editExisting(session->id(), [](SessionEngineState& state) {
                    state.hookOverrideExpiry.reset();
                });
                co_return;
            }
        }
    }

    auto raising = raise(session, kind);
    if (!co_await raising)
        co_return;

    // The hook knows the question it asked the user; otherwise the screen's wording wins.
    std::optional<QString> question = askUser ? event.question : screenQuestion(screen);
    if (!question)
        question = askUser ? screenQuestion(screen) : event.question;
    QList<WirePromptOption> options;
    if (screen && !screen->options.isEmpty())
        options = promptWireOptions(screen->options);
    else if (askUser && !event.options.isEmpty())
        options = wireOptions(event.options);
    else if (hookEvents(agentKindFromRaw(kind)))
        options = permissionDefaultOptions();
    else
        options = wireOptions(event.options);

    publish(session, event.claudeSessionID, std::move(question), std::move(options),
            kPermissionKey);
}

QCoro::Task<void> HookPrompts::waiting(HookEvent event, SessionPtr session) {
    const QString kind = context_.agentKindName(*session);
    auto reading = capture_.screenState(session, kind);
    const std::optional<AgentScreenState> screen = co_await reading;
    if (!context_.registered(session))
        co_return;

    const QList<WirePromptOption> screenOptions =
        showsPrompt(screen) ? promptWireOptions(screen->options) : QList<WirePromptOption>{};
    QList<WirePromptOption> options;
    if (toolIs(event, QLatin1String("AskUserQuestion")) && !event.options.isEmpty())
        options = wireOptions(event.options);
    else if (!screenOptions.isEmpty())
        options = screenOptions;
    else
        options = wireOptions(event.options);

    if (options.isEmpty()) {
        const SessionEngineState* state = context_.states().find(session->id());
        if (state && state->hookOverrideExpiry && isPromptKey(state->lastAgentStateKey))
            co_return; // a prompt is up already
        if (showsPrompt(screen)) {
            options = waitingDefaultOptions();
        } else {
            context_.phones().sendStatePush(*session, QStringLiteral("idleNudge"), std::nullopt);
            co_return;
        }
    }

    auto raising = raise(session, kind);
    if (!co_await raising)
        co_return;
    std::optional<QString> question =
        screenQuestion(screen) ? screenQuestion(screen) : event.question;
    publish(session, event.claudeSessionID, std::move(question), std::move(options), kWaitingKey);
}

QCoro::Task<bool> HookPrompts::raise(SessionPtr session, QString kindName) {
    SessionEngineState& state = context_.states().edit(session->id());
    state.hookOverrideExpiry = HookBookkeeping::distantFuture();
    HookBookkeeping::clearPromptTracking(state);
    auto dating = HookBookkeeping::promptRaisedTime(context_, session, kindName);
    const QDateTime raisedAt = co_await dating;
    if (!context_.registered(session))
        co_return false;
    SessionEngineState& raised = context_.states().edit(session->id());
    raised.promptRaisedMtime = raisedAt;
    ++raised.hookStates;
    session->setState(SessionState::waitingForInput);
    co_return true;
}

void HookPrompts::publish(const SessionPtr& session, const QString& claudeSessionID,
                          std::optional<QString> question, QList<WirePromptOption> options,
                          const QString& key) {
    WireAgentState message;
    message.sessionID = session->id();
    message.state = rawValue(SessionState::waitingForInput);
    message.question = question;
    if (!options.isEmpty())
        message.options = options;
    message.model = session->resolvedModel();
    message.mode = session->currentMode();
    if (!claudeSessionID.isEmpty())
        message.claudeSessionID = claudeSessionID;
    context_.phones().broadcastAgentState(message);

    SessionEngineState& state = context_.states().edit(session->id());
    const bool promptWasUp = isPromptKey(state.lastAgentStateKey);
    state.lastAgentStateKey = key;
    PushPromptPayload prompt;
    prompt.sessionID = HookBookkeeping::pushSessionID(*session);
    prompt.agentKind = context_.agentKindName(*session);
    prompt.title = session->displayTitle();
    prompt.question = std::move(question);
    prompt.options = std::move(options);
    state.lastPushPrompt = prompt;
    if (!promptWasUp)
        context_.phones().sendStatePush(*session, QStringLiteral("waitingForInput"),
                                        std::move(prompt));
}

} // namespace vantle
