#include "terminals/unhosted/unhosted_host.h"

#include "terminals/host_tools.h"
#include "terminals/terminal_screen_reader.h"
#include "terminals/tmux/tmux_host.h"

namespace vantle {

QCoro::Task<std::optional<QStringList>> UnhostedHost::readScreen(ScreenTools tools,
                                                                 ScreenTarget target) const {
    if (target.kind.kind() == ProcessKind::Case::tmux) {
        auto capturing = TmuxHost::captureOfProcess(*tools.tmux, target.pid, tools.placeByPid);
        co_return co_await capturing;
    }
    const QString tty = target.tty.isEmpty()
                            ? TerminalScreenReader::ttyName(target.pid).value_or(QString())
                            : target.tty;
    if (tty.isEmpty())
        co_return std::nullopt;
    const KittyRemote::Target kitty = KittyRemote::targetOf(target.pid);
    co_return co_await readTab(tty, kitty);
}

const TerminalHostDriver& unhostedHost() {
    static const UnhostedHost host;
    return host;
}

} // namespace vantle
