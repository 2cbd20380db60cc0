#pragma once

// Parts that the core owns whose subsystems are not built yet. Each is a
// stand-in with the real part's name and the narrow surface the core calls,
// giving plain defaults, replaced by the real header when that subsystem
// lands, so the core's construction order and calls stay as they will be.

#include "discovery/process_scanner.h"
#include "discovery/session_registry.h"
#include "link/relay_connection.h"
#include "protocol/wire_agent_state.h"
#include "protocol/wire_ardenta_state.h"
#include "protocol/wire_chat.h"
#include "terminals/terminal_manager.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantle {

namespace CmuxAgentScan {
// The agent kind name running in a cmux surface.
inline std::optional<QString> agent(const QString& /*surfaceID*/) {
    return std::nullopt;
}
} // namespace CmuxAgentScan
namespace ModelCatalog {
inline QStringList availableModels(const QString& /*kindName*/) {
    return {};
}
inline QStringList availableModels(const ProcessKind&) {
    return {};
}
} // namespace ModelCatalog
// A file change the watcher would report; nothing makes one.
struct FileChangeRecord {
    enum class Kind { created, modified, deleted, renamed };
    QUuid id;
    QString path;
    Kind kind = Kind::modified;
    std::optional<QString> diff;
    QDateTime detectedAt;
};

// Watches the sessions' working folders; no change is ever reported.
class FileSystemWatcher {
public:
    bool approve(const QUuid&) { return false; }
    bool reject(const QUuid&) { return false; }
    void watch(const QString& path) {
        if (!watchedPaths.contains(path))
            watchedPaths.append(path);
    }
    void unwatch(const QString& path) { watchedPaths.removeAll(path); }

    QStringList watchedPaths;
    std::function<void(const FileChangeRecord&)> onChangeDetected;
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
    // Samples every 5 s until cancelled; no sample is taken yet.
    void startSampling() { sampling = true; }
    QCoro::Task<void> stop() {
        sampling = false;
        co_return;
    }

    bool sampling = false;
    std::function<void(const AgentSystemMetrics&)> onMetrics;
};

class CmuxSettings {};

// Drives sessions through native adapters; none runs.
class NativeSessionsManager {
public:
    std::function<QCoro::Task<void>(WireAgentState)> broadcast;
    std::function<QCoro::Task<void>(WireChatSync)> broadcastChat;
    QCoro::Task<void> sendInput(QUuid, QString) { co_return; }
    QCoro::Task<void> answer(QUuid, QString) { co_return; }
    QCoro::Task<void> interrupt(QUuid) { co_return; }
    QCoro::Task<void> end(QUuid) { co_return; }
    QCoro::Task<void> shutdown() { co_return; }
};

// The keep-awake controller; nothing is stored, so nothing is restored.
class ArdentaController {
public:
    QCoro::Task<WireArdentaState> snapshot() {
        WireArdentaState state;
        state.mode = QStringLiteral("off");
        co_return state;
    }
    QCoro::Task<void> restoreFromDefaults() { co_return; }
    QCoro::Task<void> releaseAssertions() { co_return; }

    std::function<void()> onChange;
};

// Installers of the programs and hooks that terminal control needs.
namespace PtwInstaller {
inline void installIfNeeded() {}
} // namespace PtwInstaller
namespace ShellIntegration {
inline void install() {}
} // namespace ShellIntegration
namespace HookScriptInstaller {
inline void installIfNeeded() {}
} // namespace HookScriptInstaller
namespace ClaudeHooks {
inline void install() {}
} // namespace ClaudeHooks

// The device record in the cloud; publishing has nowhere to go here.
namespace CloudDeviceRegistry {
inline QCoro::Task<void> publish(QString /*publicKeyBase64*/) {
    co_return;
}
} // namespace CloudDeviceRegistry

} // namespace vantle
