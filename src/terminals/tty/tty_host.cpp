#include "terminals/tty/tty_host.h"

namespace vantle {

QCoro::Task<bool> TtyHost::sendText(const InputTools&, Session, QString, bool) const {
    co_return false;
}

QCoro::Task<bool> TtyHost::sendRaw(const InputTools&, Session, QByteArray) const {
    co_return false;
}

bool TtyHost::screenReadable(const ScreenTarget&) const {
    return false;
}

QCoro::Task<std::optional<QStringList>> TtyHost::readScreen(ScreenTools, ScreenTarget) const {
    co_return std::nullopt;
}

const TerminalHostDriver& ttyHost() {
    static const TtyHost host;
    return host;
}

} // namespace vantle
