#pragma once

#include "discovery/session_registry.h"
#include "link/local_websocket_server.h"

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

class ArdentaController;
class ChatTailers;
class CloudDeviceRegistry;
class CmuxAgentScan;
class CmuxSettings;
class FileSystemWatcher;
class HookEventSource;
class PairingNotifier;
class ModelCatalog;
class NativeSessionsManager;
class PairingStore;
class SecretStore;
class StateEngine;
class SystemMonitor;
class TerminalControlInstallers;
class TranscriptReaders;
class UserDefaults;

// What a test or the application may put in place of the core's standard parts.
struct AgentCoreOptions {
    std::shared_ptr<UserDefaults> defaults;          // null: the user's defaults
    quint16 localPort = LocalWebSocketServer::kPort; // 0: any free port
    // Makes the local server's advertisement; null: DNS-SD.
    std::function<std::unique_ptr<ServiceAdvertiser>()> advertiser;
    std::shared_ptr<SecretStore> secrets;             // null: the default store
    PairingStore* pairingStore = nullptr;             // null: PairingStore::shared()
    std::optional<DiscoverySources> discoverySources; // null: this machine's sources

    // The parts still to come; null: the part's null implementation.
    std::shared_ptr<FileSystemWatcher> fileSystemWatcher;
    std::shared_ptr<SystemMonitor> systemMonitor;
    std::shared_ptr<CmuxSettings> cmuxSettings;
    std::shared_ptr<NativeSessionsManager> nativeSessions;
    std::shared_ptr<ArdentaController> ardenta;
    std::shared_ptr<StateEngine> stateEngine; // null: the core's state engine
    std::shared_ptr<HookEventSource> hookEvents;
    std::shared_ptr<ChatTailers> chatTailers;
    std::shared_ptr<TranscriptReaders> transcriptReaders;
    std::shared_ptr<TerminalControlInstallers> installers;
    std::shared_ptr<PairingNotifier> notifier;
    std::shared_ptr<CloudDeviceRegistry> deviceRegistry;
    std::shared_ptr<CmuxAgentScan> cmuxAgentScan;
    std::shared_ptr<ModelCatalog> modelCatalog;
};

} // namespace vantle
