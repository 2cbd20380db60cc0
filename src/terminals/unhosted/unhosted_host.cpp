#include "terminals/unhosted/unhosted_host.h"

#include "terminals/app_terminal/app_terminal_host.h"
#include "terminals/app_terminal/kitty_remote.h"

namespace vantle {

QCoro::Task<bool> UnhostedHost::sendText(const InputTools& tools, Session session, QString text,
                                         bool submit) const {
    auto sending = appTerminalHost().sendText(tools, session, std::move(text), submit);
    co_return co_await sending;
}

QCoro::Task<bool> UnhostedHost::sendKey(const InputTools& tools, Session session,
                                        QString key) const {
    auto sending = appTerminalHost().sendKey(tools, session, std::move(key));
    co_return co_await sending;
}

QCoro::Task<bool> UnhostedHost::sendNavigationKey(const InputTools& tools, Session session,
                                                  QString key) const {
    auto sending = appTerminalHost().sendNavigationKey(tools, session, std::move(key));
    co_return co_await sending;
}

QCoro::Task<bool> UnhostedHost::sendRaw(const InputTools& tools, Session session,
                                        QByteArray bytes) const {
    auto sending = appTerminalHost().sendRaw(tools, session, std::move(bytes));
    co_return co_await sending;
}

bool UnhostedHost::screenReadable(const ScreenTarget&) const {
    return true;
}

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
