#include "services/slash_command_files.h"

#include "discovery/agent_kind.h"
#include "services/user_files.h"

#include <QDir>
#include <QFileInfo>

namespace vantle::ShellIntegration {

namespace {

QString markdownCommand(const QString& agentName, const QString& resume, const QString& command) {
    return QStringLiteral(
               "---\n"
               "description: Connect this %1 session to Vantle for phone control\n"
               "---\n"
               "Print exactly the following to the user, then stop — do not run any "
               "tools:\n"
               "\n"
               "To control this session from your phone, resume it wrapped by `ptw`:\n"
               "\n"
               "    %2\n"
               "\n"
               "Tip: with Vantle's shell integration installed, running `%3` already "
               "connects every new session, so this is only needed for a session started "
               "without the wrapper.")
        .arg(agentName, resume, command);
}

// For an agent without a resume flag, in Gemini's command form: the chat is
// saved, and resumed in a run under ptw.
QString saveAndResumeCommand(const QString& agentName, const QString& command) {
    return QStringLiteral(
               "description = \"Connect this %1 session to Vantle for phone control\"\n"
               "prompt = \"\"\"\n"
               "Print exactly the following to the user, then stop — do not run any tools:\n"
               "\n"
               "%1 CLI has no resume flag. To control this chat from your phone, save it, relaunch "
               "%1 wrapped by `ptw` and resume it:\n"
               "\n"
               "    /chat save ptw\n"
               "    ptw %2\n"
               "    /chat resume ptw\n"
               "\n"
               "Tip: with Vantle's shell integration installed, running `%2` already connects "
               "every new session, so this is only needed for a session started without the "
               "wrapper.\n"
               "\"\"\"\n")
        .arg(agentName, command);
}

// Hashes of command-file texts that earlier versions wrote; such a file is
// ours to replace. The current texts count too.
const QStringList kEarlierCommandFileHashes = {};

bool isOurCommandFile(const QByteArray& bytes) {
    const QString hash = sha256Hex(bytes);
    if (kEarlierCommandFileHashes.contains(hash))
        return true;
    for (const CommandFile& file : commandFiles())
        if (sha256Hex(file.text) == hash)
            return true;
    return false;
}

} // namespace

QList<CommandFile> commandFiles() {
    QList<CommandFile> files;
    for (const AgentKindRow& row : kAgentKinds) {
        const AgentResumeFile& file = row.resumeFile;
        if (!file.path)
            continue;
        const QString agentName = QString::fromUtf8(file.agentName);
        const QString command = QString::fromLatin1(row.command);
        files.append({QString::fromUtf8(file.folder), QString::fromUtf8(file.path),
                      file.resume
                          ? markdownCommand(agentName, QString::fromUtf8(file.resume), command)
                          : saveAndResumeCommand(agentName, command)});
    }
    return files;
}

InstallReport installSlashCommands(const QString& home) {
    InstallReport report;
    const QDir dir(home);
    for (const CommandFile& file : commandFiles()) {
        if (!file.requiredFolder.isEmpty() && !QFileInfo(dir.filePath(file.requiredFolder)).isDir())
            continue;
        const QString path = dir.filePath(file.path);
        const QByteArray wanted = file.text.toUtf8();
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
            const auto current = readUserFile(path, 64 * 1024);
            // A file of the user's own under our name stays as it is.
            if (!current || !isOurCommandFile(*current) || *current == wanted)
                continue;
        }
        const UserFileWrite written = makeFolder(QFileInfo(path).path())
                                          ? writeUserFile(path, wanted)
                                          : UserFileWrite::failed;
        reportUserFileWrite(report, written, path, homeRelative(path, home));
    }
    return report;
}

} // namespace vantle::ShellIntegration
