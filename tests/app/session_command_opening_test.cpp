// The one opening of a phone's command on a session, against the registry of
// a real core: what it drops, what it finds, and what its watch says later.
#include "core_fixture.h"

#include "phone/find_session.h"
#include "protocol/wire_phone_requests.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace vantle;
using namespace vantle::test;

namespace {

class SessionCommandOpeningTest : public CoreTest {
protected:
    static WireEnvelope envelope(const QJsonObject& payload) {
        WireEnvelope e;
        e.type = QStringLiteral("kill_session");
        e.payload = QJsonDocument(payload).toJson(QJsonDocument::Compact);
        return e;
    }

    static QJsonObject byKey(const QUuid& id, const QString& key) {
        return {{"sessionID", id.toString(QUuid::WithoutBraces)}, {"stableKey", key}};
    }

    // Gone from the scans: exited at the next pass, let go of at the one after.
    void removeFromScans(const AgentSession* session) {
        stopReporting(session);
        runTask(inside().sessionRegistry().refresh());
        runTask(inside().sessionRegistry().refresh());
    }

    const SessionRegistry& registry() { return inside().sessionRegistry(); }
};

TEST_F(SessionCommandOpeningTest, DropsWhatDoesNotDecodeOrNamesNoSession) {
    const AgentSession* session = addSession(agentReport(4301, "opening-key"));
    ASSERT_TRUE(session);
    QObject owner;
    const QUuid unknown = QUuid::createUuid();
    const struct {
        const char* name;
        QJsonObject payload;
        bool keyed; // opened as a request that carries a stable key
        bool found;
    } cases[] = {
        {"no id", {{"stableKey", "opening-key"}}, false, false},
        {"unknown id", {{"sessionID", unknown.toString(QUuid::WithoutBraces)}}, false, false},
        {"its id", {{"sessionID", session->id().toString(QUuid::WithoutBraces)}}, false, true},
        {"its key on a keyed request", byKey(unknown, "opening-key"), true, true},
        {"its key where the request has none", byKey(unknown, "opening-key"), false, false},
        {"another key", byKey(unknown, "other-key"), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WireEnvelope e = envelope(c.payload);
        const bool found =
            c.keyed ? openSessionCommand<WireKillSession>(e, registry(), &owner).has_value()
                    : openSessionCommand<WireSlashCommandsRequest>(e, registry(), &owner).has_value();
        EXPECT_EQ(found, c.found);
    }
}

TEST_F(SessionCommandOpeningTest, HoldsWhileTheOwnerLivesAndTheSessionIsRegistered) {
    const AgentSession* session = addSession(agentReport(4302, "held-key"));
    ASSERT_TRUE(session);
    const QJsonObject payload{{"sessionID", session->id().toString(QUuid::WithoutBraces)}};

    auto owner = std::make_unique<QObject>();
    const auto ownerGoes =
        openSessionCommand<WireKillSession>(envelope(payload), registry(), owner.get());
    ASSERT_TRUE(ownerGoes);
    EXPECT_TRUE(ownerGoes->holds());
    owner.reset();
    EXPECT_FALSE(ownerGoes->ownerLives());
    EXPECT_FALSE(ownerGoes->holds());

    QObject staying;
    const auto sessionGoes =
        openSessionCommand<WireKillSession>(envelope(payload), registry(), &staying);
    ASSERT_TRUE(sessionGoes);
    removeFromScans(session);
    EXPECT_TRUE(sessionGoes->ownerLives());
    EXPECT_FALSE(sessionGoes->holds());
}

} // namespace
