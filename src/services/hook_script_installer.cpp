#include "services/hook_script_installer.h"

#include "appinfo/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/file_entry.h"
#include "services/embedded_texts.h"
#include "services/user_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstddef>

namespace vantle::HookScriptInstaller {

namespace {

// What fits on a script's first line after "#!" on every kernel we run on.
constexpr qsizetype kLongestInterpreter = 125;

// Why `path` cannot be trusted to stay what it is; empty when it can.
QString whyUntrusted(const QString& path, Owners owners) {
    const std::optional<FileEntry> entry = FileEntry::at(path, FileEntry::Links::followed);
    if (!entry)
        return QStringLiteral("%1 cannot be examined").arg(path);
    if (!entry->ownedByRoot && (owners == Owners::rootOnly || !entry->ownedByUser))
        return QStringLiteral("%1 belongs to %2")
            .arg(path, owners == Owners::rootOnly ? QStringLiteral("a user other than root")
                                                  : QStringLiteral("another user"));
    if ((entry->permissions & 0002) != 0)
        return QStringLiteral("%1 is writable by others").arg(path);
    if ((entry->permissions & 0020) != 0)
        return QStringLiteral("%1 is writable by its group").arg(path);
    return {};
}

// A file that starts with "#!" is a script: the kernel would start another
// program for it at every event.
bool isScript(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(2) == "#!";
}

QString refusal(const QString& candidate, const QString& why) {
    return QStringLiteral("%1 (%2)").arg(candidate, why);
}

} // namespace

QString Interpreter::problem() const {
    if (!path.isEmpty())
        return {};
    if (refused.isEmpty())
        return QStringLiteral("Claude Code hooks not installed: no python3 found");
    return QStringLiteral("Claude Code hooks not installed: no python3 can be used: ") +
           refused.join(QStringLiteral(", "));
}

QString carriedScript() {
    return QString::fromUtf8(embedded::vantle_event_py, qsizetype(embedded::vantle_event_py_size));
}

QString scriptText(const QString& interpreter) {
    const QString carried = carriedScript();
    const qsizetype firstLineEnd = carried.indexOf(QLatin1Char('\n'));
    return QStringLiteral("#!") + interpreter + carried.mid(firstLineEnd);
}

QString whyRefused(const QString& candidate, Owners owners) {
    const QFileInfo found(candidate);
    if (!found.isFile() || !found.isExecutable())
        return QStringLiteral("not an executable file");
    // The kernel ends the first line's program at a blank and reads only so
    // many bytes of it.
    static const QRegularExpression blank(QStringLiteral("\\s"));
    if (candidate.contains(blank))
        return QStringLiteral("a blank in its path");
    if (candidate.toUtf8().size() > kLongestInterpreter)
        return QStringLiteral("its path is too long for a script's first line");
    const QString target = found.canonicalFilePath();
    for (const QString& checked :
         {found.absolutePath(), target, QFileInfo(target).absolutePath()}) {
        const QString why = whyUntrusted(checked, owners);
        if (!why.isEmpty())
            return why;
    }
    if (isScript(target))
        return QStringLiteral("a wrapper script, not an interpreter");
    return {};
}

QStringList systemCandidates() {
    return {QStringLiteral("/usr/bin/python3"), QStringLiteral("/usr/local/bin/python3"),
            QStringLiteral("/bin/python3")};
}

Interpreter systemInterpreter(const QStringList& candidates) {
    Interpreter result;
    for (const QString& candidate : candidates) {
        if (!QFileInfo::exists(candidate))
            continue;
        const QString why = whyRefused(candidate, Owners::rootOnly);
        if (why.isEmpty()) {
            result.path = candidate;
            return result;
        }
        result.refused.append(refusal(candidate, why));
    }
    return result;
}

Interpreter findInterpreter(const QString& searchPath) {
    Interpreter result;
    for (const QString& folder : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // A relative folder would name another program in each working folder.
        if (!folder.startsWith(QLatin1Char('/')))
            continue;
        const QFileInfo found(QDir(folder).filePath(QStringLiteral("python3")));
        if (!found.isFile() || !found.isExecutable())
            continue;
        const QString why = whyRefused(found.filePath(), Owners::rootOrUser);
        if (why.isEmpty()) {
            result.path = found.filePath();
            return result;
        }
        result.refused.append(refusal(found.filePath(), why));
    }
    return result;
}

std::optional<QString> interpreterOf(const QByteArray& script) {
    if (!script.startsWith("#!/"))
        return std::nullopt;
    const qsizetype end = script.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    const QByteArray line = script.mid(2, end - 2);
    // Only a first line we would write: one absolute path, nothing after it.
    if (line.contains(' ') || line.contains('\t') || line.contains('\r') || line.contains('\0'))
        return std::nullopt;
    const QString path = QFile::decodeName(line);
    // A name that does not survive decoding names some other file.
    if (QFile::encodeName(path) != line || path.endsWith(QLatin1String("/env")))
        return std::nullopt;
    return path;
}

std::optional<QString> installedInterpreter(const QString& binFolder) {
    const auto script =
        readUserFile(QDir(binFolder).filePath(QStringLiteral("vantle-event")), 256 * 1024);
    if (!script)
        return std::nullopt;
    return interpreterOf(*script);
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
