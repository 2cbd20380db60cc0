#include "terminals/tty/tty_host.h"

#include "terminals/app_terminal/app_terminal_host.h"

namespace vantle {

QCoro::Task<bool> TtyHost::sendText(const InputTools&, Session, QString, bool) const {
    co_return false;
}

// Keys and navigation keys go as an application tab's would: the injector
// may still find the tab, else the PTY session.
QCoro::Task<bool> TtyHost::sendKey(const InputTools& tools, Session session, QString key) const {
    auto sending = appTerminalHost().sendKey(tools, session, std::move(key));
    co_return co_await sending;
}

QCoro::Task<bool> TtyHost::sendNavigationKey(const InputTools& tools, Session session,
                                             QString key) const {
    auto sending = appTerminalHost().sendNavigationKey(tools, session, std::move(key));
    co_return co_await sending;
}

QCoro::Task<bool> TtyHost::sendRaw(const InputTools&, Session, QByteArray) const {
    co_return false;
}

bool TtyHost::screenReadable(const ScreenTarget&) const {
    return false;
}

QCoro::Task<std::optional<QStringList>> TtyHost::readScreen(TerminalScreenReader&,
                                                            ScreenTarget) const {
    co_return std::nullopt;
}

const TerminalHostDriver& ttyHost() {
    static const TtyHost host;
    return host;
}

} // namespace vantle
