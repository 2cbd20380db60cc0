#pragma once

#include "terminals/input_routes.h"

namespace vantle {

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
