#include "services/hook_script_installer.h"

#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "services/embedded_texts.h"
#include "services/user_files.h"

#include <QDir>
#include <QFileInfo>

#include <cstddef>
#include <sys/stat.h>

namespace vantle::HookScriptInstaller {

namespace {

// Owned by root and writable by nobody else.
bool onlyRootCanChange(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool trusted(const QString& candidate) {
    const QFileInfo link(candidate);
    const QString target = link.canonicalFilePath();
    if (target.isEmpty() || !QFileInfo(target).isFile() || !QFileInfo(target).isExecutable())
        return false;
    return onlyRootCanChange(target) && onlyRootCanChange(QFileInfo(target).path()) &&
           onlyRootCanChange(link.path());
}

} // namespace

QString carriedScript() {
    return QString::fromUtf8(embedded::vantle_event_py, qsizetype(embedded::vantle_event_py_size));
}

QString scriptText(const QString& interpreter) {
    const QString carried = carriedScript();
    const qsizetype firstLineEnd = carried.indexOf(QLatin1Char('\n'));
    return QStringLiteral("#!") + interpreter + carried.mid(firstLineEnd);
}

std::optional<QString> findInterpreter(const QStringList& candidates) {
    for (const QString& candidate : candidates)
        if (trusted(candidate))
            return candidate;
    return std::nullopt;
}

InstallReport installIfNeeded(const QString& binFolder, const std::optional<QString>& interpreter) {
    InstallReport report;
    if (!interpreter) {
        report.fail(QStringLiteral("No python3 owned by root was found; the Claude Code hook "
                                   "script was not installed"));
        return report;
    }
    AppPaths::ensureDirectory(binFolder);
    const QDir dir(binFolder);
    const QString scriptPath = dir.filePath(QStringLiteral("vantle-event"));
    const QString hashPath = dir.filePath(QStringLiteral(".vantle-event.hash"));
    const QString script = scriptText(*interpreter);
    const QString hash = sha256Hex(script);
    const auto stored = readUserFile(hashPath, 4096);
    if (QFileInfo::exists(scriptPath) && stored && QString::fromUtf8(*stored) == hash)
        return report;
    if (!writeFileAtomically(scriptPath, script.toUtf8(), 0755)) {
        report.fail(QStringLiteral("Could not write ~/.vantle/bin/vantle-event"));
        return report;
    }
    // The hash goes last, so a failed installation is tried again next time.
    if (!writeFileAtomically(hashPath, hash.toUtf8(), 0644))
        report.fail(QStringLiteral("Could not write ~/.vantle/bin/.vantle-event.hash"));
    return report;
}

InstallReport installIfNeeded() {
    return installIfNeeded(AppPaths::vantleBinDirectory(), findInterpreter());
}

} // namespace vantle::HookScriptInstaller
