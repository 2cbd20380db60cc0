#pragma once

#include "support/wait_limit.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vantle::test {

// A tmux server of the test's own: TMUX_TMPDIR points into the test's
// temporary folder, so the default socket is private to the test. Killed
// when the object goes, and gone once it has: a server on its way out still
// takes connections and drops them, so one started at once on the same
// socket would fail with "server exited unexpectedly".
class TmuxServer {
public:
    // Starts the server with one detached session `name` running `command`;
    // with a `socketName`, a server of its own beside the default one (tmux -L).
    TmuxServer(const QString& name, const QString& command, int cols = 120, int rows = 40,
               const QString& socketName = {})
        : socketName_(socketName) {
        run({"new-session", "-d", "-s", name, "-x", QString::number(cols), "-y",
             QString::number(rows), command});
        // Held from the start, so that its end is seen even when it ends by
        // itself with its last pane.
        const int pid = format(name, "#{pid}").toInt();
        if (pid > 0)
            serverEnd_ = int(::syscall(SYS_pidfd_open, pid, 0));
    }
    ~TmuxServer() {
        run({"kill-server"});
        // Waited for without the event loop: nothing of the test resumes
        // while it goes. Its socket closes as the process ends.
        if (serverEnd_ >= 0) {
            pollfd ended{serverEnd_, POLLIN, 0};
            ::poll(&ended, 1, int(kWaitLimit.count()));
            ::close(serverEnd_);
        }
    }
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;

    QString run(const QStringList& args) const {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/tmux"),
                      socketName_.isEmpty() ? args : QStringList{"-L", socketName_} + args);
        process.waitForFinished(int(kWaitLimit.count()));
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    QString format(const QString& pane, const QString& format) const {
        return run({"display-message", "-p", "-t", pane, format});
    }

    // The server's listening socket.
    QString socketPath() const { return run({"display-message", "-p", "#{socket_path}"}); }

private:
    QString socketName_;
    int serverEnd_ = -1;
};

} // namespace vantle::test
