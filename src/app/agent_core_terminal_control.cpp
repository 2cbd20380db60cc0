// The terminal-control switch.
#include "app/agent_core.h"

#include "platform/user_defaults.h"
#include "services/terminal_control_installers.h"

namespace vantle {

namespace {
const QString kTerminalControlKey = QStringLiteral("vantle.terminalControlEnabled");
} // namespace

QCoro::Task<void> AgentCore::enableTerminalControl() {
    QPointer<AgentCore> self(this);
    const std::shared_ptr<TerminalControlInstallers> installers = installers_;
    auto installing = installers->installHooks();
    co_await installing;
    if (!self)
        co_return;
    terminalControlEnabled.set(true);
    defaults_->setBool(kTerminalControlKey, true);
}

QCoro::Task<void> AgentCore::disableTerminalControl() {
    QPointer<AgentCore> self(this);
    const std::shared_ptr<TerminalControlInstallers> installers = installers_;
    auto removing = installers->removeHooks();
    co_await removing;
    if (!self)
        co_return;
    terminalControlEnabled.set(false);
    defaults_->setBool(kTerminalControlKey, false);
}

} // namespace vantle
