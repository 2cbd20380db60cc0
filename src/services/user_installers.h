#pragma once

#include "runtime/life_guard.h"
#include "services/install_report.h"
#include "services/ptw_installer.h"
#include "services/terminal_control_installers.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace vantle {

// What terminal control installs in the user's home: the PTY wrapper, the
// shell integration, the hook script and the Claude Code hooks. The work runs
// off the main thread; what could not be done shows in `status()`.
class UserInstallers final : public TerminalControlInstallers {
public:
    // `home` empty: the user's home folder at each call.
    explicit UserInstallers(QString home = {});

    // The PTY wrapper, on every start whatever the switch says.
    QCoro::Task<void> installWrapper() override;
    // The shell integration, the hook script and the Claude Code hooks. The
    // user's login shell is asked for its search path only when neither the
    // system's python3 nor, short of `switchingOn`, the one already installed
    // can serve.
    QCoro::Task<void> installHooks(bool switchingOn) override;
    // The shell blocks and the Claude Code hook entries; installed programs
    // and command files stay.
    QCoro::Task<void> removeHooks() override;

    QString status() const override;
    QStringList changedFiles() const override { return hooks_.changed; }

    // Where the built ptw is found (the standard places when not set).
    void setPtwOptions(PtwInstaller::Options options) { ptwOptions_ = std::move(options); }
    // Where python3 is looked for (the user's search path when not set).
    void setSearchPath(QString searchPath) { searchPath_ = std::move(searchPath); }
    // The login shell asked for the search path, as if this process's PATH
    // were `ownPath` (this process's, $SHELL and 10 s when not set).
    void setLoginShell(QString ownPath, QString shell, std::chrono::milliseconds limit) {
        loginShell_ = LoginShell{std::move(ownPath), std::move(shell), limit};
    }
    // Where the system's python3 is looked for first.
    void setSystemInterpreters(QStringList paths) { systemInterpreters_ = std::move(paths); }

private:
    QString home() const;
    void report(InstallReport& area, InstallReport result);

    QString home_;
    std::optional<PtwInstaller::Options> ptwOptions_;
    std::optional<QString> searchPath_;
    struct LoginShell {
        QString ownPath;
        QString shell;
        std::chrono::milliseconds limit;
    };
    std::optional<LoginShell> loginShell_;
    QStringList systemInterpreters_;
    InstallReport wrapper_;
    InstallReport hooks_;
    // An install that ends after the installers went reports to nobody.
    LifeGuard alive_;
};

} // namespace vantle
