#pragma once

// Parts that the core owns whose subsystems are not built yet. Each is a
// stand-in with the real part's name and the narrow surface the core calls,
// giving plain defaults, replaced by the real header when that subsystem
// lands, so the core's construction order and calls stay as they will be.

#include "discovery/process_scanner.h"
#include "discovery/session_registry.h"
#include "link/relay_connection.h"
#include "terminals/terminal_manager.h"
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

namespace CmuxAgentScan {
// The agent kind name running in a cmux surface.
inline std::optional<QString> agent(const QString& /*surfaceID*/) { return std::nullopt; }
} // namespace CmuxAgentScan
namespace ModelCatalog {
inline QStringList availableModels(const QString& /*kindName*/) { return {}; }
inline QStringList availableModels(const ProcessKind&) { return {}; }
} // namespace ModelCatalog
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
