#pragma once

#include "terminals/host_clients.h"
#include "terminals/key_texts.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace vantle {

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

    // The one handed in among `clients`, else the null one.
    static CmuxInput& of(const HostClients& clients);
};

// The key's name for cmux's surface.send_key ("enter", "shift-tab", "ctrl-c", ...).
QString cmuxKeyName(KeyTexts::Key key);

} // namespace vantle
