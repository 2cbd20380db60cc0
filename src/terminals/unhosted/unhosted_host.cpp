#include "terminals/unhosted/unhosted_host.h"

#include "terminals/app_terminal/kitty_remote.h"
#include "terminals/host_input_tools.h"
#include "terminals/terminal_screen_reader.h"

namespace vantle {

QCoro::Task<std::optional<QStringList>> UnhostedHost::readScreen(TerminalScreenReader& reader,
                                                                 ScreenTarget target) const {
    if (target.kind.kind() == ProcessKind::Case::tmux)
        co_return co_await reader.tmuxCaptureOfProcess(target.pid);
    const QString tty = target.tty.isEmpty()
                            ? TerminalScreenReader::ttyName(target.pid).value_or(QString())
                            : target.tty;
    if (tty.isEmpty())
        co_return std::nullopt;
    const KittyRemote::Target kitty = KittyRemote::targetOf(target.pid);
    co_return co_await TerminalScreenReader::readAppTerminal(tty, kitty);
}

const TerminalHostDriver& unhostedHost() {
    static const UnhostedHost host;
    return host;
}

} // namespace vantle
