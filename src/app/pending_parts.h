#pragma once

// Parts that the core owns whose subsystems are not built yet. Each is an
// empty stand-in with the real part's name, replaced by the real header when
// that subsystem lands, so the core's construction order stays as it will be.

#include "discovery/session_registry.h"
#include "terminals/terminal_manager.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace vantle {

class FileSystemWatcher {};
class SystemMonitor {};
class IdentityStore {};
class LocalWebSocketServer {};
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
class NativeSessionsManager {};
class ArdentaController {};

} // namespace vantle
