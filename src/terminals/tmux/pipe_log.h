#pragma once

#include "terminals/tmux/tmux.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace vantle {

// The file that tmux pipes a pane's output into. It lives in a fresh private
// folder (mode 0700) under the user's temporary directory and is created new
// (never an existing file or link) with mode 0600, so no other user can read
// the pane's output or point the pipe somewhere else. The folder's name holds
// the agent's process id and the file's the pane's number, so that a later
// agent can tell a pipe whose agent is gone and close it on its pane.
class PipeLog {
public:
    // A log for the pane `paneID` ("%3").
    static std::optional<PipeLog> create(const QString& paneID);

    const QString& path() const { return path_; }
    const QString& folder() const { return folder_; }

    // The shell command for tmux pipe-pane: append to the log, path quoted.
    QString pipeCommand() const;

    // Deletes the log and its folder; failures are ignored.
    static void remove(const QString& path);

    // The processes writing into `path` that tmux server `server` started for
    // a pipe (its "sh" and what that runs); with no server known, any writer.
    // Reads /proc: call off the main thread.
    static QList<qint32> writers(const QString& path, qint32 server);

    // Closes the pane's pipe only while the pipe is still the one that writes
    // into `path`: a pipe the user set up since stays open.
    static QCoro::Task<void> closeIfOurs(Tmux tmux, QString pane, QString path, qint32 server);

    // A log whose agent no longer runs, and who still writes into it.
    struct Stale {
        QString path;
        QString pane; // "%3"
        struct Writer {
            qint32 pid = 0;
            qint32 parent = 0;
            qint32 grandparent = 0;
        };
        QList<Writer> writers;
    };
    // The logs in `folder` (the temporary directory) left by agents that no
    // longer run. Reads /proc: call off the main thread.
    static std::vector<Stale> staleLogs(const QString& folder);
    // Closes the pipes that agents no longer running left on panes of the
    // server `tmux` talks to, and removes their logs. A log that a pipe of
    // another server still writes into is left as it is.
    static QCoro::Task<void> sweepStale(Tmux tmux);

    // The agent's process id in a log folder's name; nothing for another name.
    static std::optional<qint32> ownerOfFolder(const QString& folderName);
    // The pane id ("%3") in a log's file name; nothing for another name.
    static std::optional<QString> paneOfLog(const QString& fileName);

private:
    PipeLog(QString folder, QString path) : folder_(std::move(folder)), path_(std::move(path)) {}

    QString folder_;
    QString path_;
};

} // namespace vantle
