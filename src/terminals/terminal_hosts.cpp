#include "terminals/terminal_hosts.h"

#include "terminals/app_terminal/app_terminal_host.h"
#include "terminals/cmux/cmux_host.h"
#include "terminals/ptw/ptw_host.h"
#include "terminals/tmux/tmux_host.h"
#include "terminals/tty/tty_host.h"
#include "terminals/unhosted/unhosted_host.h"

namespace vantle {

const std::array<TerminalHostRow, 6> kTerminalHosts{{
    {"ptw", TerminalHost::Case::ptw, &ptwHost},
    {"cmux", TerminalHost::Case::cmux, &cmuxHost},
    {"tmux", TerminalHost::Case::tmuxPane, &tmuxHost},
    {"appTerminal", TerminalHost::Case::appTerminal, &appTerminalHost},
    {"tty", TerminalHost::Case::ttyOnly, &ttyHost},
    {"unhosted", std::nullopt, &unhostedHost},
}};

namespace {

const TerminalHostRow& hostRowOf(std::optional<TerminalHost::Case> host) {
    for (const TerminalHostRow& row : kTerminalHosts) {
        if (row.host == host)
            return row;
    }
    return kTerminalHosts.back(); // every case has its row: the table test holds it
}

} // namespace

const TerminalHostRow& terminalHostRow(const std::optional<TerminalHost>& host,
                                       const ProcessKind& kind) {
    if (host && host->kind() == TerminalHost::Case::ptw)
        return hostRowOf(TerminalHost::Case::ptw);
    // Discovery gives a cmux surface's own process no host.
    if (kind.kind() == ProcessKind::Case::cmux)
        return hostRowOf(TerminalHost::Case::cmux);
    return hostRowOf(host ? std::optional(host->kind()) : std::nullopt);
}

bool TerminalHostDriver::attachOutput(PTYSession&) const {
    return false;
}

void TerminalHostDriver::matchScreenSize(PTYSession&) const {}

QCoro::Task<bool> TerminalHostDriver::typeKeyIntoApplication(const InputTools& tools,
                                                             Session session, QString key) {
    auto injecting = tools.injector->sendText(key, *session, false);
    if (co_await injecting)
        co_return true;
    auto sending = tools.throughPTYSession(session, key.toUtf8());
    co_return co_await sending;
}

} // namespace vantle
