#include "discovery/ptw_manifests.h"

#include "discovery/discovery_log.h"
#include "discovery/json_files.h"
#include "discovery/process_snapshot.h"
#include "appinfo/app_paths.h"
#include "platform/file_entry.h"
#include "platform/process_signal.h"
#include "platform/process_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace vantle::ProcessScanner {

namespace {

std::optional<qint32> positivePid(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number < 1 || number > INT32_MAX || std::floor(number) != number)
        return std::nullopt;
    return static_cast<qint32>(number);
}

bool processGone(const ProcessTable& table, qint32 pid) {
    // A command whose wrapper was killed is orphaned; until something collects
    // it, it lingers as a zombie, which has ended all the same. The record
    // (the pass has it already) answers; without one, whether the id lives.
    if (const auto record = table.record(pid))
        return record->ended;
    return !processExists(pid);
}

bool pathExists(const QString& path) {
    return FileEntry::at(path, FileEntry::Links::kept).has_value();
}

// Only the session's own socket beside the manifest goes, and only when it is
// a socket of ours: a manifest's text never names what gets deleted.
void removeStale(const QString& folder, const QString& manifestName) {
    const QString manifest = folder + QLatin1Char('/') + manifestName;
    QFile::remove(manifest);
    const QString id = manifestName.chopped(5); // ".json"
    const QString socket = folder + QLatin1Char('/') + id + ".sock";
    const std::optional<FileEntry> entry = FileEntry::at(socket, FileEntry::Links::kept);
    if (entry && entry->kind == FileEntry::Kind::socket && entry->ownedByUser)
        QFile::remove(socket);
}

// Compared by real paths, so a home reached through a symbolic link (the
// wrapper's and ours may name it differently) still matches.
bool insideFolder(const QString& path, const QString& folder) {
    if (!QDir::isAbsolutePath(path))
        return false;
    const QString parent = QFileInfo(QDir::cleanPath(path)).path();
    if (parent == QDir::cleanPath(folder))
        return true;
    const QString realParent = QFileInfo(parent).canonicalFilePath();
    return !realParent.isEmpty() && realParent == QFileInfo(folder).canonicalFilePath();
}

} // namespace

std::optional<PtwManifest> parsePtwManifest(const QByteArray& content) {
    const QJsonDocument doc = QJsonDocument::fromJson(content);
    const QJsonObject manifest = doc.object();
    if (!doc.isObject() || manifest.isEmpty())
        return std::nullopt;
    const QJsonValue tty = manifest.value(QLatin1String("pty_tty"));
    const QJsonValue socketPath = manifest.value(QLatin1String("socket_path"));
    if (!tty.isString() || !socketPath.isString())
        return std::nullopt;
    return PtwManifest{tty.toString(), socketPath.toString(),
                       positivePid(manifest.value(QLatin1String("pid")))};
}

QMap<QString, QString> readPtwManifests(const ProcessTable& table) {
    const QStringList folders{AppPaths::vantleSessionsDirectory(),
                              AppPaths::legacySessionsDirectory()};
    QMap<QString, QString> sockets;
    for (const QString& folder : folders) {
        const auto files = readJsonFiles(folder);
        if (!files)
            continue;
        for (const auto& [name, content] : *files) {
            const auto manifest = parsePtwManifest(content);
            if (!manifest) {
                qCDebug(lcDiscovery) << "ptw manifest unreadable, skipped:" << name;
                continue;
            }
            if (!insideFolder(manifest->socketPath, folder)) {
                qCDebug(lcDiscovery) << "ptw manifest names a socket outside its folder:" << name;
                continue;
            }
            if (!manifest->pid || processGone(table, *manifest->pid)) {
                removeStale(folder, name);
                continue;
            }
            if (!pathExists(manifest->socketPath))
                continue;
            sockets.insert(manifest->tty, manifest->socketPath);
        }
    }
    return sockets;
}

QMap<QString, QString> readPtwManifests(const ProcessSnapshot& pass) {
    const ProcessTable& table = pass; // read as any table, kept by the pass
    return pass.ptwManifests([&table] { return readPtwManifests(table); });
}

} // namespace vantle::ProcessScanner
