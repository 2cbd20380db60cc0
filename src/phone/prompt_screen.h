#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <optional>

namespace vantle {

class AgentSession;
class ScreenCapture;
class SessionRegistry;
class TerminalManager;
class TerminalScreenReader;
class CmuxAgentScan;

// A session's screen as the prompt answers read it: the screen reader's lines,
// else the engine's read of the session's headless screen.
class PromptScreen : public QObject {
public:
    PromptScreen(const SessionRegistry& registry, TerminalManager& terminals,
                 TerminalScreenReader& reader, ScreenCapture& capture, CmuxAgentScan& cmuxAgents);
    // The session's agent kind name; the answer path brings the scan up to date first.
    QString agentKindName(const AgentSession& session) const;

    // The screen reader's lines of the session, else its headless screen's.
    QCoro::Task<std::optional<QStringList>> screenLinesForPrompt(AgentSession* session);
    // Whether the session's screen shows a prompt that needs input.
    QCoro::Task<bool> probeScreenState(AgentSession* session);
    // The number of options the prompt on the session's terminal shows; 0 when none.
    qint64 visibleOptionCount(const AgentSession& session) const;

private:
    const SessionRegistry& registry_;
    TerminalManager& terminals_;
    TerminalScreenReader& reader_;
    ScreenCapture& capture_;
    CmuxAgentScan& cmuxAgents_;
};

} // namespace vantle
