#pragma once

#include "terminals/pty_session.h"
#include "terminals/terminal_tools.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QUuid>

#include <memory>

namespace vantle {

// Gives every agent session that needs one a started PTY session, created on
// first use and stopped when the registry removes the session. Main thread.
class TerminalManager : public QObject {
    Q_OBJECT
public:
    explicit TerminalManager(TerminalTools tools = {}, QObject* parent = nullptr);
    ~TerminalManager() override;

    // Makes sure the session has a started PTY session. A session that has one
    // keeps it, with its first callback; this call's callback is then dropped.
    // One made before the session was known to run under ptw is replaced, and
    // one whose pane search tmux did not answer in time (the new one numbers
    // its chunks on from the old one's); an exited session gets none.
    // The new session is stored before it starts, so a second call for the
    // same id returns at once.
    QCoro::Task<void> ensureSession(const AgentSession& session,
                                    PTYSession::OutputCallback onOutput);

    // The PTY session of a session id, or null.
    PTYSession* session(const QUuid& sessionID) const;
    // The number of the session's last chunk so far; 0 when it has none.
    quint64 lastSequence(const QUuid& sessionID) const;
    const QHash<QUuid, std::shared_ptr<PTYSession>>& ptySessions() const { return ptySessions_; }

    // Stops and forgets the session's PTY session; nothing when there is none.
    void removeSession(const QUuid& sessionID);

    const TerminalTools& tools() const { return tools_; }

private:
    TerminalTools tools_;
    QHash<QUuid, std::shared_ptr<PTYSession>> ptySessions_;
};

} // namespace vantle
