#pragma once

#include "runtime/clock.h"
#include "runtime/life_guard.h"
#include "state/classifier/agent_screen_state.h"
#include "state/engine_context.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <memory>
#include <optional>

namespace vantle {

class AgentSession;
class HeadlessScreen;

// The screen of a session as the state engine reads it: the host's own screen
// text where the screen reader has one, else the headless screen that a
// ptw-hosted session's PTY session keeps. Main thread.
class ScreenCapture {
public:
    using SessionPtr = std::shared_ptr<AgentSession>;

    // Time a PTY session is given to receive output before its screen is read.
    static constexpr Duration kSettle{350};

    explicit ScreenCapture(const EngineContext& context) : context_(context) {}

    // The non-empty visible lines of a ptw-hosted session's headless screen,
    // read kSettle after making sure its PTY session exists. Absent for any
    // other host, without a PTY session, or when no line is left.
    QCoro::Task<std::optional<QStringList>> readScreenLines(SessionPtr session);
    // The screen reader's lines, else readScreenLines, classified for the
    // agent kind; absent when neither gives lines.
    QCoro::Task<std::optional<AgentScreenState>> screenState(SessionPtr session,
                                                             std::optional<QString> kindName);
    // Makes sure the session has a started PTY session; neither waits nor
    // reads. Nothing for a session that is no longer registered.
    QCoro::Task<void> ensurePTYSession(SessionPtr session);

    // The screen's rows, top first: control characters as spaces, blanks
    // trimmed, empty rows dropped; absent when none is left.
    static std::optional<QStringList> visibleLines(const HeadlessScreen& screen);

private:
    const EngineContext& context_;
    // The core holds one too: a read that ends after it went reads nothing
    // of it, the context included.
    LifeGuard alive_;
};

} // namespace vantle
