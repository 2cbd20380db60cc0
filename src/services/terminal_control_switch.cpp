#include "services/terminal_control_switch.h"

#include "runtime/pool_hop.h"
#include "services/terminal_control_leftovers.h"

#include <QPointer>

#include <cstdio>

namespace vantle {

TerminalControlSwitch::TerminalControlSwitch(std::shared_ptr<TerminalControlInstallers> installers,
                                             QObject* parent)
    : QObject(parent), installers_(std::move(installers)) {}

TerminalControlSwitch::~TerminalControlSwitch() {
    // Callers still waiting end now, without touching this switch again.
    closing_ = true;
    settled_.wakeAll();
}

QCoro::Task<void> TerminalControlSwitch::set(bool enabled) {
    userAsked_ = true;
    return request(enabled, true);
}

QCoro::Task<void> TerminalControlSwitch::refresh(bool enabled) {
    return request(enabled, false);
}

QCoro::Task<void> TerminalControlSwitch::removeLeftovers(std::optional<bool> stored, QString home) {
    if (stored != std::optional<bool>(false))
        co_return;
    QPointer<TerminalControlSwitch> self(this);
    auto checking = onPool([home] { return hasTerminalControlLeftovers(home); });
    const bool leftovers = co_await checking;
    // A request of the user's meanwhile decides instead.
    if (!self || !leftovers || userAsked_)
        co_return;
    std::fputs("vantle-agent: terminal control is off (\"vantle.terminalControlEnabled\": false): "
               "removing its blocks from the shell start-up files and its Claude Code hooks\n",
               stdout);
    auto removing = refresh(false);
    co_await removing;
}

QCoro::Task<void> TerminalControlSwitch::request(bool enabled, bool byUser) {
    QPointer<TerminalControlSwitch> self(this);
    const quint64 ticket = ++asked_;
    wanted_ = enabled;
    byUser_ = byUser_ || byUser;
    if (running_) {
        // The run under way takes this request up when its current step ends.
        while (!closing_ && done_ < ticket)
            co_await settled_;
        co_return;
    }
    running_ = true;
    const std::shared_ptr<TerminalControlInstallers> installers = installers_;
    while (done_ < asked_) {
        const quint64 upTo = asked_;
        const bool on = wanted_;
        auto step = on ? installers->installHooks(byUser_) : installers->removeHooks();
        co_await step;
        if (!self)
            co_return;
        // The user's own files changed: said with their names, and only
        // when a file did change, so a start that finds all in place is quiet.
        if (const QStringList changed = installers->changedFiles(); on && !changed.isEmpty())
            std::fprintf(stdout, "vantle-agent: terminal control is on; changed %s\n",
                         qPrintable(changed.join(QStringLiteral(", "))));
        done_ = upTo;
        // A request taken meanwhile decides instead: the loop runs again for it.
        if (done_ == asked_ && byUser_) {
            byUser_ = false;
            if (onSettled)
                onSettled(on);
        }
        settled_.wakeAll();
        if (!self)
            co_return;
    }
    running_ = false;
}

} // namespace vantle
