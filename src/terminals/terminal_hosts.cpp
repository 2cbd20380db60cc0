#include "terminals/terminal_hosts.h"

#include "discovery/agent_kind.h"
#include "discovery/host_traits.h"
#include "terminals/app_terminal/app_terminal_host.h"
#include "terminals/app_terminal/app_terminal_output.h"
#include "terminals/cmux/cmux_host.h"
#include "terminals/cmux/cmux_socket.h"
#include "terminals/cmux/cmux_surface_output.h"
#include "terminals/own_pty_output.h"
#include "terminals/ptw/ptw_host.h"
#include "terminals/pty_session.h"
#include "terminals/terminal_tools.h"
#include "terminals/tmux/tmux.h"
#include "terminals/tmux/tmux_host.h"
#include "terminals/tmux/tmux_pane_output.h"
#include "terminals/tmux/tmux_pane_search.h"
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
    // A host that wraps the agent stands for the surface it was started in.
    if (wrapsAgent(host))
        return hostRowOf(host->kind());
    // Discovery gives a cmux surface's own process no host.
    if (isCmuxSurfaceKind(kind.kind()))
        return hostRowOf(TerminalHost::Case::cmux);
    return hostRowOf(host ? std::optional(host->kind()) : std::nullopt);
}

const TerminalHostDriver& terminalKeyHost(const std::optional<TerminalHost>& host,
                                          const ProcessKind& kind) {
    if (isCmuxSurfaceKind(kind.kind()))
        return hostRowOf(TerminalHost::Case::cmux).driver();
    return terminalHost(host, kind);
}

namespace {
bool namesSurface(const ScreenTarget& target) {
    return target.surfaceID && !target.surfaceID->isEmpty();
}

// A tmux session reported without a host: the pane its process shows.
bool isTmuxPaneWithoutHost(const ScreenTarget& target) {
    if (target.host)
        return false;
    switch (kindRoad(target.kind.kind())) {
    case KindRoad::tmux: return true;
    case KindRoad::agent:
    case KindRoad::cmux:
    case KindRoad::shell:
    case KindRoad::terminal:
    case KindRoad::unknown: break;
    }
    return false;
}
} // namespace

bool screenReadable(const ScreenTarget& target) {
    return namesSurface(target) || terminalHost(target.host, target.kind).screenReadable(target);
}

QCoro::Task<std::optional<QStringList>> readTerminalScreen(TerminalHostDriver::ScreenTools tools,
                                                           ScreenTarget target,
                                                           LifeGuard::Watch owner) {
    if (namesSurface(target)) {
        auto reading = CmuxHost::readSurface(CmuxInput::of(tools.clients), *target.surfaceID, true);
        if (auto lines = co_await reading)
            co_return lines;
        if (!owner.alive())
            co_return std::nullopt;
    }
    if (isTmuxPaneWithoutHost(target)) {
        auto capturing =
            TmuxHost::captureOfProcess(Tmux::of(tools.clients), target.pid, tools.placeByPid);
        co_return co_await capturing;
    }
    const TerminalHostDriver& host = terminalHost(target.host, target.kind);
    auto reading = host.readScreen(std::move(tools), std::move(target));
    co_return co_await reading;
}

// A host that does not carry the output: the session's kind chooses among
// the hosts' sources.
QCoro::Task<std::unique_ptr<OutputSource>> TerminalHostDriver::findSource(PTYSession& pty) const {
    const TerminalTools& tools = pty.tools();
    // cmux surfaces are followed only when the owner handed in its client.
    CmuxClient* const cmux = tools.clients.find<CmuxClient>();
    const Tmux& standardTmux = Tmux::of(tools.clients);
    const ProcessKind kind = pty.kind();
    switch (kindRoad(kind.kind())) {
    case KindRoad::agent: {
        const QString cwd = PTYSession::cwdFromStableKey(pty.stableKey());
        if (cmux && cmux->socketExists()) {
            auto finding = CmuxSurfaceOutput::findSurface(cmux, cwd);
            const std::optional<QString> surface = co_await finding;
            if (pty.stopped())
                co_return std::unique_ptr<OutputSource>();
            if (surface)
                co_return std::make_unique<CmuxSurfaceOutput>(pty, cmux, *surface);
        }
        auto searching = TmuxPaneSearch::find(standardTmux, tools.parentPID, cwd, pty.pid());
        const TmuxPaneSearch::Found found = co_await searching;
        pty.setPaneSearchUnanswered(found.unanswered);
        if (!found.pane)
            co_return std::unique_ptr<OutputSource>();
        co_return std::make_unique<TmuxPaneOutput>(pty, standardTmux, *found.pane);
    }
    case KindRoad::tmux: {
        const QString target = TmuxPaneSearch::target(pty.stableKey(), kind.sessionName());
        const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
        const QString windowPane = target.mid(colon + 1);
        const qsizetype dot = windowPane.indexOf(QLatin1Char('.'));
        const Tmux tmux = standardTmux;
        const std::optional<QString> pane =
            co_await tmux.paneID(target.left(colon), windowPane.left(dot), windowPane.mid(dot + 1));
        if (!pane)
            co_return std::unique_ptr<OutputSource>();
        co_return std::make_unique<TmuxPaneOutput>(pty, tmux, *pane);
    }
    case KindRoad::shell: co_return std::make_unique<OwnPtyOutput>(pty);
    case KindRoad::terminal:
        co_return std::make_unique<AppTerminalOutput>(pty, kind.appName(), kind.tty());
    case KindRoad::cmux: co_return std::make_unique<CmuxSurfaceOutput>(pty, cmux, kind.surfaceID());
    case KindRoad::unknown: break;
    }
    co_return std::unique_ptr<OutputSource>();
}

void TerminalHostDriver::matchScreenSize(PTYSession&) const {}

const TerminalHostDriver& TerminalHostDriver::applicationTab() {
    return hostRowOf(TerminalHost::Case::appTerminal).driver();
}

QCoro::Task<bool> KeysThroughApplicationTab::sendKey(const InputTools& tools, Session session,
                                                     QString key) const {
    auto sending = applicationTab().sendKey(tools, std::move(session), std::move(key));
    co_return co_await sending;
}

QCoro::Task<bool> KeysThroughApplicationTab::sendNavigationKey(const InputTools& tools,
                                                               Session session,
                                                               QString key) const {
    auto sending = applicationTab().sendNavigationKey(tools, std::move(session), std::move(key));
    co_return co_await sending;
}

QCoro::Task<bool> TerminalHostDriver::typeKeyIntoApplication(const InputTools& tools,
                                                             Session session, QString key) {
    auto typing = applicationTab().sendText(tools, session, key, false);
    if (co_await typing)
        co_return true;
    auto sending = tools.throughPTYSession(session, key.toUtf8());
    co_return co_await sending;
}

} // namespace vantle
