// The terminal-control switch.
#include "app/agent_core.h"

#include "app/agent_core_options.h"
#include "appinfo/user_defaults.h"
#include "services/terminal_control_switch.h"

#include <QDir>

namespace vantle {

namespace {

const QString kTerminalControlKey = QStringLiteral("vantle.terminalControlEnabled");

} // namespace

void AgentCore::settleTerminalControl(bool enabled) {
    terminalControlEnabled.set(enabled);
    parts_->defaults->setBool(kTerminalControlKey, enabled);
}

QCoro::Task<void> AgentCore::refreshTerminalControl() {
    // Through the switch, so a user's request meanwhile comes after it.
    if (terminalControlEnabled())
        return terminalControlSwitch_->refresh(true);
    return terminalControlSwitch_->removeLeftovers(
        parts_->defaults->boolValue(kTerminalControlKey), QDir::homePath());
}

} // namespace vantle
