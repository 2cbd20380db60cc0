#include "terminals/unhosted/unhosted_host.h"

#include "discovery/process_scanner.h"

namespace vantle {

QCoro::Task<std::optional<QStringList>> UnhostedHost::readScreen(ScreenTools,
                                                                 ScreenTarget target) const {
    const QString tty = target.tty.isEmpty() ? ProcessScanner::ttyName(target.pid) : target.tty;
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
