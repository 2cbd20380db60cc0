// The terminal-control switch.
#include "app/agent_core.h"

#include "platform/detached_tasks.h"
#include "platform/user_defaults.h"
#include "services/terminal_control_leftovers.h"
#include "services/terminal_control_switch.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>

namespace vantle {

namespace {

const QString kTerminalControlKey = QStringLiteral("vantle.terminalControlEnabled");

} // namespace

QCoro::Task<void> AgentCore::enableTerminalControl() {
    terminalControlAsked_ = true;
    return terminalControlSwitch_->set(true);
}

QCoro::Task<void> AgentCore::disableTerminalControl() {
    terminalControlAsked_ = true;
    return terminalControlSwitch_->set(false);
}

void AgentCore::settleTerminalControl(bool enabled) {
    terminalControlEnabled.set(enabled);
    parts_.defaults->setBool(kTerminalControlKey, enabled);
}

// Headless the saved key is the only switch: a "false" written by hand while
// the blocks and hooks are still in place is carried out here, as the settings
// window would. The flag and the key are already what the user wants.
QCoro::Task<void> AgentCore::removeTerminalControlLeftovers() {
    if (parts_.defaults->boolValue(kTerminalControlKey) != std::optional<bool>(false))
        co_return;
    QPointer<AgentCore> self(this);
    const QString home = QDir::homePath();
    QFuture<bool> checking =
        QtConcurrent::run([home] { return hasTerminalControlLeftovers(home); });
    const bool leftovers = co_await checking;
    // A request of the user's meanwhile decides instead.
    if (!self || !leftovers || terminalControlAsked_ || terminalControlEnabled())
        co_return;
    std::fputs("terminal control is off (\"vantle.terminalControlEnabled\": false): removing "
               "its blocks from the shell start-up files and its Claude Code hooks\n",
               stdout);
    DetachedTasks::start(terminalControlSwitch_->refresh(false));
}

} // namespace vantle
