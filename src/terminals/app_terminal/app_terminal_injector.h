#pragma once

#include "terminals/host_clients.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace vantle {

class AgentSession;

// Typing into the terminal application tab that shows a session. Without
// `submit` nothing may end the line: a route that cannot type without a
// newline reports failure. The null one reports that nothing was typed.
class TextInjector {
public:
    virtual ~TextInjector() = default;
    virtual QCoro::Task<bool> sendText(QString text, const AgentSession& session, bool submit);

    // The one handed in among `clients`, else the null one.
    static TextInjector& of(const HostClients& clients);
};

// Types into the Terminal.app tab, iTerm2 session or kitty window that shows
// a session, found by the terminal its process has now:
// Terminal.app's "do script" (submitted text only: it always ends the line),
// iTerm2's "write text" (with a newline only when submitting), then kitty's
// "send-text" (a carriage return only when submitting). True when one of
// them took the text.
class AppTerminalInjector : public TextInjector {
public:
    QCoro::Task<bool> sendText(QString text, const AgentSession& session, bool submit) override;
};

} // namespace vantle
