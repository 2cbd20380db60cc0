#include "discovery/process_scanner.h"

#include "discovery/agent_kind.h"
#include "appinfo/app_paths.h"
#include "platform/process_table.h"

#include <QFileInfo>

namespace vantle {

QString processArguments(qint32 pid) {
    const QStringList args = ProcessTable::current().arguments(pid);
    QString text;
    for (const QString& arg : args) {
        text += arg;
        text += QLatin1Char(' ');
    }
    return text;
}

QString processCwd(qint32 pid) {
    return ProcessTable::current().workingDirectory(pid);
}

std::optional<QDateTime> processStartDate(qint32 pid) {
    if (pid < 1)
        return std::nullopt;
    return ProcessTable::current().startTime(pid);
}

namespace ProcessScanner {

QString processArguments(qint32 pid) {
    if (pid < 1)
        return {};
    return vantle::processArguments(pid);
}

ArgvAndEnvironment argvAndEnvironment(qint32 pid) {
    ArgvAndEnvironment result;
    const ProcessTable& table = ProcessTable::current();
    result.argv = table.arguments(pid);
    if (result.argv.isEmpty())
        return result;
    for (const QString& name : readEnvironmentVariables())
        if (auto value = table.environmentVariable(pid, name))
            result.environment.insert(name, *value);
    return result;
}

qint32 processGroup(qint32 pid) {
    const auto rec = ProcessTable::current().record(pid);
    return rec ? rec->processGroup : -1;
}

QString commandName(qint32 pid) {
    const auto rec = ProcessTable::current().record(pid);
    return rec ? rec->commandName : QString();
}

QString ttyName(qint32 pid) {
    const auto rec = ProcessTable::current().record(pid);
    return rec ? rec->terminal : QString();
}

std::optional<QString> agentHint(qint32 pid) {
    return agentHint(ProcessTable::current(), pid);
}

std::optional<QString> agentHint(const ProcessTable& table, qint32 pid) {
    const auto record = table.record(pid);
    const QString command = record ? record->commandName : QString();
    QString arguments;
    for (const QString& arg : table.arguments(pid))
        arguments += arg + QLatin1Char(' ');
    const QString text = (command + QLatin1Char(' ') + arguments).toLower();
    for (const AgentHintWord& hint : agentHintWords())
        if (text.contains(QLatin1String(hint.word)))
            return QString::fromLatin1(hint.name);
    // A word too short to search for inside text counts as the process's own name.
    const QString lowerCommand = command.toLower();
    for (const AgentKindRow& row : kAgentKinds)
        if (!row.wordInText && lowerCommand == QLatin1String(row.command))
            return QString::fromLatin1(row.name);
    return std::nullopt;
}

QString expandPath(const QString& title) {
    const QString home = AppPaths::homeDirectory();
    if (title.startsWith(QLatin1String("~/")))
        return home + title.mid(1);
    if (title.startsWith(QLatin1Char('/')))
        return title;
    if (title.startsWith(QStringLiteral("\u2026/")))
        return home + QLatin1Char('/') + title.mid(2);
    if (title.startsWith(QLatin1String(".../")))
        return home + QLatin1Char('/') + title.mid(4);
    return home;
}

const QString& tmuxPath() {
    static const QString path = [] {
        for (const char* candidate :
             {"/opt/homebrew/bin/tmux", "/usr/local/bin/tmux", "/usr/bin/tmux"})
            if (QFileInfo::exists(QString::fromLatin1(candidate)))
                return QString::fromLatin1(candidate);
        return QStringLiteral("/usr/bin/tmux");
    }();
    return path;
}

} // namespace ProcessScanner

} // namespace vantle
