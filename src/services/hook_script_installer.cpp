#include "services/hook_script_installer.h"

#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "services/embedded_texts.h"
#include "services/user_files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstddef>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle::HookScriptInstaller {

namespace {

// What fits on a script's first line after "#!" on every kernel we run on.
constexpr qsizetype kLongestInterpreter = 125;

// Why `path` cannot be trusted to stay what it is; empty when it can: it
// belongs to root or to this user, and neither its group nor others may write it.
QString whyUntrusted(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("%1 cannot be examined").arg(path);
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(path);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("%1 is writable by others").arg(path);
    return {};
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

Interpreter findInterpreter(const QString& searchPath) {
    for (const QString& folder : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // A relative folder would name another program in each working folder.
        if (!folder.startsWith(QLatin1Char('/')))
            continue;
        const QFileInfo found(QDir(folder).filePath(QStringLiteral("python3")));
        if (!found.isFile() || !found.isExecutable())
            continue;
        const auto refused = [&](const QString& why) {
            return Interpreter{{},
                               QStringLiteral("Claude Code hooks not installed: python3 at %1 "
                                              "cannot be used (%2)")
                                   .arg(found.filePath(), why)};
        };
        // The kernel ends the first line's program at a blank and reads only
        // so many bytes of it.
        static const QRegularExpression blank(QStringLiteral("\\s"));
        if (found.filePath().contains(blank) ||
            found.filePath().toUtf8().size() > kLongestInterpreter)
            return refused(QStringLiteral("its path cannot stand on a script's first line"));
        const QString target = found.canonicalFilePath();
        for (const QString& checked :
             {found.absolutePath(), target, QFileInfo(target).absolutePath()}) {
            const QString why = whyUntrusted(checked);
            if (!why.isEmpty())
                return refused(why);
        }
        return {found.filePath(), {}};
    }
    return {{}, QStringLiteral("Claude Code hooks not installed: no python3 on the search path")};
}

InstallReport installIfNeeded(const QString& binFolder, const std::optional<QString>& interpreter) {
    InstallReport report;
    if (!interpreter || interpreter->isEmpty()) {
        report.fail(QStringLiteral("The Claude Code hook script was not installed: no python3"));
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

} // namespace vantle::HookScriptInstaller
