#pragma once

// Sessions hosted by a ptw stand-in: the registry finds them through a real
// manifest, and everything typed into them arrives at the stand-in's terminal.

#include "core_fixture.h"
#include "support/fake_ptw.h"

#include "appinfo/app_paths.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace vantle::test {

class WrappedSessionTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        phone = pairedPhone();
    }

    // Moves the manual clock in small steps until `done` holds.
    bool driveUntil(const std::function<bool()>& done,
                    Duration step = std::chrono::milliseconds(10), int steps = 500) {
        for (int i = 0; i < steps; ++i) {
            if (waitUntil(done, std::chrono::milliseconds(20)))
                return true;
            clock.advance(step);
        }
        return done();
    }

    struct Wrapped {
        std::unique_ptr<FakePtw> ptw;
        AgentSession* session = nullptr;
    };

    Wrapped wrapped(const QString& key, ProcessKind kind = ProcessKind::claudeCode("/"),
                    qint32 pid = ::getpid()) {
        const QString dir = AppPaths::vantleSessionsDirectory();
        QDir().mkpath(dir);
        const QString id = QStringLiteral("w%1").arg(++count_);
        const QString socket = dir + "/" + id + ".sock";
        Wrapped result;
        result.ptw = std::make_unique<FakePtw>(socket.toStdString());
        const QString tty = QString::fromStdString(result.ptw->ttyPath());
        QFile manifest(dir + "/" + id + ".json");
        EXPECT_TRUE(manifest.open(QIODevice::WriteOnly));
        manifest.write(
            QStringLiteral(R"({"id":"%1","pty_tty":"%2","cwd":"/","command":"claude",)"
                           R"("agent_kind":"claude","socket_path":"%3","pid":%4,"ts":1})")
                .arg(id, tty, socket)
                .arg(::getpid())
                .toUtf8());
        manifest.close();
        ProcessInfo info = agentReport(pid, key);
        info.kind = kind;
        info.tty = tty;
        result.session = addSession(info);
        EXPECT_TRUE(result.session && result.session->host() &&
                    result.session->host()->kind() == TerminalHost::Case::ptw);
        return result;
    }

    // Waits until the program inside has been sent exactly `bytes`.
    static bool receives(FakePtw& ptw, const std::string& bytes) {
        const bool arrived = waitUntil([&] { return ptw.received().size() >= bytes.size(); });
        EXPECT_EQ(ptw.received(), bytes);
        return arrived && ptw.received() == bytes;
    }

    static QJsonObject idPayload(const AgentSession* session) {
        return {{"sessionID", session->id().toString(QUuid::WithoutBraces).toUpper()}};
    }

    std::unique_ptr<TestPhone> phone;

private:
    int count_ = 0;
};

} // namespace vantle::test
