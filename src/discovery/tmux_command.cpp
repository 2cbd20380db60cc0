#include "discovery/tmux_command.h"

#include "discovery/discovery_log.h"
#include "platform/file_entry.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace vantle {

bool tmuxFolderIsUsers(const QString& folder) {
    // As tmux checks its own folder: ours, and nothing for group or others.
    const std::optional<FileEntry> entry = FileEntry::at(folder, FileEntry::Links::kept);
    return entry && entry->kind == FileEntry::Kind::folder && entry->ownedByUser &&
           (entry->permissions & 077) == 0;
}

bool tmuxSocketIsUsers(const QString& socket) {
    const QString clean = QDir::cleanPath(socket);
    if (!QDir::isAbsolutePath(clean) || !tmuxFolderIsUsers(QFileInfo(clean).path()))
        return false;
    const std::optional<FileEntry> entry = FileEntry::at(clean, FileEntry::Links::kept);
    return entry && entry->kind == FileEntry::Kind::socket && entry->ownedByUser;
}

QStringList tmuxArguments(const QString& socket, QStringList args) {
    QStringList all{QStringLiteral("-u")};
    if (!socket.isEmpty())
        all << QStringLiteral("-S") << socket;
    return all + args;
}

QMap<QString, QString> tmuxEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TMUX"));
    environment.remove(QStringLiteral("TMUX_PANE"));
    QMap<QString, QString> variables;
    for (const QString& name : environment.keys())
        variables.insert(name, environment.value(name));
    return variables;
}

QCoro::Task<CommandResult> runTmux(QString path, QString socket, QStringList args,
                                   std::chrono::milliseconds timeout) {
    if (!socket.isEmpty() && !tmuxSocketIsUsers(socket)) {
        qCDebug(lcDiscovery) << "tmux socket skipped, not the user's own:" << socket;
        CommandResult refused;
        refused.errorText = QStringLiteral("%1: not the user's own tmux socket").arg(socket);
        co_return refused;
    }
    co_return co_await runCommand(std::move(path), tmuxArguments(socket, std::move(args)),
                                  QStringLiteral("/"), tmuxEnvironment(), timeout);
}

} // namespace vantle
