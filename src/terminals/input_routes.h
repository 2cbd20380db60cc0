#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace vantle {

class AgentSession;

// Typing through the cmux control socket. Until the cmux client exists every
// operation reports that nothing was delivered.
class CmuxInput {
public:
    virtual ~CmuxInput() = default;
    // Clears the line, types the text and presses Enter.
    virtual QCoro::Task<bool> submit(QString surface, QString text);
    virtual QCoro::Task<bool> sendText(QString surface, QString text);
    // A named key: "shift-tab", "tab", "up", "down", "enter", "escape", "ctrl-c".
    virtual QCoro::Task<bool> sendKey(QString surface, QString key);
};

// Typing into the terminal application tab that shows a session. Until the
// terminal applications are reachable it reports that nothing was typed.
class TextInjector {
public:
    virtual ~TextInjector() = default;
    virtual QCoro::Task<bool> sendText(QString text, const AgentSession& session);
};

// The routes other parts provide; a null one reports failure.
struct InputRoutes {
    CmuxInput* cmux = nullptr;
    TextInjector* injector = nullptr;
};

} // namespace vantle
