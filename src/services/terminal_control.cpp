#include "services/terminal_control.h"

#include "platform/app_paths.h"
#include "platform/user_defaults.h"
#include "services/claude_hooks.h"
#include "services/hook_script_installer.h"
#include "services/ptw_installer.h"
#include "services/shell_integration.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace vantle {

TerminalControl::TerminalControl(UserDefaults& defaults, QString home)
    : defaults_(defaults), home_(std::move(home)),
      enabled_(defaults.boolValue(QLatin1String(defaultsKey)).value_or(false)) {}

QString TerminalControl::home() const {
    return home_.isEmpty() ? AppPaths::homeDirectory() : home_;
}

QCoro::Task<InstallReport> TerminalControl::installTerminalParts() {
    const QString home = this->home();
    QFuture<InstallReport> installed = QtConcurrent::run([home] {
        InstallReport report = ShellIntegration::install(home);
        const QString bin = QDir(home).filePath(QStringLiteral(".vantle/bin"));
        report.merge(
            HookScriptInstaller::installIfNeeded(bin, HookScriptInstaller::findInterpreter()));
        // Registering a script that is not there would make Claude Code
        // report a failed hook at every event.
        if (QFileInfo(QDir(bin).filePath(QStringLiteral("vantle-event"))).isExecutable())
            report.merge(ClaudeHooks::install(home));
        return report;
    });
    co_return co_await installed;
}

void TerminalControl::finish(const InstallReport& report, std::optional<bool> enabled) {
    const QString status = report.problems.join(QStringLiteral("; "));
    bool changed = status != status_;
    status_ = status;
    if (enabled) {
        changed = changed || *enabled != enabled_;
        enabled_ = *enabled;
        defaults_.setBool(QLatin1String(defaultsKey), *enabled);
    }
    if (changed && onChange)
        onChange();
}

QCoro::Task<void> TerminalControl::enable() {
    QCoro::Task<InstallReport> installing = installTerminalParts();
    const InstallReport report = co_await std::move(installing);
    finish(report, true);
}

QCoro::Task<void> TerminalControl::disable() {
    const QString home = this->home();
    QFuture<InstallReport> removed = QtConcurrent::run([home] {
        InstallReport report = ShellIntegration::uninstall(home);
        report.merge(ClaudeHooks::uninstall(home));
        return report;
    });
    const InstallReport report = co_await removed;
    finish(report, false);
}

QCoro::Task<void> TerminalControl::installAtStart() {
    PtwInstaller::Options options;
    if (ptwOptions_)
        options = *ptwOptions_;
    else
        options.bundleLocations = PtwInstaller::defaultBundleLocations();
    options.binFolder = QDir(home()).filePath(QStringLiteral(".vantle/bin"));
    QCoro::Task<InstallReport> installingPtw = PtwInstaller::installIfNeeded(options);
    InstallReport report = co_await std::move(installingPtw);
    if (enabled_) {
        QCoro::Task<InstallReport> installing = installTerminalParts();
        report.merge(co_await std::move(installing));
    }
    finish(report, std::nullopt);
}

} // namespace vantle
