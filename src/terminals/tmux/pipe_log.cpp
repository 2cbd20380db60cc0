#include "terminals/tmux/pipe_log.h"

#include "runtime/pool_hop.h"
#include "platform/process_table.h"
#include "terminals/terminals_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <algorithm>

namespace vantle {

namespace {

const QString kFolderPrefix = QStringLiteral("vantle-pipe-");

bool allDigits(QStringView text) {
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Every running process's parent, by process id.
QHash<qint32, qint32> livingParents(const ProcessTable& table) {
    QHash<qint32, qint32> parents;
    const QList<qint32> pids = table.allPids();
    for (const qint32 pid : pids) {
        if (const auto record = table.record(pid); record && !record->ended)
            parents.insert(pid, record->parent);
    }
    return parents;
}

} // namespace

std::optional<PipeLog> PipeLog::create(const QString& paneID) {
    if (!paneID.startsWith(QLatin1Char('%')) || !allDigits(QStringView(paneID).mid(1)))
        return std::nullopt;
    QTemporaryDir folder(QDir::tempPath() + QLatin1Char('/') + kFolderPrefix +
                         QString::number(QCoreApplication::applicationPid()) +
                         QStringLiteral("-XXXXXX"));
    if (!folder.isValid())
        return std::nullopt;
    folder.setAutoRemove(false);
    const QString path = folder.filePath(QStringLiteral("pane-%1.log").arg(paneID.mid(1)));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        QDir(folder.path()).removeRecursively();
        return std::nullopt;
    }
    return PipeLog(folder.path(), path);
}

QString PipeLog::pipeCommand() const {
    return QStringLiteral("cat >> ") + Tmux::shellQuoted(path_);
}

void PipeLog::remove(const QString& path) {
    QFile::remove(path);
    QDir().rmdir(QFileInfo(path).path());
}

std::optional<qint32> PipeLog::ownerOfFolder(const QString& folderName) {
    if (!folderName.startsWith(kFolderPrefix))
        return std::nullopt;
    const QStringView rest = QStringView(folderName).mid(kFolderPrefix.size());
    const qsizetype dash = rest.indexOf(QLatin1Char('-'));
    if (dash < 0 || !allDigits(rest.left(dash)))
        return std::nullopt;
    const qint32 pid = rest.left(dash).toInt();
    return pid > 0 ? std::optional<qint32>(pid) : std::nullopt;
}

std::optional<QString> PipeLog::paneOfLog(const QString& fileName) {
    static const QString prefix = QStringLiteral("pane-");
    static const QString suffix = QStringLiteral(".log");
    if (!fileName.startsWith(prefix) || !fileName.endsWith(suffix))
        return std::nullopt;
    const QStringView number =
        QStringView(fileName).mid(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    if (!allDigits(number))
        return std::nullopt;
    return QLatin1Char('%') + number.toString();
}

QList<qint32> PipeLog::writers(const QString& path, qint32 server) {
    const ProcessTable& table = ProcessTable::current();
    const QHash<qint32, qint32> parents = livingParents(table);
    QList<qint32> found;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        // tmux starts the pipe's "sh" itself; the shell may run the command
        // as a child of its own.
        const qint32 parent = it.value();
        const bool underServer =
            server <= 0 || parent == server || parents.value(parent, -1) == server;
        if (underServer && table.openedFile(it.key(), 1) == path)
            found.append(it.key());
    }
    return found;
}

QCoro::Task<void> PipeLog::closeIfOurs(Tmux tmux, QString pane, QString path, qint32 server) {
    auto finding = onPool([path, server] { return writers(path, server); });
    const QList<qint32> found = co_await finding;
    // Our writer gone: the user piped the pane since (which ended ours), or
    // the pipe closed. Either way the pane's pipe is not ours to close.
    if (found.isEmpty())
        co_return;
    QStringList args{"pipe-pane", "-t", pane};
    co_await tmux.run(std::move(args));
}

std::vector<PipeLog::Stale> PipeLog::staleLogs(const QString& folder) {
    const ProcessTable& table = ProcessTable::current();
    std::vector<Stale> stale;
    const QFileInfoList folders =
        QDir(folder).entryInfoList({kFolderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden);
    for (const QFileInfo& info : folders) {
        if (info.isSymLink())
            continue;
        const std::optional<qint32> owner = ownerOfFolder(info.fileName());
        if (!owner || *owner == QCoreApplication::applicationPid())
            continue;
        // A running process of that id may be another program that took the
        // id over; the folder is then left rather than risk a live agent's.
        if (const auto record = table.record(*owner); record && !record->ended)
            continue;
        const QFileInfoList logs = QDir(info.filePath()).entryInfoList(QDir::Files | QDir::Hidden);
        for (const QFileInfo& log : logs) {
            const std::optional<QString> pane = paneOfLog(log.fileName());
            if (log.isSymLink() || !pane)
                continue;
            stale.push_back(Stale{log.filePath(), *pane, {}});
        }
        if (logs.isEmpty())
            QDir().rmdir(info.filePath());
    }
    if (stale.empty())
        return stale;
    const QHash<qint32, qint32> parents = livingParents(table);
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        const QString file = table.openedFile(it.key(), 1);
        if (file.isEmpty())
            continue;
        for (Stale& log : stale) {
            if (log.path == file)
                log.writers.append({it.key(), it.value(), parents.value(it.value(), -1)});
        }
    }
    return stale;
}

QCoro::Task<void> PipeLog::sweepStale(Tmux tmux) {
    const QString temporary = QDir::tempPath();
    auto finding = onPool([temporary] { return staleLogs(temporary); });
    const std::vector<Stale> stale = co_await finding;
    if (stale.empty())
        co_return;
    qint32 server = 0;
    const bool written = std::any_of(stale.begin(), stale.end(),
                                     [](const Stale& log) { return !log.writers.isEmpty(); });
    if (written) {
        QStringList args{"display-message", "-p", "#{pid}"};
        const CommandResult result = co_await tmux.run(std::move(args));
        server = result.ok ? result.output.trimmed().toInt() : 0;
    }
    int closed = 0;
    for (const Stale& log : stale) {
        bool elsewhere = false;
        bool here = false;
        for (const Stale::Writer& writer : log.writers) {
            const bool ours =
                server > 0 && (writer.parent == server || writer.grandparent == server);
            (ours ? here : elsewhere) = true;
        }
        if (here) {
            QStringList args{"pipe-pane", "-t", log.pane};
            const CommandResult result = co_await tmux.run(std::move(args));
            closed += result.ok ? 1 : 0;
        }
        if (!elsewhere)
            remove(log.path);
    }
    qCInfo(lcTerminals) << "closed" << closed << "pipes left by an agent no longer running";
}

} // namespace vantle
