#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace vantle {

// The file that tmux pipes a pane's output into. It lives in a fresh private
// folder (mode 0700) under the user's temporary directory and is created new
// (never an existing file or link) with mode 0600, so no other user can read
// the pane's output or point the pipe somewhere else.
class PipeLog {
public:
    static std::optional<PipeLog> create(const QUuid& sessionID);

    const QString& path() const { return path_; }
    const QString& folder() const { return folder_; }

    // The shell command for tmux pipe-pane: append to the log, path quoted.
    QString pipeCommand() const;

    // Deletes the log and its folder; failures are ignored.
    static void remove(const QString& path);

private:
    PipeLog(QString folder, QString path) : folder_(std::move(folder)), path_(std::move(path)) {}

    QString folder_;
    QString path_;
};

} // namespace vantle
