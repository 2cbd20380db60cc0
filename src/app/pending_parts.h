#pragma once

// Parts that the core owns whose subsystems are not built yet. Each is a
// stand-in with the real part's name and the narrow surface the core calls,
// giving plain defaults, replaced by the real header when that subsystem
// lands, so the core's construction order and calls stay as they will be.

#include "discovery/agent_session.h"
#include "protocol/wire_agent_state.h"
#include "protocol/wire_ardenta_state.h"
#include "protocol/wire_chat.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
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

    // A full rescan; nothing to scan yet.
    QCoro::Task<void> refresh() { co_return; }
    bool hasScanned() const { return false; }
    // Asked by the scan loop off the main thread: scan fast or slow.
    std::function<bool()> fastScan;

signals:
    void sessionsChanged();

private:
    std::vector<AgentSession*> sessions_;
};

// Discovery's answers about a session that the phone's record needs.
namespace ProcessScanner {
inline std::optional<QString> agentHintInDescendants(qint32) { return std::nullopt; }
} // namespace ProcessScanner
namespace CmuxAgentScan {
// The agent kind name running in a cmux surface.
inline std::optional<QString> agent(const QString& /*surfaceID*/) { return std::nullopt; }
} // namespace CmuxAgentScan
namespace ModelCatalog {
inline QStringList availableModels(const QString& /*kindName*/) { return {}; }
inline QStringList availableModels(const ProcessKind&) { return {}; }
} // namespace ModelCatalog
// The title shown for a session.
inline QString sessionDisplayTitle(const AgentSession& session) {
    return session.resolvedTitle().value_or(session.name());
}

class TerminalManager {};

// A file change awaiting approval; nothing makes one.
class FileSystemWatcher {
public:
    bool approve(const QUuid&) { return false; }
    bool reject(const QUuid&) { return false; }
};

// One metrics sample of the machine.
struct AgentSystemMetrics {
    struct CPUSample {
        double totalPercent = 0;
    };
    struct MemorySample {
        qint64 usedBytes = 0;
        qint64 totalBytes = 0;
    };
    struct DiskSample {
        qint64 readBytesPerSec = 0;
        qint64 writeBytesPerSec = 0;
    };
    struct NetworkSample {
        qint64 inBytesPerSec = 0;
        qint64 outBytesPerSec = 0;
    };
    QDateTime timestamp;
    CPUSample cpu;
    MemorySample memory;
    DiskSample disk;
    NetworkSample network;
    double uptime = 0;
};

class SystemMonitor {
public:
    // One fresh sample, not stored as the latest.
    QCoro::Task<AgentSystemMetrics> sampleNow() { co_return AgentSystemMetrics{}; }
};

// The relay client: every phone behind the relay shares one client id.
class RelayConnection {
public:
    // True while a relay socket is open; sends go out only then.
    bool hasSocket() const { return false; }
    // Sends one text frame on the current socket; nothing when there is none.
    void send(const QString& text) { Q_UNUSED(text); }
    std::function<void(const QByteArray&)> onData;
    std::function<void()> onPeerJoined;
    std::function<void()> onPeerLeft;
};
class CmuxSettings {};

// Drives sessions through native adapters; none runs.
class NativeSessionsManager {
public:
    std::function<QCoro::Task<void>(WireAgentState)> broadcast;
    std::function<QCoro::Task<void>(WireChatSync)> broadcastChat;
};

// The keep-awake controller.
class ArdentaController {
public:
    QCoro::Task<WireArdentaState> snapshot() {
        WireArdentaState state;
        state.mode = QStringLiteral("off");
        co_return state;
    }
};

} // namespace vantle
