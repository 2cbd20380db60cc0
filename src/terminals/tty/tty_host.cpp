#include "terminals/tty/tty_host.h"

namespace vantle {

QCoro::Task<bool> TtyHost::sendText(const InputTools&, Session, QString, bool) const {
    co_return false;
}

QCoro::Task<bool> TtyHost::sendKey(const InputTools& tools, Session session, QString key) const {
    auto sending = typeKeyIntoApplication(tools, session, std::move(key));
    co_return co_await sending;
}

QCoro::Task<bool> TtyHost::sendNavigationKey(const InputTools& tools, Session session,
                                             QString key) const {
    auto sending = tools.throughPTYSession(session, key.toUtf8());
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
