#include "services/terminal_control_leftovers.h"

#include "services/claude_hooks.h"
#include "services/shell_integration.h"
#include "services/user_files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vantle {

namespace {

bool hasOwnHooks(const QString& home) {
    const auto path = ClaudeHooks::settingsPath(home);
    if (!path)
        return false;
    const auto bytes = readUserFile(*path);
    if (!bytes)
        return false;
    const QJsonObject hooks =
        QJsonDocument::fromJson(*bytes).object().value(QLatin1String("hooks")).toObject();
    for (auto event = hooks.begin(); event != hooks.end(); ++event)
        for (const QJsonValue& entry : event.value().toArray())
            if (ClaudeHooks::isOwnEntry(entry))
                return true;
    return false;
}

} // namespace

bool hasTerminalControlLeftovers(const QString& home) {
    for (const QString& rc : ShellIntegration::rcFiles(home)) {
        const auto bytes = readUserFile(rc);
        if (!bytes)
            continue;
        const QString text = QString::fromUtf8(*bytes);
        if (ShellIntegration::stripBlock(text) != text)
            return true;
    }
    return hasOwnHooks(home);
}

} // namespace vantle
