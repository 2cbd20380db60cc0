#pragma once

#include "runtime/clock.h"
#include "protocol/wire_agent_state.h"
#include "state/capture/screen_capture.h"
#include "state/engine_context.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>
#include <optional>

namespace vantle {

class AgentSession;

// The prompt-bearing hook events, "permission" and "waiting": a question with
// options raised on the phone (once pushed), a reminder push, or nothing.
// The screen's prompt wins where it shows one: the hook cannot see the choices.
class HookPrompts {
public:
    using SessionPtr = std::shared_ptr<AgentSession>;

    // A permission dialog may draw late: the screen is read again this often,
    // for this long, before the event is taken as needing nothing.
    static constexpr Duration kRecheckPeriod{250};
    static constexpr Duration kRecheckLimit{2000};

    static const QList<WirePromptOption>& permissionDefaultOptions();
    static const QList<WirePromptOption>& waitingDefaultOptions();

    HookPrompts(const EngineContext& context, ScreenCapture& capture)
        : context_(context), capture_(capture) {}

    QCoro::Task<void> permission(HookEvent event, SessionPtr session);
    QCoro::Task<void> waiting(HookEvent event, SessionPtr session);

    // The hook's own options as the phone gets them. A screen's options go
    // out as the screen verdict sends them (promptWireOptions).
    static QList<WirePromptOption> wireOptions(const QList<HookEvent::Option>& options);

private:
    // Puts the session under a hook override, waiting for input. False when
    // the session went away meanwhile.
    QCoro::Task<bool> raise(SessionPtr session, QString kindName);
    // Broadcasts the prompt, records it and pushes it unless one was up.
    void publish(const SessionPtr& session, const QString& claudeSessionID,
                 std::optional<QString> question, QList<WirePromptOption> options,
                 const QString& key);

    const EngineContext& context_;
    ScreenCapture& capture_;
};

} // namespace vantle
