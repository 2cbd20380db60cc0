// The terminal-control switch.
#include "app/agent_core.h"

#include "platform/user_defaults.h"
#include "services/terminal_control_switch.h"

namespace vantle {

QCoro::Task<void> AgentCore::enableTerminalControl() {
    return terminalControlSwitch_->set(true);
}

QCoro::Task<void> AgentCore::disableTerminalControl() {
    return terminalControlSwitch_->set(false);
}

void AgentCore::settleTerminalControl(bool enabled) {
    terminalControlEnabled.set(enabled);
    parts_.defaults->setBool(QStringLiteral("vantle.terminalControlEnabled"), enabled);
}

} // namespace vantle
