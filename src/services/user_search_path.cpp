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

QCoro::Task<Lookup> lookUp(QString ownPath, QString shell, std::chrono::milliseconds limit) {
    if (!isSystemOnly(ownPath) || !shell.startsWith(QLatin1Char('/')))
        co_return Lookup{ownPath, {}};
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
    const QString shown = QStringLiteral("the login shell %1").arg(shell);
    if (!result.ok) {
        qCDebug(lcServices) << "the login shell gave no search path:" << shell
                            << (result.timedOut ? "time limit" : "failed");
        const auto seconds = std::chrono::duration<double>(limit).count();
        if (result.timedOut)
            co_return Lookup{ownPath, QStringLiteral("%1 did not answer within %2 s")
                                          .arg(shown, QString::number(seconds, 'g', 3))};
        if (result.exitCode >= 0)
            co_return Lookup{
                ownPath,
                QStringLiteral("%1 failed (exit status %2)").arg(shown).arg(result.exitCode)};
        co_return Lookup{ownPath, QStringLiteral("%1 could not be run").arg(shown)};
    }
    const std::optional<QString> found = fromEnvironmentDump(result.output.toUtf8());
    if (!found || found->isEmpty())
        co_return Lookup{ownPath, QStringLiteral("%1 gave no PATH").arg(shown)};
    co_return Lookup{*found, {}};
}

QCoro::Task<QString> resolve(QString ownPath, QString shell, std::chrono::milliseconds limit) {
    QCoro::Task<Lookup> looking = lookUp(std::move(ownPath), std::move(shell), limit);
    co_return (co_await std::move(looking)).path;
}

QCoro::Task<Lookup> lookUp() {
    QString shell = qEnvironmentVariable("SHELL");
    if (shell.isEmpty())
        shell = QStringLiteral("/bin/sh");
    QCoro::Task<Lookup> looking = lookUp(qEnvironmentVariable("PATH"), shell);
    co_return co_await std::move(looking);
}

QCoro::Task<QString> resolve() {
    QCoro::Task<Lookup> looking = lookUp();
    co_return (co_await std::move(looking)).path;
}

} // namespace vantle::UserSearchPath
