#include "services/claude_hooks.h"

#include "services/services_log.h"
#include "services/user_files.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace vantle::ClaudeHooks {

namespace {

struct EventRow {
    const char* name;
    const char* matcher; // nullptr: the entry has none
};
const EventRow kEvents[] = {{"PreToolUse", "*"},
                            {"Notification", nullptr},
                            {"Stop", nullptr},
                            {"UserPromptSubmit", nullptr},
                            {"PreCompact", nullptr}};

constexpr qint64 kSettingsLimit = 16 * 1024 * 1024;
// Another program may rewrite the file between our read and our write.
constexpr int kAttempts = 3;

QString scriptPath(const QString& home) {
    return QDir(home).filePath(QStringLiteral(".vantle/bin/vantle-event"));
}

bool isArrayOfObjects(const QJsonValue& value) {
    if (!value.isArray())
        return false;
    for (const QJsonValue& item : value.toArray())
        if (!item.isObject())
            return false;
    return true;
}

// The commands of an entry's "hooks" list; nothing when it has no such list.
QStringList commandsOf(const QJsonValue& entry) {
    QStringList commands;
    const QJsonValue hooks = entry.toObject().value(QLatin1String("hooks"));
    if (!isArrayOfObjects(hooks))
        return commands;
    for (const QJsonValue& hook : hooks.toArray()) {
        const QJsonValue command = hook.toObject().value(QLatin1String("command"));
        if (command.isString())
            commands.append(command.toString());
    }
    return commands;
}

// The path a command runs when the command is one shell word naming it: plain
// (as older versions wrote it), or single-quoted the way `hookCommand` quotes
// it, any ' in the path written as '\''. Nothing for any other command.
std::optional<QString> commandPath(const QString& command) {
    if (!command.startsWith(QLatin1Char('\''))) {
        static const QString special = QStringLiteral(" \t\n\"'\\$`;&|<>()");
        for (const QChar c : command)
            if (special.contains(c))
                return std::nullopt;
        return command;
    }
    QString path;
    qsizetype at = 0;
    while (at < command.size()) {
        if (command.at(at) == QLatin1Char('\'')) {
            const qsizetype close = command.indexOf(QLatin1Char('\''), at + 1);
            if (close < 0)
                return std::nullopt;
            path += command.sliced(at + 1, close - at - 1);
            at = close + 1;
        } else if (command.sliced(at).startsWith(QLatin1String("\\'"))) {
            path += QLatin1Char('\'');
            at += 2;
        } else {
            return std::nullopt;
        }
    }
    return path;
}

// Any command that mentions our script (this name or the one older versions
// installed) is ours: run through another interpreter, with arguments, or
// from a path that needs quoting, it would run the script a second time or
// fail at every event.
bool isOwnCommand(const QString& command, bool includeOlderName) {
    return command.contains(QLatin1String("vantle-event")) ||
           (includeOlderName && command.contains(QLatin1String("brannoc-event")));
}

bool isOwnHook(const QJsonValue& hook) {
    const QJsonValue command = hook.toObject().value(QLatin1String("command"));
    return command.isString() && isOwnCommand(command.toString(), true);
}

// Our commands as the shell would run them: a command that names one path
// alone stands for that path, however it is quoted, so a plain path written
// by an older version equals the quoted one we write now.
QStringList ownCommandsAsRun(const QJsonArray& entries) {
    QStringList own = ownCommands(entries);
    for (QString& command : own)
        if (const auto path = commandPath(command))
            command = *path;
    own.sort();
    return own;
}

// The entries without our hook objects; an entry goes only when no hook of
// another program is left in it.
QJsonArray withoutOwnHooks(const QJsonArray& entries) {
    QJsonArray kept;
    for (const QJsonValue& entry : entries) {
        if (!isOwnEntry(entry)) {
            kept.append(entry);
            continue;
        }
        QJsonObject object = entry.toObject();
        QJsonArray hooks;
        for (const QJsonValue& hook : object.value(QLatin1String("hooks")).toArray())
            if (!isOwnHook(hook))
                hooks.append(hook);
        if (hooks.isEmpty())
            continue;
        object.insert(QStringLiteral("hooks"), hooks);
        kept.append(object);
    }
    return kept;
}

struct Settings {
    bool missing = false;
    QByteArray bytes;
    QJsonObject object;
};

// The settings as they are now; nothing when the file exists but cannot be
// read or is not a JSON object.
std::optional<Settings> readSettings(const QString& path) {
    Settings settings;
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        settings.missing = true;
        return settings;
    }
    auto bytes = readUserFile(path, kSettingsLimit);
    if (!bytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCDebug(lcServices) << "Claude settings are not a JSON object; left alone:" << path;
        return std::nullopt;
    }
    settings.bytes = std::move(*bytes);
    settings.object = document.object();
    return settings;
}

