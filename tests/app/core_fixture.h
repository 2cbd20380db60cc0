#pragma once

// A real core on 127.0.0.1 with an ephemeral port, a manual clock, a pairing
// store and secrets of its own in a temporary HOME, and phones to talk to it.

#include "app/agent_core.h"
#include "link/identity_store.h"
#include "link/pairing_store.h"
#include "link/relay_connection.h"
#include "phone/outbox.h"
#include "phone/phone_units.h"
#include "phone/wire_session.h"
#include "runtime/clock.h"
#include "support/platform/memory_secret_store.h"
#include "appinfo/user_defaults.h"
#include "services/terminal_control_installers.h"
#include "terminals/native_sessions_manager.h"

#include "agent_core_test_access.h"
#include "part_doubles.h"

#include "support/coro_test.h"
#include "support/scripted_sources.h"
#include "support/temp_home.h"
#include "support/test_phone.h"

#include <QUrl>

#include <memory>

namespace vantle::test {

class CoreTest : public TempHomeTest {
protected:
    void SetUp() override {
        store = std::make_unique<PairingStore>();
        secrets = std::make_shared<MemorySecretStore>();
        AgentCore::Options options;
        options.localPort = 0;
        options.secrets = secrets;
        options.pairingStore = store.get();
        options.discoverySources = scripts.sources();
        options.fileSystemWatcher = watcher;
        options.systemMonitor = monitor;
        options.chatTailers = tailers;
        options.ardenta = ardenta;
        options.installers = std::make_shared<NullTerminalControlInstallers>();
        adjust(options);
        core = std::make_unique<AgentCore>(std::move(options));
        ASSERT_TRUE(waitUntil(
            [&] { return inside().identityStore() && inside().localServer().isListening(); }));
    }

    // The core's parts and observed state.
    AgentCoreTestAccess inside() const { return AgentCoreTestAccess(*core); }

    // A test's own parts in place of the standard ones.
    virtual void adjust(AgentCore::Options&) {}

    QUrl url() const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(inside().localServer().serverPort()));
    }
    QString code() const { return store->code(); }

    std::unique_ptr<TestPhone> connectPhone(QUuid deviceID = QUuid::createUuid()) {
        // The server sees the connection before anything the phone sends.
        auto phone = std::make_unique<TestPhone>(deviceID);
        EXPECT_TRUE(phone->connectTo(url()));
        return phone;
    }

    // A connected phone that has paired with the code and read its snapshot.
    std::unique_ptr<TestPhone> pairedPhone() {
        auto phone = connectPhone();
        EXPECT_TRUE(phone->pair(code()));
        EXPECT_TRUE(phone->waitFor("ardenta_state").has_value());
        return phone;
    }

    // A session the registry holds from now on, as if a scan had found it.
    AgentSession* addSession(const ProcessInfo& info) {
        scripts.agents->answer.reports.append(info);
        runTask(inside().sessionRegistry().refresh());
        const auto session = inside().sessionRegistry().sessionWithStableKey(info.stableKey);
        EXPECT_TRUE(session) << "no session for " << info.stableKey.toStdString();
        return session.get();
    }

    // Later scans no longer report the session (its process is gone).
    void stopReporting(const AgentSession* session) {
        auto& reports = scripts.agents->answer.reports;
        reports.removeIf(
            [&](const ProcessInfo& info) { return info.stableKey == session->stableKey(); });
    }

    // The client id of the one phone the core has authenticated.
    QUuid onlyClient() const {
        EXPECT_EQ(inside().authenticatedClients().size(), 1);
        return inside().authenticatedClients().isEmpty() ? QUuid()
                                                         : *inside().authenticatedClients().begin();
    }

    ManualClock clock;
    ScopedClock useClock{clock};
    ScriptedSources scripts;
    std::unique_ptr<PairingStore> store;
    std::shared_ptr<MemorySecretStore> secrets;
    std::shared_ptr<RecordingFileSystemWatcher> watcher =
        std::make_shared<RecordingFileSystemWatcher>();
    std::shared_ptr<RecordingSystemMonitor> monitor = std::make_shared<RecordingSystemMonitor>();
    std::shared_ptr<RecordingChatTailers> tailers = std::make_shared<RecordingChatTailers>();
    std::shared_ptr<RecordingArdentaController> ardenta =
        std::make_shared<RecordingArdentaController>();
    std::unique_ptr<AgentCore> core;
};

// The session's engine record as the core holds it; an empty one when it has none.
inline SessionEngineState engineState(AgentCore& core, const QUuid& id) {
    const auto* state = AgentCoreTestAccess(core).engineStates().find(id);
    return state ? *state : SessionEngineState{};
}

} // namespace vantle::test
