#pragma once

// Parts that the core owns whose subsystems are not built yet. Each is an
// empty stand-in with the real part's name, replaced by the real header when
// that subsystem lands, so the core's construction order stays as it will be.

#include "discovery/agent_session.h"

#include <QObject>

#include <memory>
#include <vector>

namespace vantle {

// Owner of all agent sessions.
class SessionRegistry : public QObject {
    Q_OBJECT
public:
    const std::vector<AgentSession*>& sessions() const { return sessions_; }
    void add(std::unique_ptr<AgentSession> session) {
        session->setParent(this);
        connect(session.get(), &AgentSession::changed, this, &SessionRegistry::sessionsChanged);
        sessions_.push_back(session.release());
        emit sessionsChanged();
    }

signals:
    void sessionsChanged();

private:
    std::vector<AgentSession*> sessions_;
};

class TerminalManager {};
class FileSystemWatcher {};
class SystemMonitor {};
class IdentityStore {};
class LocalWebSocketServer {};
class RelayConnection {};
class CmuxSettings {};
class NativeSessionsManager {};
class ArdentaController {};

} // namespace vantle
