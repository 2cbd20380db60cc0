#pragma once

#include "support/wait_limit.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

namespace vantle::test {

// A tmux server of the test's own: TMUX_TMPDIR points into the test's
// temporary folder, so the default socket is private to the test. Killed
// when the object goes, and gone once it has: a server on its way out still
// takes connections and drops them, so one started at once on the same
// socket would fail with "server exited unexpectedly".
class TmuxServer {
public:
    // Starts the server with one detached session `name` running `command`.
    TmuxServer(const QString& name, const QString& command, int cols = 120, int rows = 40) {
        run({"new-session", "-d", "-s", name, "-x", QString::number(cols), "-y",
             QString::number(rows), command});
    }
    ~TmuxServer() {
        run({"kill-server"});
        // Without the event loop: nothing of the test resumes while it goes.
        QElapsedTimer waited;
        waited.start();
        while (listens() && waited.elapsed() < kWaitLimit.count())
            QThread::msleep(5);
    }
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;

    QString run(const QStringList& args) const {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/tmux"), args);
        process.waitForFinished(int(kWaitLimit.count()));
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    QString format(const QString& pane, const QString& format) const {
        return run({"display-message", "-p", "-t", pane, format});
    }

private:
    // Until the server has ended, a client either reaches it or is dropped;
    // after, tmux finds nothing listening or no socket.
    bool listens() const {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/tmux"), {QStringLiteral("list-sessions")});
        if (!process.waitForFinished(int(kWaitLimit.count())))
            return true;
        const QByteArray error = process.readAllStandardError();
        return !(error.startsWith("no server running") || error.startsWith("error connecting"));
    }
};

} // namespace vantle::test
