#pragma once

#include "services/install_report.h"
#include "services/ptw_installer.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace vantle {

// What terminal control installs in the user's home: the PTY wrapper, the
// shell integration, the hook script and the Claude Code hooks. The work runs
// off the main thread; what could not be done shows in `status()`.
class UserInstallers {
public:
    // `home` empty: the user's home folder at each call.
    explicit UserInstallers(QString home = {});
    virtual ~UserInstallers() = default;

    // The PTY wrapper, on every start whatever the switch says.
    QCoro::Task<void> installWrapper();
    // The shell integration, the hook script and the Claude Code hooks.
    QCoro::Task<void> installHooks();
    // The shell blocks and the Claude Code hook entries; installed programs
    // and command files stay.
    QCoro::Task<void> removeHooks();

    // One line for the user interface: empty when the last runs achieved
    // everything, else what went wrong.
    QString status() const;
    // Called when `status()` changed.
    std::function<void()> onStatusChange;

    // Where the built ptw is found (the standard places when not set).
    void setPtwOptions(PtwInstaller::Options options) { ptwOptions_ = std::move(options); }

private:
    QString home() const;
    void report(InstallReport& area, InstallReport result);

    QString home_;
    std::optional<PtwInstaller::Options> ptwOptions_;
    InstallReport wrapper_;
    InstallReport hooks_;
};

} // namespace vantle
