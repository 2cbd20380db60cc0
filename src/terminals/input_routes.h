#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace vantle {

class AgentSession;

// Typing into and reading cmux surfaces through the cmux control socket. The
// null one reports that nothing was delivered and reads nothing.
class CmuxInput {
public:
    virtual ~CmuxInput() = default;
    // The surface's text with `lines` lines of scrollback; empty when it
    // cannot be read.
    virtual QCoro::Task<QString> readText(QString surface, int lines);
    // Clears the line, types the text and presses Enter.
    virtual QCoro::Task<bool> submit(QString surface, QString text);
    virtual QCoro::Task<bool> sendText(QString surface, QString text);
    // A named key: "shift-tab", "tab", "up", "down", "enter", "escape", "ctrl-c".
    virtual QCoro::Task<bool> sendKey(QString surface, QString key);
};

// Typing into the terminal application tab that shows a session. Without
// `submit` nothing may end the line: a route that cannot type without a
// newline reports failure. The null one reports that nothing was typed.
class TextInjector {
public:
    virtual ~TextInjector() = default;
    virtual QCoro::Task<bool> sendText(QString text, const AgentSession& session, bool submit);
};

// The routes other parts provide; a null one reports failure.
struct InputRoutes {
    CmuxInput* cmux = nullptr;
    TextInjector* injector = nullptr;
};

} // namespace vantle
