#include "services/user_installers.h"

#include "appinfo/app_paths.h"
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

UserInstallers::UserInstallers(QString home)
    : home_(std::move(home)), systemInterpreters_(HookScriptInstaller::systemCandidates()) {}

QString UserInstallers::home() const {
    return home_.isEmpty() ? AppPaths::homeDirectory() : home_;
}

QString UserInstallers::status() const {
    return (wrapper_.problems + hooks_.problems + wrapper_.notes + hooks_.notes)
        .join(QStringLiteral("; "));
}

void UserInstallers::report(InstallReport& area, InstallReport result) {
    const QString before = status();
    area = std::move(result);
    if (status() != before)
        emit statusChanged();
}

QCoro::Task<void> UserInstallers::installWrapper() {
    PtwInstaller::Options options;
    if (ptwOptions_)
        options = *ptwOptions_;
    else
        options.bundleLocations = PtwInstaller::defaultBundleLocations();
    options.binFolder = QDir(home()).filePath(QStringLiteral(".vantle/bin"));
    const LifeGuard::Watch self = alive_.watch();
    QCoro::Task<InstallReport> installing = PtwInstaller::installIfNeeded(options);
    InstallReport result = co_await std::move(installing);
    if (self.alive())
        report(wrapper_, std::move(result));
}

QCoro::Task<void> UserInstallers::installHooks(bool switchingOn) {
    const QString home = this->home();
    const QString bin = QDir(home).filePath(QStringLiteral(".vantle/bin"));
    const QStringList systemPaths = systemInterpreters_;
    const std::optional<QString> knownSearchPath = searchPath_;
    const std::optional<LoginShell> loginShell = loginShell_;
    const LifeGuard::Watch self = alive_.watch();
    // Without a login shell: the system's python3, else the one installed
    // before while it is still there and safe.
    QFuture<HookScriptInstaller::Interpreter> choosing =
        QtConcurrent::run([bin, systemPaths, switchingOn] {
            auto python = HookScriptInstaller::systemInterpreter(systemPaths);
            if (!python.path.isEmpty() || switchingOn)
                return python;
            const auto installed = HookScriptInstaller::installedInterpreter(bin);
            if (installed &&
                HookScriptInstaller::whyRefused(*installed, HookScriptInstaller::Owners::rootOrUser)
                    .isEmpty())
                python.path = *installed;
            return python;
        });
    HookScriptInstaller::Interpreter python = co_await choosing;
    std::optional<QString> searchPath;
    QString lookupFailure;
    if (python.path.isEmpty()) {
        if (knownSearchPath) {
            searchPath = *knownSearchPath;
        } else {
            auto looking = loginShell
                               ? UserSearchPath::lookUp(loginShell->ownPath, loginShell->shell,
                                                        loginShell->limit)
                               : UserSearchPath::lookUp();
            const UserSearchPath::Lookup lookup = co_await looking;
            searchPath = lookup.path;
            lookupFailure = lookup.failure;
        }
    }
    QFuture<InstallReport> installed =
        QtConcurrent::run([home, bin, python, searchPath, lookupFailure] {
            InstallReport report = ShellIntegration::install(home);
            HookScriptInstaller::Interpreter chosen = python;
            if (searchPath) {
                const auto found = HookScriptInstaller::findInterpreter(*searchPath);
                chosen.path = found.path;
                chosen.refused += found.refused;
            }
            if (chosen.path.isEmpty()) {
                // Registering a script that cannot run would make Claude Code
                // report a failed hook at every event.
                for (QString& refused : chosen.refused)
                    refused = homeRelative(refused, home);
                // Why the user's own python3 may not have been looked for at all.
                QString problem = chosen.problem();
                if (!lookupFailure.isEmpty())
                    problem += QStringLiteral("; ") + lookupFailure;
                qCWarning(lcServices).noquote() << problem;
                report.fail(problem);
                return report;
            }
            for (const QString& refused : chosen.refused)
                qCDebug(lcServices).noquote() << "python3 passed over:" << refused;
            report.merge(HookScriptInstaller::installIfNeeded(bin, chosen.path));
            if (QFileInfo(QDir(bin).filePath(QStringLiteral("vantle-event"))).isExecutable())
                report.merge(ClaudeHooks::install(home));
            return report;
        });
    InstallReport result = co_await installed;
    if (self.alive())
        report(hooks_, std::move(result));
}

QCoro::Task<void> UserInstallers::removeHooks() {
    const QString home = this->home();
    const LifeGuard::Watch self = alive_.watch();
    QFuture<InstallReport> removed = QtConcurrent::run([home] {
        InstallReport report = ShellIntegration::uninstall(home);
        report.merge(ClaudeHooks::uninstall(home));
        return report;
    });
    InstallReport result = co_await removed;
    if (self.alive())
        report(hooks_, std::move(result));
}

} // namespace vantle
