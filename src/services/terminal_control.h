#pragma once

#include "services/install_report.h"
#include "services/ptw_installer.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace vantle {

class UserDefaults;

// The one switch that lets the application change the user's shell start-up
// files and Claude Code settings. Off until the user turns it on; kept across
// launches in the user default "vantle.terminalControlEnabled". The installers
// run off the main thread; what they could not do shows in `status()`.
class TerminalControl {
public:
    static constexpr auto defaultsKey = "vantle.terminalControlEnabled";

    // `home` empty: the user's home folder at each call.
    explicit TerminalControl(UserDefaults& defaults, QString home = {});

    bool enabled() const { return enabled_; }
    // One line for the user interface: empty when the last run of the
    // installers achieved everything, else what went wrong.
    QString status() const { return status_; }

    // Shell blocks and command files, hook script, Claude Code hooks; then the
    // flag and the default.
    QCoro::Task<void> enable();
    // Shell blocks and Claude Code hooks out; then the flag and the default.
    // Installed programs and command files stay.
    QCoro::Task<void> disable();
    // The start-up step: ptw always, the rest again while the switch is on.
    QCoro::Task<void> installAtStart();

    // Where the start-up step finds the built ptw (the standard places when
    // not set).
    void setPtwOptions(PtwInstaller::Options options) { ptwOptions_ = std::move(options); }

    // Called when `enabled()` or `status()` changed.
    std::function<void()> onChange;

private:
    QString home() const;
    QCoro::Task<InstallReport> installTerminalParts();
    void finish(const InstallReport& report, std::optional<bool> enabled);

    UserDefaults& defaults_;
    QString home_;
    bool enabled_ = false;
    QString status_;
    std::optional<PtwInstaller::Options> ptwOptions_;
};

} // namespace vantle
