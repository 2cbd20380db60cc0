#include "services/user_installers.h"

#include "platform/app_paths.h"
#include "services/claude_hooks.h"
#include "services/hook_script_installer.h"
#include "services/services_log.h"
#include "services/shell_integration.h"
#include "services/user_search_path.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace vantle {

UserInstallers::UserInstallers(QString home) : home_(std::move(home)) {}

QString UserInstallers::home() const {
    return home_.isEmpty() ? AppPaths::homeDirectory() : home_;
}

QString UserInstallers::status() const {
    return (wrapper_.problems + hooks_.problems).join(QStringLiteral("; "));
}

void UserInstallers::report(InstallReport& area, InstallReport result) {
    const QString before = status();
    area = std::move(result);
    if (status() != before && onStatusChange)
        onStatusChange();
}

QCoro::Task<void> UserInstallers::installWrapper() {
    PtwInstaller::Options options;
    if (ptwOptions_)
        options = *ptwOptions_;
    else
        options.bundleLocations = PtwInstaller::defaultBundleLocations();
    options.binFolder = QDir(home()).filePath(QStringLiteral(".vantle/bin"));
    QCoro::Task<InstallReport> installing = PtwInstaller::installIfNeeded(options);
    report(wrapper_, co_await std::move(installing));
}

QCoro::Task<void> UserInstallers::installHooks() {
    const QString home = this->home();
    QString searchPath;
    if (searchPath_) {
        searchPath = *searchPath_;
    } else {
        auto resolving = UserSearchPath::resolve();
        searchPath = co_await resolving;
    }
    QFuture<InstallReport> installed = QtConcurrent::run([home, searchPath] {
        InstallReport report = ShellIntegration::install(home);
        const auto python = HookScriptInstaller::findInterpreter(searchPath);
        if (python.path.isEmpty()) {
            // Registering a script that cannot run would make Claude Code
            // report a failed hook at every event.
            qCWarning(lcServices).noquote() << python.problem;
            report.fail(python.problem);
            return report;
        }
        const QString bin = QDir(home).filePath(QStringLiteral(".vantle/bin"));
        report.merge(HookScriptInstaller::installIfNeeded(bin, python.path));
        if (QFileInfo(QDir(bin).filePath(QStringLiteral("vantle-event"))).isExecutable())
            report.merge(ClaudeHooks::install(home));
        return report;
    });
    report(hooks_, co_await installed);
}

QCoro::Task<void> UserInstallers::removeHooks() {
    const QString home = this->home();
    QFuture<InstallReport> removed = QtConcurrent::run([home] {
        InstallReport report = ShellIntegration::uninstall(home);
        report.merge(ClaudeHooks::uninstall(home));
        return report;
    });
    report(hooks_, co_await removed);
}

} // namespace vantle
