#include "platform/osascript.h"

#include "platform/app_paths.h"
#include "platform/user_defaults.h"

#include <QFileInfo>

namespace vantle::Osascript {

QString programPath() {
    // One object per settings file, so a lookup costs a stat, not a read.
    thread_local std::optional<UserDefaults> defaults;
    if (!defaults || defaults->path() != AppPaths::userDefaultsFile())
        defaults.emplace();
    const std::optional<QString> chosen = defaults->string(QLatin1String(programPathKey));
    return chosen && !chosen->isEmpty() ? *chosen : QString::fromLatin1(defaultProgramPath);
}

bool runnerExists() {
    return QFileInfo(programPath()).isExecutable();
}

QCoro::Task<CommandResult> run(QString script, std::chrono::milliseconds timeout) {
    QStringList args{QStringLiteral("-e"), std::move(script)};
    co_return co_await runCommand(programPath(), std::move(args), QStringLiteral("/"), std::nullopt,
                                  timeout);
}

} // namespace vantle::Osascript