enum class Change { none, changed };

// Applies `edit` to the settings and writes them when it changed something,
// re-reading just before the write so that another program's change in the
// meantime is not overwritten but edited again.
template <typename Edit> InstallReport update(const QString& home, Edit edit) {
    InstallReport report;
    const auto path = settingsPath(home);
    if (!path)
        return report;
    const QString shown = homeRelative(*path, home);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto settings = readSettings(*path);
        if (!settings) {
            report.fail(QStringLiteral("%1 is not a readable JSON object; Claude Code hooks "
                                       "were left unchanged")
                            .arg(shown));
            return report;
        }
        QJsonObject object = settings->object;
        if (edit(object, settings->missing) == Change::none)
            return report;
        const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
        const auto again = readSettings(*path);
        const bool unchanged =
            again && again->missing == settings->missing && again->bytes == settings->bytes;
        if (!unchanged)
            continue;
        reportUserFileWrite(report, writeUserFile(*path, text, 0600), *path, shown);
        return report;
    }
    report.fail(
        QStringLiteral("%1 kept changing; Claude Code hooks were left unchanged").arg(shown));
    return report;
}

} // namespace

std::optional<QString> settingsPath(const QString& home) {
    const QDir dir(home);
    const QString folder = dir.filePath(QStringLiteral(".claude"));
    if (!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink())
        return std::nullopt;
    return dir.filePath(QStringLiteral(".claude/settings.json"));
}

QString hookCommand(const QString& home) {
    QString quoted = scriptPath(home);
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

bool isOwnEntry(const QJsonValue& entry) {
    for (const QString& command : commandsOf(entry))
        if (isOwnCommand(command, true))
            return true;
    return false;
}

QStringList ownCommands(const QJsonArray& entries) {
    QStringList own;
    for (const QJsonValue& entry : entries)
        for (const QString& command : commandsOf(entry))
            if (isOwnCommand(command, false))
                own.append(command);
    own.sort();
    return own;
}

InstallReport install(const QString& home) {
    const QString command = hookCommand(home);
    return update(home, [&](QJsonObject& settings, bool) {
        const QJsonValue hooksValue = settings.value(QLatin1String("hooks"));
        QJsonObject hooks = hooksValue.isObject() ? hooksValue.toObject() : QJsonObject{};
        bool changed = false;
        for (const EventRow& row : kEvents) {
            const QString name = QLatin1String(row.name);
            const QJsonValue currentValue = hooks.value(name);
            const QJsonArray current =
                isArrayOfObjects(currentValue) ? currentValue.toArray() : QJsonArray{};
            QJsonArray updated = withoutOwnHooks(current);
            QJsonObject hook{{QStringLiteral("type"), QStringLiteral("command")},
                             {QStringLiteral("command"), command}};
            QJsonObject entry{{QStringLiteral("hooks"), QJsonArray{hook}}};
            if (row.matcher)
                entry.insert(QStringLiteral("matcher"), QLatin1String(row.matcher));
            updated.append(entry);
            if (current.size() == updated.size() &&
                ownCommandsAsRun(current) == ownCommandsAsRun(updated))
                continue;
            hooks.insert(name, updated);
            changed = true;
        }
        if (!changed)
            return Change::none;
        settings.insert(QStringLiteral("hooks"), hooks);
        return Change::changed;
    });
}

InstallReport uninstall(const QString& home) {
    return update(home, [](QJsonObject& settings, bool missing) {
        const QJsonValue hooksValue = settings.value(QLatin1String("hooks"));
        if (missing || !hooksValue.isObject())
            return Change::none;
        QJsonObject hooks = hooksValue.toObject();
        bool changed = false;
        for (const EventRow& row : kEvents) {
            const QString name = QLatin1String(row.name);
            const QJsonValue value = hooks.value(name);
            if (!isArrayOfObjects(value))
                continue;
            const QJsonArray kept = withoutOwnHooks(value.toArray());
            if (kept == value.toArray())
                continue;
            changed = true;
            // An event key goes only when our entries were all it held.
            if (kept.isEmpty())
                hooks.remove(name);
            else
                hooks.insert(name, kept);
        }
        if (!changed)
            return Change::none;
        if (hooks.isEmpty())
            settings.remove(QStringLiteral("hooks"));
        else
            settings.insert(QStringLiteral("hooks"), hooks);
        return Change::changed;
    });
}

} // namespace vantle::ClaudeHooks
