#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "support/executable_script.h"
#include "support/free_port.h"
#include "support/session_bus.h"

namespace vantle {

// Points HOME and the XDG folders of this process (and so of the agent it
// starts) into `home`, and leaves it no session bus, so a bench never touches
// the user's files or keyring.
inline void useBenchHome(const QString& home) {
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/.cache").toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", test::kNoSessionBus);
}
inline void useBenchHome(const QTemporaryDir& home) { useBenchHome(home.path()); }

// A port for the agent's --port.
inline quint16 freeAgentPort() {
    return test::freePort();
}

// Starts `program` (a vantle-agent) headless on `port`, its output dropped and
// its errors on ours; false when it did not start.
inline bool startHeadlessAgent(QProcess& agent, const QString& program, quint16 port) {
    agent.setStandardOutputFile(QProcess::nullDevice());
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(program,
                {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
    return agent.waitForStarted(10000);
}

// A headless agent in a home of its own, on a free port: the start every
// bench that talks to one agent makes.
struct BenchAgent {
    QTemporaryDir home;
    quint16 port = 0;
    QProcess process;

    // Empty when it started, else why not.
    QString start(const QString& program) {
        if (!home.isValid())
            return QStringLiteral("no temporary folder");
        useBenchHome(home);
        port = freeAgentPort();
        if (!startHeadlessAgent(process, program, port))
            return QStringLiteral("vantle-agent did not start");
        return {};
    }
};

// An executable script named "claude" in `folder`, so that discovery sees an
// agent; its path, or nothing when it cannot be written.
inline QString writeFakeClaude(const QString& folder, const char* script) {
    return test::writeExecutableScript(folder, QStringLiteral("claude"), script);
}

} // namespace vantle
