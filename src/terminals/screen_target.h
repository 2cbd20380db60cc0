#pragma once

#include "discovery/session_types.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace vantle {

class AgentSession;

// What a screen read needs of a session, taken when the read starts.
struct ScreenTarget {
    QUuid sessionID;
    qint32 pid = 0;
    QString tty; // the session's own, may be empty
    std::optional<TerminalHost> host;
    ProcessKind kind;
    // The multiplexer surface discovery found showing it, if any.
    std::optional<QString> surfaceID;
    static ScreenTarget of(const AgentSession& session);
};

} // namespace vantle
