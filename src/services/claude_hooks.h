#pragma once

#include "services/install_report.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Registration of the hook script in Claude Code's user settings
// (~/.claude/settings.json). Only the "hooks" entries that run our script are
// ours; everything else in the file keeps its meaning.
namespace vantle::ClaudeHooks {

// <home>/.claude/settings.json when <home>/.claude exists, else nothing.
std::optional<QString> settingsPath(const QString& home);

// The hook command: the installed script's path, single-quoted for the shell.
QString hookCommand(const QString& home);

// An entry with a hook whose command mentions our script (the current or an
// older name).
bool isOwnEntry(const QJsonValue& entry);
// Every command of the entries that mentions the current script, sorted.
QStringList ownCommands(const QJsonArray& entries);

// Puts one current entry for each of our events into the settings. A settings
// file that cannot be read or is not a JSON object is left alone and reported.
InstallReport install(const QString& home);
// Takes our entries out again; writes only when it removed something.
InstallReport uninstall(const QString& home);

} // namespace vantle::ClaudeHooks
