#include "services/terminal_control.h"

#include "platform/user_defaults.h"
#include "services/user_installers.h"

namespace vantle {

TerminalControl::TerminalControl(UserDefaults& defaults, UserInstallers& installers)
    : defaults_(defaults), installers_(installers),
      enabled_(defaults.boolValue(QLatin1String(defaultsKey)).value_or(false)) {}

void TerminalControl::set(bool enabled) {
    const bool changed = enabled != enabled_;
    enabled_ = enabled;
    defaults_.setBool(QLatin1String(defaultsKey), enabled);
    if (changed && onChange)
        onChange();
}

QCoro::Task<void> TerminalControl::enable() {
    QCoro::Task<void> installing = installers_.installHooks();
    co_await std::move(installing);
    set(true);
}

QCoro::Task<void> TerminalControl::disable() {
    QCoro::Task<void> removing = installers_.removeHooks();
    co_await std::move(removing);
    set(false);
}

QCoro::Task<void> TerminalControl::installAtStart() {
    QCoro::Task<void> wrapper = installers_.installWrapper();
    co_await std::move(wrapper);
    if (enabled_) {
        QCoro::Task<void> hooks = installers_.installHooks();
        co_await std::move(hooks);
    }
}

} // namespace vantle
