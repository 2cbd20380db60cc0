#pragma once

#include "protocol/wire_slash_commands.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace vantle {

// The slash commands a session's agent understands: its built-in ones and the
// user's own command files and skills, read afresh on every request.
namespace SlashCommandCatalogue {

struct Building {
    QList<WireSlashCommand> commands;
    QSet<QString> seen;
};

QList<WireSlashCommand> slashCommands(const QString& cwd, const QString& kindName,
                                      bool isNativeAdapter);
QList<WireSlashCommand> builtInCommands(const QString& kindName);

void scanCommandFolder(const QString& folder, Building& into);
void scanSkills(const QString& folder, Building& into);

std::optional<QString> frontMatterDescription(const QString& path);
std::optional<QString> firstLineDescription(const QString& path);
// The same rules over bytes already read (the first 600 and 400 bytes).
std::optional<QString> frontMatterDescriptionOf(const QByteArray& head);
std::optional<QString> firstLineDescriptionOf(const QByteArray& head);

} // namespace SlashCommandCatalogue

} // namespace vantle
