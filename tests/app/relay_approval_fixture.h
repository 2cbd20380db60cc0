#pragma once

// A core whose relay is the test relay, with phones that reach it through
// the relay's room, and the ids the local server gives its connections.

#include "core_fixture.h"

#include "link/local_websocket_server.h"
#include "link/relay_room.h"
#include "support/test_relay.h"

namespace vantle::test {

class RelayApprovalTest : public CoreTest {
protected:
    void SetUp() override {
        UserDefaults defaults;
        defaults.setString("relayWSURL", relay.url().toString());
        CoreTest::SetUp();
        ASSERT_TRUE(waitUntil(
            [&] { return relay.macConnected() && inside().relayConnection().hasSocket(); }));
    }

    std::unique_ptr<TestPhone> relayPhone(QUuid deviceID = QUuid::createUuid()) {
        return joinRoom(std::make_unique<TestPhone>(deviceID));
    }
    // `phone` (again) in the room of the current code.
    std::unique_ptr<TestPhone> joinRoom(std::unique_ptr<TestPhone> phone) {
        EXPECT_TRUE(phone->connectTo(relay.url()));
        const int before = relay.phoneCount();
        phone->sendRaw(QStringLiteral(R"({"type":"hello","role":"phone","room":"%1","v":1})")
                           .arg(relayRoomForPairingCode(code()))
                           .toUtf8());
        EXPECT_TRUE(waitUntil([&] { return relay.phoneCount() > before; }));
        return phone;
    }

    TestRelay relay;
};

// The ids of the local connections, in the order the server hands them to the
// core, for as long as it lives.
class ConnectionIDs {
public:
    explicit ConnectionIDs(LocalWebSocketServer& server)
        : server_(server), previous_(server.onClientConnected) {
        server.onClientConnected = [this](const QUuid& id) {
            ids.append(id);
            if (previous_)
                previous_(id);
        };
    }
    ~ConnectionIDs() { server_.onClientConnected = previous_; }
    ConnectionIDs(const ConnectionIDs&) = delete;
    ConnectionIDs& operator=(const ConnectionIDs&) = delete;

    QList<QUuid> ids;

private:
    LocalWebSocketServer& server_;
    std::function<void(const QUuid&)> previous_;
};

} // namespace vantle::test
