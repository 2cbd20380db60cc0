#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace vantle {

class UserDefaults;
class UserInstallers;

// The one switch that lets the application change the user's shell start-up
// files and Claude Code settings. Off until the user turns it on; kept across
// launches in the user default "vantle.terminalControlEnabled".
class TerminalControl {
public:
    static constexpr auto defaultsKey = "vantle.terminalControlEnabled";

    TerminalControl(UserDefaults& defaults, UserInstallers& installers);

    bool enabled() const { return enabled_; }

    // Installs, then sets the flag and the default whatever the installers
    // achieved (their status tells).
    QCoro::Task<void> enable();
    QCoro::Task<void> disable();
    // The start-up step: the wrapper always, the rest again while on.
    QCoro::Task<void> installAtStart();

    // Called when `enabled()` changed.
    std::function<void()> onChange;

private:
    void set(bool enabled);

    UserDefaults& defaults_;
    UserInstallers& installers_;
    bool enabled_ = false;
};

} // namespace vantle
