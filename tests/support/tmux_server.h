#pragma once

#include "support/wait_limit.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace vantle::test {

// A tmux server of the test's own: TMUX_TMPDIR points into the test's
// temporary folder, so the default socket is private to the test. Killed
// when the object goes.
class TmuxServer {
public:
    // Starts the server with one detached session `name` running `command`.
    TmuxServer(const QString& name, const QString& command, int cols = 120, int rows = 40) {
        run({"new-session", "-d", "-s", name, "-x", QString::number(cols), "-y",
             QString::number(rows), command});
    }
    ~TmuxServer() { run({"kill-server"}); }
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
};

} // namespace vantle::test
