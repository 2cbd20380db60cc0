#pragma once

// The outbox with the real local server, and a phone written by hand that
// reads only when the test asks it to.

#include "link/local_websocket_server.h"
#include "link/relay_connection.h"
#include "phone/outbox.h"
#include "support/coro_test.h"
#include "support/raw_websocket_client.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace vantle::test {

class OutboxFixture : public TempHomeTest {
protected:
    explicit OutboxFixture(unsigned char keyByte) {
        server.onClientConnected = [this](const QUuid& id) { phoneID = id; };
        server.onBytesWritten = [this](const QUuid& id, qint64 bytes) {
            outbox.bytesWritten(id, bytes);
        };
        server.onClientDisconnected = [this](const QUuid& id) {
            outbox.forgetClient(id);
            disconnected.insert(id);
        };
        for (unsigned char& byte : key)
            byte = keyByte;
    }

    // Starts the server and connects `phone`, authenticated with `key` and,
    // when `proven`, having shown it.
    void connectPhone(RawWebSocketClient& phone, bool proven = false) {
        ASSERT_FALSE(server.start().has_value());
        ASSERT_TRUE(phone.connectTo(server.serverPort()));
        ASSERT_TRUE(phone.sendUpgrade());
        ASSERT_TRUE(waitUntil([&] { return !phoneID.isNull() && !phone.answer().isEmpty(); }));
        server.markAuthenticated(phoneID, QStringLiteral("device"));
        if (proven)
            server.markKeyShown(phoneID);
        authenticated.edit([&](auto& ids) { ids.insert(phoneID); });
        sessionKeys.edit([&](auto& keys) { keys.insert(phoneID, key); });
    }

    LocalWebSocketServer server{0};
    RelayConnection relay;
    Observed<QSet<QUuid>> authenticated{[] {}};
    Observed<QHash<QUuid, SessionKey>> sessionKeys{[] {}};
    Observed<QHash<QUuid, QByteArray>> clientPubs{[] {}};
    Observed<QList<PendingPairing>> pairings{[] {}};
    Outbox outbox{
        ClientFields{authenticated, sessionKeys, clientPubs, pairings, QUuid::createUuid()}, server,
        relay};
    SessionKey key{};
    QUuid phoneID;
    QSet<QUuid> disconnected;
};

} // namespace vantle::test
