#include "services/user_search_path.h"

#include "platform/command_runner.h"
#include "services/services_log.h"

#include <QList>

namespace vantle::UserSearchPath {

namespace {

const QStringList& systemFolders() {
    static const QStringList folders{
        QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/local/bin"),
        QStringLiteral("/usr/sbin"),       QStringLiteral("/usr/bin"),
        QStringLiteral("/sbin"),           QStringLiteral("/bin"),
        QStringLiteral("/usr/games"),      QStringLiteral("/usr/local/games"),
        QStringLiteral("/snap/bin")};
    return folders;
}

} // namespace

bool isSystemOnly(const QString& searchPath) {
    for (const QString& folder : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (!systemFolders().contains(folder))
            return false;
    return true;
}

std::optional<QString> fromEnvironmentDump(const QByteArray& dump) {
    const QList<QByteArray> entries = dump.split('\0');
    // The last piece is what followed the last entry (a logout script's text).
    for (qsizetype i = 0; i + 1 < entries.size(); ++i) {
        QByteArray entry = entries[i];
        // What the start-up files printed ends the first entry's line.
        if (i == 0)
            entry = entry.mid(entry.lastIndexOf('\n') + 1);
        if (entry.startsWith("PATH="))
            return QString::fromUtf8(entry.mid(5));
    }
    return std::nullopt;
}

QCoro::Task<QString> resolve(QString ownPath, QString shell, std::chrono::milliseconds limit) {
    if (!isSystemOnly(ownPath) || !shell.startsWith(QLatin1Char('/')))
        co_return ownPath;
    // Login and interactive, as a terminal's shell is, so that the start-up
    // files which set up PATH run; `env` is a program, so any shell runs it.
    const QStringList args{QStringLiteral("-l"), QStringLiteral("-i"), QStringLiteral("-c"),
                           QStringLiteral("/usr/bin/env -0")};
    // In a session of its own: an interactive shell would otherwise take our
    // terminal's foreground, or be stopped reading it, and its start-up
    // files' children would outlive the limit.
    auto running =
        runCommand(shell, args, {}, std::nullopt, limit, std::nullopt, ChildSession::ownSession);
    const CommandResult result = co_await running;
    if (!result.ok) {
        qCDebug(lcServices) << "the login shell gave no search path:" << shell
                            << (result.timedOut ? "time limit" : "failed");
        co_return ownPath;
    }
    const std::optional<QString> found = fromEnvironmentDump(result.output.toUtf8());
    if (!found || found->isEmpty())
        co_return ownPath;
    co_return *found;
}

QCoro::Task<QString> resolve() {
    QString shell = qEnvironmentVariable("SHELL");
    if (shell.isEmpty())
        shell = QStringLiteral("/bin/sh");
    QCoro::Task<QString> resolving = resolve(qEnvironmentVariable("PATH"), shell);
    co_return co_await std::move(resolving);
}

} // namespace vantle::UserSearchPath
