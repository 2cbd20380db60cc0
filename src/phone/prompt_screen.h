#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <optional>

namespace vantle {

class AgentSession;
class OutputForwarding;
class SessionRegistry;
class TerminalManager;
class TerminalScreenReader;

// A session's screen as the prompt answers read it: the screen reader's lines,
// else the headless screen of the session's own terminal, attached if needed.
class PromptScreen : public QObject {
public:
    PromptScreen(const SessionRegistry& registry, TerminalManager& terminals,
                 TerminalScreenReader& reader, OutputForwarding& forwarding);

    // The screen reader's lines of the session, else its PTY session's screen.
    QCoro::Task<std::optional<QStringList>> screenLinesForPrompt(AgentSession* session);
    // Whether the session's screen shows a prompt that needs input.
    QCoro::Task<bool> probeScreenState(AgentSession* session);
    // The number of options the prompt on the session's terminal shows; 0 when none.
    qint64 visibleOptionCount(const AgentSession& session) const;

private:
    // The screen lines of the session's own terminal, attached if needed.
    QCoro::Task<QStringList> readScreenLines(AgentSession* session, bool settle);

    const SessionRegistry& registry_;
    TerminalManager& terminals_;
    TerminalScreenReader& reader_;
    OutputForwarding& forwarding_;
};

} // namespace vantle
